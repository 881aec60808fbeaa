// Where the office puts every desk: team trees, grouped into departments (one per
// working folder), the departments around the master's or in a grid, and the absent
// seats under their department. Units are the office's own; a desk is 260 × 300.

import { readJson, writeKey } from './storage';

export const CARD_HW = 130;
export const CARD_HH = 150;
export const ABSENT_HW = 78;
export const ABSENT_HH = 62;
const CHILD_DROP = 250;
const CHILDREN_PER_ROW = 4;
const BLOCK_GAP = 120;
const ROW_GAP = 160;
const ZONE_PAD = 30;
const ABSENT_PER_ROW = 4;
const ABSENT_GAP = 22;
const ABSENT_TOP_GAP = 46;
const FOREIGN_GAP = 40;

export const OFFSETS_KEY = 'korvane.office.offsets.v1';

export type Offsets = Record<string, { dx: number; dy: number }>;

export function readOffsets(): Offsets {
  const raw = readJson(OFFSETS_KEY, {});
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return {};
  const ok = (n: unknown) => typeof n === 'number' && Number.isFinite(n) && Math.abs(n) <= 1_000_000;
  return Object.fromEntries(
    Object.entries(raw as Record<string, { dx?: unknown; dy?: unknown }>).filter(([, v]) => v && ok(v.dx) && ok(v.dy)),
  ) as Offsets;
}

// At most 200 entries: the sessions that exist, then the others added last.
export function writeOffsets(offsets: Offsets, existing: Set<string>): void {
  let entries = Object.entries(offsets);
  if (entries.length > 200) {
    const live = entries.filter(([id]) => existing.has(id));
    const rest = entries.filter(([id]) => !existing.has(id));
    entries = [...live, ...rest.slice(Math.max(0, rest.length - (200 - live.length)))].slice(0, 200);
  }
  if (entries.length === 0) {
    try {
      globalThis.localStorage?.removeItem(OFFSETS_KEY);
    } catch {
      // ignored
    }
    return;
  }
  writeKey(OFFSETS_KEY, JSON.stringify(Object.fromEntries(entries)));
}

export type OfficeState = 'working' | 'awaiting-input' | 'awaiting-approval' | 'resting';

export const STATE_LOOK: Record<OfficeState, { label: string; tone: string }> = {
  working: { label: '作業中', tone: '#36a3b8' },
  'awaiting-input': { label: '指示待ち', tone: '#e0a23a' },
  'awaiting-approval': { label: '承認待ち', tone: '#e0524d' },
  resting: { label: '休憩中', tone: '#8b949d' },
};

export function officeState(status: string, phase: string | null | undefined): OfficeState {
  if (status === 'awaiting-approval') return 'awaiting-approval';
  if (status === 'awaiting-input') return 'awaiting-input';
  if (status === 'exited' || status === 'error') return 'resting';
  if (phase === 'done') return 'resting';
  if (phase === 'blocked') return 'awaiting-input';
  return 'working';
}

export interface OfficeSession {
  id: string;
  cwd: string;
  parentId: string | null;
}

const trimSlashes = (p: string) => p.replace(/\/+$/, '');

// The sessions the office shows: the team roots among the top-level sessions and every
// team child of another session, in the store's order.
export function shownSessions<T extends OfficeSession>(sessions: T[], teamOf: Record<string, string>): T[] {
  const ids = new Set(sessions.map((s) => s.id));
  const top = new Set(sessions.filter((s) => !s.parentId).map((s) => s.id));
  return sessions.filter((s) => {
    const parent = teamOf[s.id];
    if (parent !== undefined && parent !== s.id && ids.has(parent)) return true;
    return top.has(s.id) && !(parent !== undefined && top.has(parent));
  });
}

export function masterOf(shown: OfficeSession[], teamOf: Record<string, string>): string | null {
  const ids = new Set(shown.map((s) => s.id));
  const root = shown.find((s) => !(teamOf[s.id] !== undefined && ids.has(teamOf[s.id])) && trimSlashes(s.cwd).endsWith('/korvane/master'));
  return root?.id ?? null;
}

// Departments labelled by their last path step, or their last two where two share it.
export function departmentLabels(folders: string[]): Record<string, string> {
  const steps = (f: string) => trimSlashes(f).split('/').filter(Boolean);
  const last = (f: string) => steps(f).at(-1) ?? f;
  const labels: Record<string, string> = {};
  for (const f of folders) {
    const clash = folders.some((g) => g !== f && last(g) === last(f));
    labels[f] = clash ? steps(f).slice(-2).join('/') : last(f);
  }
  return labels;
}

export interface Seat {
  id: string;
  x: number;
  y: number;
  depth: number;
  dept: string;
}
export interface AbsentPlace {
  key: string;
  x: number;
  y: number;
  dept: string;
}
export interface Zone {
  dept: string;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}
export interface OverflowLabel {
  dept: string;
  x: number;
  y: number;
  count: number;
}

interface Tree {
  nodes: Seat[];
  halfWidth: number;
  bottom: number;
}

interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const shift = (seats: Seat[], dx: number, dy: number) => seats.map((s) => ({ ...s, x: s.x + dx, y: s.y + dy }));

function boxOf(seats: Seat[]): Box {
  return {
    x0: Math.min(...seats.map((s) => s.x - CARD_HW)),
    x1: Math.max(...seats.map((s) => s.x + CARD_HW)),
    y0: Math.min(...seats.map((s) => s.y - CARD_HH)),
    y1: Math.max(...seats.map((s) => s.y + CARD_HH)),
  };
}

export interface LayoutInput {
  shown: OfficeSession[];
  teamOf: Record<string, string>;
  master: string | null;
  // Absent seats per department, newest first, already cut to what is drawn.
  absent: Record<string, string[]>;
  // How many more a department had than it draws.
  absentMore?: Record<string, number>;
}

export interface Layout {
  seats: Seat[];
  absent: AbsentPlace[];
  overflow: OverflowLabel[];
  zones: Zone[];
}

export function layoutOffice({ shown, teamOf, master, absent, absentMore = {} }: LayoutInput): Layout {
  const ids = new Set(shown.map((s) => s.id));
  const cwdOf = new Map(shown.map((s) => [s.id, s.cwd]));
  const parentOf = (id: string) => (teamOf[id] !== undefined && ids.has(teamOf[id]) && teamOf[id] !== id ? teamOf[id] : null);
  const folders = [...new Set([...shown.map((s) => s.cwd), ...Object.keys(absent).filter((f) => absent[f].length > 0)])];
  const several = folders.length > 1;
  // With several departments, a child in another folder than its parent's stands in its
  // own department, as the root of a subtree of its own.
  const foreign = (id: string) => {
    const p = parentOf(id);
    return several && p !== null && cwdOf.get(p) !== cwdOf.get(id);
  };
  const depthOf = (id: string): number => {
    let depth = 0;
    const seen = new Set<string>([id]);
    for (let p = parentOf(id); p !== null && !seen.has(p); p = parentOf(p)) {
      seen.add(p);
      depth++;
    }
    return Math.min(depth, 2);
  };
  const placed = new Set<string>();

  function tree(id: string): Tree {
    placed.add(id);
    const nodes: Seat[] = [{ id, x: 0, y: 0, depth: depthOf(id), dept: cwdOf.get(id)! }];
    const kids = shown.filter((s) => parentOf(s.id) === id && !placed.has(s.id) && !foreign(s.id)).map((s) => s.id);
    let halfWidth = CARD_HW;
    let bottom = 0;
    for (let at = 0; at < kids.length; at += CHILDREN_PER_ROW) {
      const rowY = bottom + CHILD_DROP;
      const subtrees = kids.slice(at, at + CHILDREN_PER_ROW).filter((k) => !placed.has(k)).map(tree);
      const width = subtrees.reduce((w, t) => w + 2 * t.halfWidth, 0);
      let cursor = -width / 2;
      let lowest = rowY;
      for (const t of subtrees) {
        nodes.push(...shift(t.nodes, cursor + t.halfWidth, rowY));
        cursor += 2 * t.halfWidth;
        lowest = Math.max(lowest, rowY + t.bottom);
      }
      halfWidth = Math.max(halfWidth, width / 2);
      bottom = lowest;
    }
    return { nodes, halfWidth, bottom };
  }

  const isRoot = (s: OfficeSession) => parentOf(s.id) === null;
  const localSeats = new Map<string, Seat[]>();
  const localAbsent = new Map<string, AbsentPlace[]>();
  const localOverflow = new Map<string, OverflowLabel>();

  for (const dept of folders) {
    const roots = shown.filter((s) => s.cwd === dept && isRoot(s));
    const blocks = roots.filter((r) => !placed.has(r.id)).map((r) => tree(r.id));
    const cols = Math.max(1, Math.ceil(Math.sqrt(blocks.length)));
    const colWidth: number[] = [];
    const rowHeight: number[] = [];
    blocks.forEach((b, i) => {
      colWidth[i % cols] = Math.max(colWidth[i % cols] ?? 0, 2 * b.halfWidth);
      rowHeight[Math.floor(i / cols)] = Math.max(rowHeight[Math.floor(i / cols)] ?? 0, b.bottom + 2 * CARD_HH);
    });
    const colLeft = colWidth.map((_, c) => colWidth.slice(0, c).reduce((a, w) => a + w + BLOCK_GAP, 0));
    const rowTop = rowHeight.map((_, r) => rowHeight.slice(0, r).reduce((a, h) => a + h + ROW_GAP, 0));
    const seats: Seat[] = [];
    blocks.forEach((b, i) => {
      const c = i % cols;
      const r = Math.floor(i / cols);
      seats.push(...shift(b.nodes, colLeft[c] + colWidth[c] / 2, rowTop[r] + CARD_HH));
    });
    localSeats.set(dept, seats);
  }

  // Children whose parents work in another department: their subtrees in rows below
  // their own department's cards.
  for (const dept of folders) {
    const guests = shown.filter((s) => s.cwd === dept && foreign(s.id) && !placed.has(s.id)).map((s) => tree(s.id));
    if (guests.length === 0) continue;
    let seats = localSeats.get(dept) ?? [];
    const box = seats.length > 0 ? boxOf(seats) : { x0: 0, x1: 0, y0: 0, y1: 0 };
    const right = Math.max(box.x1, box.x0 + 2 * CARD_HW);
    let cursor = box.x0;
    let top = seats.length > 0 ? box.y1 + FOREIGN_GAP : 0;
    let rowBottom = top;
    for (const g of guests) {
      const width = 2 * g.halfWidth;
      if (cursor > box.x0 && cursor + width > right) {
        cursor = box.x0;
        top = rowBottom + FOREIGN_GAP;
      }
      seats = [...seats, ...shift(g.nodes, cursor + g.halfWidth, top + CARD_HH)];
      rowBottom = Math.max(rowBottom, top + g.bottom + 2 * CARD_HH);
      cursor += width + FOREIGN_GAP;
    }
    localSeats.set(dept, seats);
  }

  for (const dept of folders) {
    const seats = localSeats.get(dept) ?? [];
    const keys = absent[dept] ?? [];
    if (keys.length === 0) continue;
    const box = seats.length > 0 ? boxOf(seats) : { x0: 0, x1: 0, y0: 0, y1: -ABSENT_TOP_GAP - ABSENT_HH };
    const centre = (box.x0 + box.x1) / 2;
    const firstY = box.y1 + ABSENT_TOP_GAP + ABSENT_HH;
    const places: AbsentPlace[] = keys.map((key, i) => {
      const row = Math.floor(i / ABSENT_PER_ROW);
      const inRow = Math.min(ABSENT_PER_ROW, keys.length - row * ABSENT_PER_ROW);
      const step = 2 * ABSENT_HW + ABSENT_GAP;
      return { key, dept, x: centre + (i % ABSENT_PER_ROW - (inRow - 1) / 2) * step, y: firstY + row * (2 * ABSENT_HH + ABSENT_GAP) };
    });
    localAbsent.set(dept, places);
    const more = absentMore[dept] ?? 0;
    if (more > 0) {
      const lowest = Math.max(...places.map((p) => p.y + ABSENT_HH));
      localOverflow.set(dept, { dept, x: centre, y: lowest + 16, count: more });
    }
  }

  // Each department's box in its own coordinates.
  const boxes = new Map<string, Box>();
  for (const dept of folders) {
    const parts: Box[] = [];
    const seats = localSeats.get(dept) ?? [];
    if (seats.length > 0) parts.push(boxOf(seats));
    for (const a of localAbsent.get(dept) ?? []) parts.push({ x0: a.x - ABSENT_HW, x1: a.x + ABSENT_HW, y0: a.y - ABSENT_HH, y1: a.y + ABSENT_HH });
    if (parts.length === 0) continue;
    boxes.set(dept, {
      x0: Math.min(...parts.map((p) => p.x0)) - ZONE_PAD,
      x1: Math.max(...parts.map((p) => p.x1)) + ZONE_PAD,
      y0: Math.min(...parts.map((p) => p.y0)) - ZONE_PAD,
      y1: Math.max(...parts.map((p) => p.y1)) + ZONE_PAD,
    });
  }

  const placement = placeDepartments([...boxes.keys()], boxes, master ? cwdOf.get(master) ?? null : null);
  const layout: Layout = { seats: [], absent: [], overflow: [], zones: [] };
  for (const [dept, box] of boxes) {
    const { dx, dy } = placement.get(dept)!;
    layout.seats.push(...shift(localSeats.get(dept) ?? [], dx, dy));
    layout.absent.push(...(localAbsent.get(dept) ?? []).map((a) => ({ ...a, x: a.x + dx, y: a.y + dy })));
    const o = localOverflow.get(dept);
    if (o) layout.overflow.push({ ...o, x: o.x + dx, y: o.y + dy });
    layout.zones.push({ dept, x0: box.x0 + dx, x1: box.x1 + dx, y0: box.y0 + dy, y1: box.y1 + dy });
  }
  return layout;
}

const DIRECTIONS: Array<[number, number]> = [
  [-1, -1],
  [1, -1],
  [-1, 1],
  [1, 1],
  [-1, 0],
  [1, 0],
  [0, -1],
  [0, 1],
];

const overlaps = (a: Box, b: Box, gap: number) => a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;
const centred = (b: Box, cx: number, cy: number): Box => {
  const w = b.x1 - b.x0;
  const h = b.y1 - b.y0;
  return { x0: cx - w / 2, x1: cx + w / 2, y0: cy - h / 2, y1: cy + h / 2 };
};

// The shift of each department's box: around the master's department when it is shown,
// else a centred grid.
export function placeDepartments(depts: string[], boxes: Map<string, Box>, masterDept: string | null): Map<string, { dx: number; dy: number }> {
  const out = new Map<string, { dx: number; dy: number }>();
  const centreOf = (b: Box) => ({ cx: (b.x0 + b.x1) / 2, cy: (b.y0 + b.y1) / 2 });
  const put = (dept: string, cx: number, cy: number) => {
    const c = centreOf(boxes.get(dept)!);
    out.set(dept, { dx: cx - c.cx, dy: cy - c.cy });
  };
  if (masterDept !== null && boxes.has(masterDept)) {
    put(masterDept, 0, 0);
    const centre = centred(boxes.get(masterDept)!, 0, 0);
    const others = depts.filter((d) => d !== masterDept);
    const dirs: Array<[number, number]> =
      others.length <= 8
        ? DIRECTIONS.slice(0, others.length)
        : others.map((_, i) => {
            const a = -Math.PI / 2 + (2 * Math.PI * i) / others.length;
            return [Math.cos(a), Math.sin(a)];
          });
    // Each pushed out just clear of the centre, then all spread by one factor until no
    // two touch.
    const reach = others.map((d, i) => {
      const [ux, uy] = dirs[i];
      let t = 0;
      while (overlaps(centred(boxes.get(d)!, ux * t, uy * t), centre, BLOCK_GAP)) t += 10;
      return t;
    });
    let factor = 1;
    const at = (i: number) => centred(boxes.get(others[i])!, dirs[i][0] * reach[i] * factor, dirs[i][1] * reach[i] * factor);
    const clash = () => others.some((_, i) => others.some((__, j) => j > i && overlaps(at(i), at(j), BLOCK_GAP)));
    for (let guard = 0; clash() && guard < 200; guard++) factor *= 1.05;
    others.forEach((d, i) => put(d, dirs[i][0] * reach[i] * factor, dirs[i][1] * reach[i] * factor));
    return out;
  }
  const cols = Math.max(1, Math.ceil(Math.sqrt(depts.length)));
  const rows = Math.ceil(depts.length / cols);
  const cellW = Math.max(0, ...depts.map((d) => boxes.get(d)!.x1 - boxes.get(d)!.x0)) + BLOCK_GAP;
  const cellH = Math.max(0, ...depts.map((d) => boxes.get(d)!.y1 - boxes.get(d)!.y0)) + BLOCK_GAP;
  depts.forEach((d, i) => {
    const c = i % cols;
    const r = Math.floor(i / cols);
    put(d, (c - (cols - 1) / 2) * cellW, (r - (rows - 1) / 2) * cellH);
  });
  return out;
}

export interface PastSession {
  key: string;
  cwd: string;
  agent: string;
  sessionId: string;
  startedAt: number;
  updatedMs: number;
  preview: string;
}

// The absent seats of the shown folders: past sessions that are none of the current
// ones (same id, or same folder started within 30 s of a current session), at most
// `perDept` per folder in answer order, and how many more each folder had.
export function absentSeats(rows: PastSession[], current: Array<{ id: string; cwd: string; createdAt: number }>, folders: string[], perDept = 6) {
  const byDept: Record<string, PastSession[]> = {};
  const more: Record<string, number> = {};
  for (const r of rows) {
    if (!folders.includes(r.cwd)) continue;
    if (current.some((s) => s.id === r.sessionId || (s.cwd === r.cwd && Math.abs(s.createdAt - r.startedAt) < 30_000))) continue;
    const list = (byDept[r.cwd] ??= []);
    if (list.length < perDept) list.push(r);
    else more[r.cwd] = (more[r.cwd] ?? 0) + 1;
  }
  return { byDept, more };
}
