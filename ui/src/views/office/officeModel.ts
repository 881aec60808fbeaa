// The office's rules without React: which sessions get a desk, their state, the
// departments (one per working folder) and where every seat stands, the absent seats of
// past sessions, the user's displacement of seats, and how the view fits the office.

import type { SessionRecord } from '../../lib/sessionList';
import type { ActivityStatus } from '../../lib/statusFile';
import { currentPlatform } from '../../lib/platform';
import { isMasterFolder } from '../../lib/stage';
import { readJson, readKey, writeKey } from '../../lib/storage';

export type OfficeState = 'working' | 'awaiting-input' | 'awaiting-approval' | 'resting';

export const OFFICE_STATES: ReadonlyArray<{ state: OfficeState; label: string; tone: string }> = [
  { state: 'working', label: '作業中', tone: '#36a3b8' },
  { state: 'awaiting-input', label: '指示待ち', tone: '#e0a23a' },
  { state: 'awaiting-approval', label: '承認待ち', tone: '#e0524d' },
  { state: 'resting', label: '休憩中', tone: '#8b949d' },
];
export const stateInfo = (state: OfficeState) => OFFICE_STATES.find((s) => s.state === state)!;

export function officeState(status: string, record: Pick<ActivityStatus, 'phase'> | null | undefined): OfficeState {
  if (status === 'awaiting-approval') return 'awaiting-approval';
  if (status === 'awaiting-input') return 'awaiting-input';
  if (status === 'exited' || status === 'error') return 'resting';
  if (record?.phase === 'done') return 'resting';
  if (record?.phase === 'blocked') return 'awaiting-input';
  return 'working';
}

export type Tier = 'master' | 'parent' | 'child' | 'grand';
export const TIERS: ReadonlyArray<{ tier: Tier; label: string }> = [
  { tier: 'master', label: 'マスター' },
  { tier: 'parent', label: '親' },
  { tier: 'child', label: '子' },
  { tier: 'grand', label: '孫' },
];

export const L = {
  cardW: 130,
  cardH: 150,
  absentW: 78,
  absentH: 62,
  // Room above a card for its last request, drawn as a bubble of two lines over it.
  bubbleH: 64,
  childDrop: 2 * 150 + 64 + 20,
  siblingGap: 24,
  childGap: 260,
  childrenPerRow: 4,
  colGap: 380 - 260,
  rowGap: 460 - 300,
  blockGap: 120,
  zonePad: 30,
  foreignGap: 40,
  absentPerRow: 4,
  absentGap: 22,
  absentTop: 46,
  absentShown: 6,
  historyRows: 20,
  minScale: 0.2,
  maxScale: 2.5,
  zoomStep: 1.15,
} as const;

const trimSlash = (p: string) => p.replace(/\/+$/, '');

// Team roots among the top-level sessions, and every team child; a shell child of a
// session has no desk.
export function shownSessions(all: SessionRecord[], teamOf: Record<string, string>): SessionRecord[] {
  const byId = new Map(all.map((s) => [s.id, s]));
  const topLevel = (s: SessionRecord | undefined) => !!s && !s.parentId;
  return all.filter((s) => {
    const parent = teamOf[s.id];
    if (parent !== undefined && parent !== s.id && byId.has(parent)) return true;
    return topLevel(s);
  });
}

// The team parent of a shown session, when that parent is shown too.
export function parentOf(id: string, teamOf: Record<string, string>, shown: Set<string>): string | null {
  const p = teamOf[id];
  return p !== undefined && p !== id && shown.has(p) ? p : null;
}

export function depthOf(id: string, teamOf: Record<string, string>, shown: Set<string>): number {
  let depth = 0;
  const seen = new Set([id]);
  for (let p = parentOf(id, teamOf, shown); p !== null && !seen.has(p); p = parentOf(p, teamOf, shown)) {
    seen.add(p);
    depth++;
  }
  return Math.min(depth, 2);
}

export function masterOf(shown: SessionRecord[], teamOf: Record<string, string>): SessionRecord | null {
  const ids = new Set(shown.map((s) => s.id));
  return shown.find((s) => parentOf(s.id, teamOf, ids) === null && isMasterFolder(s.cwd)) ?? null;
}

export function tierOf(id: string, masterId: string | null, depth: number): Tier {
  if (id === masterId) return 'master';
  return depth === 0 ? 'parent' : depth === 1 ? 'child' : 'grand';
}

// A folder's last component; where two shown folders share it, the last two.
export function departmentLabels(folders: string[]): Map<string, string> {
  const last = (f: string, n: number) => trimSlash(f).split('/').filter(Boolean).slice(-n).join('/') || '/';
  const counts = new Map<string, number>();
  for (const f of folders) counts.set(last(f, 1), (counts.get(last(f, 1)) ?? 0) + 1);
  return new Map(folders.map((f) => [f, (counts.get(last(f, 1)) ?? 0) > 1 ? last(f, 2) : last(f, 1)]));
}

export interface AbsentRow {
  cwd: string;
  agent: string;
  sessionId: string;
  startedAt: number;
  updatedMs: number;
  preview: string | null;
}

// Rows of past sessions for the shown folders, without those that are a current session
// (the same id, or the same folder started within 30 s of it): at most six per folder,
// with the count of the rest.
export function absentSeats(
  rows: AbsentRow[],
  current: Array<Pick<SessionRecord, 'id' | 'cwd' | 'createdAt'> & { conversationId?: string | null }>,
  folders: Set<string>,
): { seats: Map<string, AbsentRow[]>; more: Map<string, number> } {
  const ids = new Set<string>();
  for (const s of current) {
    ids.add(s.id);
    if (s.conversationId) ids.add(s.conversationId);
  }
  const seats = new Map<string, AbsentRow[]>();
  const more = new Map<string, number>();
  for (const row of rows) {
    if (!folders.has(row.cwd) || ids.has(row.sessionId)) continue;
    if (current.some((s) => s.cwd === row.cwd && Math.abs(row.startedAt - s.createdAt) <= 30_000)) continue;
    const list = seats.get(row.cwd) ?? [];
    if (list.length < L.absentShown) {
      list.push(row);
      seats.set(row.cwd, list);
    } else more.set(row.cwd, (more.get(row.cwd) ?? 0) + 1);
  }
  return { seats, more };
}

export interface Point {
  x: number;
  y: number;
}
export interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export interface Zone {
  cwd: string;
  label: string;
  box: Box;
  moreLabel: Point | null;
}

export interface OfficeLayout {
  seats: Record<string, Point>;
  absent: Record<string, Point>;
  zones: Zone[];
  depth: Record<string, number>;
}

interface Tree {
  pos: Record<string, Point>;
  minX: number;
  maxX: number;
  bottom: number;
}

// A team root with its children below it in rows of up to four subtrees, each row
// centred under its parent.
function placeTree(id: string, children: Map<string, string[]>): Tree {
  const kids = children.get(id) ?? [];
  const tree: Tree = { pos: { [id]: { x: 0, y: 0 } }, minX: -L.cardW, maxX: L.cardW, bottom: 0 };
  let y: number = L.childDrop;
  for (let i = 0; i < kids.length; i += L.childrenPerRow) {
    const row = kids.slice(i, i + L.childrenPerRow).map((k) => placeTree(k, children));
    const width = row.reduce((w, t) => w + (t.maxX - t.minX), 0) + (row.length - 1) * L.siblingGap;
    let x = -width / 2;
    let rowBottom = y;
    for (const t of row) {
      const dx = x - t.minX;
      for (const [k, p] of Object.entries(t.pos)) tree.pos[k] = { x: p.x + dx, y: p.y + y };
      rowBottom = Math.max(rowBottom, y + t.bottom);
      x += t.maxX - t.minX + L.siblingGap;
    }
    tree.minX = Math.min(tree.minX, -width / 2);
    tree.maxX = Math.max(tree.maxX, width / 2);
    tree.bottom = rowBottom;
    y = rowBottom + L.childDrop;
  }
  return tree;
}

const boxOf = (points: Point[], hw: number, hh: number): Box =>
  points.reduce<Box>((b, p) => ({ minX: Math.min(b.minX, p.x - hw), minY: Math.min(b.minY, p.y - hh), maxX: Math.max(b.maxX, p.x + hw), maxY: Math.max(b.maxY, p.y + hh) }), {
    minX: Infinity,
    minY: Infinity,
    maxX: -Infinity,
    maxY: -Infinity,
  });
// The cards' box with the room for their request bubbles above them, so that a bubble
// covers neither the department's label nor a neighbour's card.
const cardsBox = (seats: Point[]): Box => {
  const box = boxOf(seats, L.cardW, L.cardH);
  return { ...box, minY: box.minY - L.bubbleH };
};
const union = (a: Box, b: Box): Box => ({ minX: Math.min(a.minX, b.minX), minY: Math.min(a.minY, b.minY), maxX: Math.max(a.maxX, b.maxX), maxY: Math.max(a.maxY, b.maxY) });
const overlaps = (a: Box, b: Box, gap: number) => a.minX < b.maxX + gap && b.minX < a.maxX + gap && a.minY < b.maxY + gap && b.minY < a.maxY + gap;
const shift = (b: Box, dx: number, dy: number): Box => ({ minX: b.minX + dx, minY: b.minY + dy, maxX: b.maxX + dx, maxY: b.maxY + dy });

// Up-left, up-right, down-left, down-right, left, right, up, down.
const DIRECTIONS: Point[] = [
  { x: -1, y: -1 },
  { x: 1, y: -1 },
  { x: -1, y: 1 },
  { x: 1, y: 1 },
  { x: -1, y: 0 },
  { x: 1, y: 0 },
  { x: 0, y: -1 },
  { x: 0, y: 1 },
];

export function directionsFor(count: number): Point[] {
  if (count <= DIRECTIONS.length) return DIRECTIONS.slice(0, count);
  return Array.from({ length: count }, (_, i) => {
    const a = (2 * Math.PI * i) / count;
    return { x: Math.sin(a), y: -Math.cos(a) };
  });
}

// Where department boxes (centred at the origin) stand: the master's in the middle and
// the others around it, or a centred grid without a master.
export function placeDepartments(boxes: Box[], centre: number | null): Point[] {
  const n = boxes.length;
  if (centre === null) {
    const cols = Math.ceil(Math.sqrt(n));
    const rows = Math.ceil(n / cols);
    const cw = Math.max(...boxes.map((b) => b.maxX - b.minX)) + L.blockGap;
    const ch = Math.max(...boxes.map((b) => b.maxY - b.minY)) + L.blockGap;
    return boxes.map((_, i) => ({ x: ((i % cols) - (cols - 1) / 2) * cw, y: (Math.floor(i / cols) - (rows - 1) / 2) * ch }));
  }
  const others = boxes.map((_, i) => i).filter((i) => i !== centre);
  const dirs = directionsFor(others.length);
  const at: Point[] = boxes.map(() => ({ x: 0, y: 0 }));
  const c = boxes[centre];
  others.forEach((i, k) => {
    const d = dirs[k];
    const b = boxes[i];
    // Out along the direction until the two boxes are apart on one axis.
    const needX = d.x === 0 ? Infinity : (d.x > 0 ? c.maxX - b.minX + L.blockGap : b.maxX - c.minX + L.blockGap) / Math.abs(d.x);
    const needY = d.y === 0 ? Infinity : (d.y > 0 ? c.maxY - b.minY + L.blockGap : b.maxY - c.minY + L.blockGap) / Math.abs(d.y);
    const t = Math.min(needX, needY);
    at[i] = { x: d.x * t, y: d.y * t };
  });
  const clash = (f: number) =>
    others.some((i, a) => others.slice(a + 1).some((j) => overlaps(shift(boxes[i], at[i].x * f, at[i].y * f), shift(boxes[j], at[j].x * f, at[j].y * f), L.blockGap)));
  let f = 1;
  for (let k = 0; k < 200 && clash(f); k++) f *= 1.05;
  return at.map((p) => ({ x: p.x * f, y: p.y * f }));
}

// Along each row of cards, a gap between neighbours wider than a card closes to 40.
export function closeWideGaps(seats: Record<string, Point>): void {
  const rows = new Map<number, string[]>();
  for (const [id, p] of Object.entries(seats)) rows.set(p.y, [...(rows.get(p.y) ?? []), id]);
  for (const ids of rows.values()) {
    ids.sort((a, b) => seats[a].x - seats[b].x);
    const xs = ids.map((id) => seats[id].x);
    let pull = 0;
    for (let i = 1; i < ids.length; i++) {
      const gap = xs[i] - xs[i - 1] - 2 * L.cardW;
      if (gap > 2 * L.cardW) pull += gap - L.foreignGap;
      seats[ids[i]] = { x: xs[i] - pull, y: seats[ids[i]].y };
    }
  }
}

export function layoutOffice(
  shown: SessionRecord[],
  teamOf: Record<string, string>,
  masterId: string | null,
  absent: Map<string, AbsentRow[]>,
  more: Map<string, number>,
): OfficeLayout {
  const ids = new Set(shown.map((s) => s.id));
  const byId = new Map(shown.map((s) => [s.id, s]));
  const folders = [...new Set(shown.map((s) => s.cwd))];
  const labels = departmentLabels(folders);
  const several = folders.length > 1;
  const depth: Record<string, number> = {};
  for (const s of shown) depth[s.id] = depthOf(s.id, teamOf, ids);

  // A child in another department than its parent's leaves the tree for its own.
  const children = new Map<string, string[]>();
  const roots: string[] = [];
  const foreign = new Set<string>();
  for (const s of shown) {
    const p = parentOf(s.id, teamOf, ids);
    if (p !== null && (!several || byId.get(p)!.cwd === s.cwd)) children.set(p, [...(children.get(p) ?? []), s.id]);
    else {
      roots.push(s.id);
      if (p !== null) foreign.add(s.id);
    }
  }

  const local: Array<{ cwd: string; seats: Record<string, Point>; absent: Record<string, Point>; box: Box; more: Point | null }> = [];
  for (const cwd of folders) {
    const own = roots.filter((r) => byId.get(r)!.cwd === cwd && !foreign.has(r)).map((r) => placeTree(r, children));
    const away = roots.filter((r) => byId.get(r)!.cwd === cwd && foreign.has(r)).map((r) => placeTree(r, children));
    const seats: Record<string, Point> = {};
    // The department's own blocks in a grid.
    const cols = Math.max(1, Math.ceil(Math.sqrt(own.length)));
    const colW: number[] = [];
    const rowH: number[] = [];
    own.forEach((t, i) => {
      const c = i % cols;
      const r = Math.floor(i / cols);
      colW[c] = Math.max(colW[c] ?? 0, t.maxX - t.minX);
      rowH[r] = Math.max(rowH[r] ?? 0, t.bottom + 2 * L.cardH);
    });
    own.forEach((t, i) => {
      const c = i % cols;
      const r = Math.floor(i / cols);
      const left = colW.slice(0, c).reduce((a, w) => a + w + L.colGap, 0);
      const top = rowH.slice(0, r).reduce((a, h) => a + h + L.rowGap, 0);
      // Centred in its cell.
      const dx = left + (colW[c] - (t.maxX - t.minX)) / 2 - t.minX;
      const dy = top + L.cardH;
      for (const [k, p] of Object.entries(t.pos)) seats[k] = { x: p.x + dx, y: p.y + dy };
    });
    let box = own.length > 0 ? cardsBox(Object.values(seats)) : { minX: 0, minY: 0, maxX: 2 * L.cardW, maxY: 0 };
    // Children of other departments' parents in rows below.
    if (away.length > 0) {
      const right = Math.max(box.maxX, box.minX + 2 * L.cardW);
      let x = box.minX;
      let top = own.length > 0 ? box.maxY + L.foreignGap + L.bubbleH : box.minY + L.bubbleH;
      let rowBottom = top;
      for (const t of away) {
        const w = t.maxX - t.minX;
        if (x > box.minX && x + w > right) {
          x = box.minX;
          top = rowBottom + L.foreignGap + L.bubbleH;
        }
        const dx = x - t.minX;
        for (const [k, p] of Object.entries(t.pos)) seats[k] = { x: p.x + dx, y: p.y + top + L.cardH };
        rowBottom = Math.max(rowBottom, top + t.bottom + 2 * L.cardH);
        x += w + L.foreignGap;
      }
      box = cardsBox(Object.values(seats));
    }
    if (several) {
      closeWideGaps(seats);
      box = cardsBox(Object.values(seats));
    }
    // Absent seats in rows of four, centred under the department.
    const past = absent.get(cwd) ?? [];
    const absentPos: Record<string, Point> = {};
    const mid = (box.minX + box.maxX) / 2;
    const firstY = box.maxY + L.absentTop + L.absentH;
    const stepX = 2 * L.absentW + L.absentGap;
    const stepY = 2 * L.absentH + L.absentGap;
    past.forEach((row, i) => {
      const r = Math.floor(i / L.absentPerRow);
      const inRow = Math.min(L.absentPerRow, past.length - r * L.absentPerRow);
      const c = i % L.absentPerRow;
      absentPos[row.sessionId] = { x: mid + (c - (inRow - 1) / 2) * stepX, y: firstY + r * stepY };
    });
    const lowest = Math.max(...Object.values(absentPos).map((p) => p.y + L.absentH), -Infinity);
    const moreAt = (more.get(cwd) ?? 0) > 0 && past.length > 0 ? { x: mid, y: lowest + 16 } : null;
    const all = past.length > 0 ? union(box, boxOf(Object.values(absentPos), L.absentW, L.absentH)) : box;
    local.push({ cwd, seats, absent: absentPos, box: all, more: moreAt });
  }

  // Each department centred on its own origin, then placed.
  const centred = local.map((d) => {
    const cx = (d.box.minX + d.box.maxX) / 2;
    const cy = (d.box.minY + d.box.maxY) / 2;
    return { ...d, cx, cy, box: shift(d.box, -cx, -cy) };
  });
  const masterCwd = masterId ? byId.get(masterId)?.cwd : undefined;
  const centreIndex = masterCwd !== undefined ? folders.indexOf(masterCwd) : -1;
  const places = placeDepartments(
    centred.map((d) => d.box),
    centreIndex >= 0 ? centreIndex : null,
  );
  const out: OfficeLayout = { seats: {}, absent: {}, zones: [], depth };
  centred.forEach((d, i) => {
    const dx = places[i].x - d.cx;
    const dy = places[i].y - d.cy;
    for (const [k, p] of Object.entries(d.seats)) out.seats[k] = { x: p.x + dx, y: p.y + dy };
    for (const [k, p] of Object.entries(d.absent)) out.absent[k] = { x: p.x + dx, y: p.y + dy };
    out.zones.push({ cwd: d.cwd, label: labels.get(d.cwd) ?? d.cwd, box: shift(d.box, places[i].x, places[i].y), moreLabel: d.more && { x: d.more.x + dx, y: d.more.y + dy } });
  });
  return out;
}

// The zone of a department around its seats as they stand (saved offsets included).
export function zoneBox(seats: Point[], absent: Point[]): Box {
  const cards = cardsBox(seats);
  const box = absent.length > 0 ? union(cards, boxOf(absent, L.absentW, L.absentH)) : cards;
  return { minX: box.minX - L.zonePad, minY: box.minY - L.zonePad, maxX: box.maxX + L.zonePad, maxY: box.maxY + L.zonePad };
}

export interface View {
  tx: number;
  ty: number;
  scale: number;
}

export const clampScale = (s: number) => Math.min(L.maxScale, Math.max(L.minScale, s));

// Zooms by `factor` keeping the stage point (px, py), measured from the stage centre, fixed.
export function zoomAt(v: View, factor: number, px: number, py: number): View {
  const scale = clampScale(v.scale * factor);
  const k = scale / v.scale;
  return { scale, tx: px - (px - v.tx) * k, ty: py - (py - v.ty) * k };
}

const GUIDE_ALLOWANCE = 72;

export function fitAll(zones: Box[], stage: { w: number; h: number } | null, guide: boolean): View {
  if (zones.length === 0 || !stage) return { tx: 0, ty: 0, scale: 1 };
  const b = zones.reduce(union);
  const allowance = guide ? GUIDE_ALLOWANCE : 0;
  const w = b.maxX - b.minX + 96;
  const h = b.maxY - b.minY + 96;
  const usable = Math.max(120, stage.h - allowance);
  const scale = clampScale(Math.min(stage.w / w, usable / h, 1));
  const cx = (b.minX + b.maxX) / 2;
  const cy = (b.minY + b.maxY) / 2;
  return { scale, tx: -cx * scale, ty: -cy * scale - allowance / 2 };
}

export function fitZone(zone: Box, stage: { w: number; h: number }, guide: boolean): View {
  const allowance = guide ? GUIDE_ALLOWANCE : 0;
  const usable = Math.max(120, stage.h - allowance);
  const scale = clampScale(Math.min((stage.w - 128) / (zone.maxX - zone.minX), (usable - 128) / (zone.maxY - zone.minY), 1.25));
  const cx = (zone.minX + zone.maxX) / 2;
  const cy = (zone.minY + zone.maxY) / 2;
  return { scale, tx: -cx * scale, ty: -cy * scale - allowance / 2 };
}

export const OFFICE_KEYS = {
  showAbsent: 'korvane.office.showAbsent.v1',
  offsets: 'korvane.office.offsets.v1',
} as const;

export type Offsets = Record<string, { dx: number; dy: number }>;

const sane = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && Math.abs(n) <= 1_000_000;

export function readOffsets(): Offsets {
  const raw = readJson(OFFICE_KEYS.offsets, {});
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return {};
  const out: Offsets = {};
  for (const [id, v] of Object.entries(raw as Record<string, unknown>)) {
    const o = v as { dx?: unknown; dy?: unknown } | null;
    if (o && sane(o.dx) && sane(o.dy)) out[id] = { dx: o.dx, dy: o.dy };
  }
  return out;
}

// More than 200 entries keep those of existing sessions and the most recently added
// others; an empty set removes the key.
export function prunedOffsets(offsets: Offsets, existing: Set<string>): Offsets {
  const entries = Object.entries(offsets);
  if (entries.length <= 200) return offsets;
  const kept = entries.filter(([id]) => existing.has(id));
  const others = entries.filter(([id]) => !existing.has(id));
  const room = Math.max(0, 200 - kept.length);
  return Object.fromEntries([...kept, ...(room > 0 ? others.slice(-room) : [])]);
}

export function writeOffsets(offsets: Offsets, existing: Set<string>): void {
  const pruned = prunedOffsets(offsets, existing);
  try {
    if (Object.keys(pruned).length === 0) globalThis.localStorage?.removeItem(OFFICE_KEYS.offsets);
    else writeKey(OFFICE_KEYS.offsets, JSON.stringify(pruned));
  } catch {
    // storage refused: the offsets live on in memory
  }
}

export const readShowAbsent = () => readKey(OFFICE_KEYS.showAbsent) !== '0';
export const writeShowAbsent = (on: boolean) => writeKey(OFFICE_KEYS.showAbsent, on ? '1' : '0');

// The relative age of a history row, as the session launcher's history says it.
export function relativeAge(ms: number, now: number): string {
  const min = Math.floor((now - ms) / 60_000);
  if (min < 1) return 'たった今';
  if (min < 60) return `${min}分前`;
  const h = Math.floor(min / 60);
  if (h < 24) return `${h}時間前`;
  const d = Math.floor(h / 24);
  if (d === 1) return '昨日';
  if (d <= 6) return `${d}日前`;
  const w = Math.floor(d / 7);
  if (w <= 4) return `${w}週間前`;
  return `${Math.floor(d / 30)}ヶ月前`;
}

export function previewText(preview: string | null | undefined): string {
  const text = (preview ?? '').replace(/\s+/g, ' ').trim();
  if (text === '') return '(履歴)';
  const chars = Array.from(text);
  return chars.length > 48 ? `${chars.slice(0, 47).join('')}…` : text;
}

// Department tiles' order: awaiting approval, awaiting input, working, resting.
const TILE_ORDER: OfficeState[] = ['awaiting-approval', 'awaiting-input', 'working', 'resting'];
export const tileRank = (s: OfficeState) => TILE_ORDER.indexOf(s);

// The department tiles' grid: columns and density by the number of sessions, and how
// many terminal lines a tile of that density shows.
export function tileGrid(n: number): { cols: number; density: 'roomy' | 'cozy' | 'dense'; lines: number } {
  if (n <= 2) return { cols: Math.max(1, n), density: 'roomy', lines: 5 };
  if (n <= 6) return { cols: 3, density: 'cozy', lines: 3 };
  return { cols: n <= 12 ? 4 : 5, density: 'dense', lines: 2 };
}

// The session a department's pinned workspace shows: the chosen one while it stays
// pinned there, else the department's most recently pinned session.
export function pinnedWorkspace(chosen: string | null, pinnedIds: string[], inDept: Set<string>): string | null {
  if (chosen !== null && pinnedIds.includes(chosen) && inDept.has(chosen)) return chosen;
  for (let i = pinnedIds.length - 1; i >= 0; i--) if (inDept.has(pinnedIds[i])) return pinnedIds[i];
  return null;
}

export interface PixelRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The focus view's places, in stage pixels: the focused card large at the left, the
// department's other cards in the side rail at the right (or just outside the right
// edge while the rail is hidden).
export function focusPlaces(w: number, h: number, rail: boolean, others: number): { focus: PixelRect; rail: PixelRect[] } {
  const focus = { left: 0.015 * w, top: 0.05 * h, height: 0.9 * h, width: rail ? w - 300 : 0.97 * w };
  const left = rail ? w - 250 - 0.015 * w : w + 16;
  return { focus, rail: Array.from({ length: others }, (_, i) => ({ left, top: 72 + i * 174, width: 250, height: 158 })) };
}

// A press that moves less than this is a click, not a drag.
export const DRAG_PX = 4;

// Moving between levels takes Ctrl with an arrow here, which the window's and the
// terminals' key handlers hand to the office; on macOS the app modifier.
export const arrowKey = (arrow: string) => (currentPlatform() === 'mac' ? `⌘${arrow}` : `Ctrl+${arrow}`);
