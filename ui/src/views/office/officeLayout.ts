// Where the office puts things: the team trees, the departments around the master's,
// the seats of past sessions, and the view that fits them.

import { departmentLabels, depthOf, L, parentOf, type AbsentRow } from './officeModel';
import type { SessionRecord } from '../../lib/sessionList';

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
