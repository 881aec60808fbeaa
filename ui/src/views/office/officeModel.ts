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
