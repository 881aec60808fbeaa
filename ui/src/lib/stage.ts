// What the main area shows and where: the lists the root derives from the store, the
// rectangles of the main and tile views, and the team colours and summaries.

import type { WatchEntry } from '../bridge/types';
import { teamChildren, type SessionRecord } from './sessionList';
import {
  alertSessionIds,
  bandHeight,
  bandKey,
  keepAlertsAndAncestors,
  pinChildren,
  railNodes,
  type SessionTreeNode,
} from './sessionTree';

export const CARD_GAP = 8;
export const RAIL_WIDTH = 280;
export const RAIL_HEADER_HEIGHT = 26;
export const GROUP_GAP = 5;
// The rail and the gap beside it.
const RAIL_RESERVE = RAIL_WIDTH + 14;

// The sessions that hold a draft, as one text that changes only when one starts or ends.
export const draftKey = (drafts: Record<string, string>): string =>
  Object.keys(drafts)
    .filter((id) => drafts[id] !== '')
    .sort()
    .join('\n');

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface StageState {
  sessions: SessionRecord[];
  mainId: string | null;
  pinnedIds: string[];
  collapsedPinIds: string[];
  stayIds: Set<string>;
  stayOrder: string[];
  skippedIds: Set<string>;
  teamOf: Record<string, string>;
  watches: WatchEntry[];
  drafts: Record<string, string>;
  statusSince: Record<string, number>;
  railAlertsOnly: boolean;
}

export interface StageInputs {
  topLevel: SessionRecord[];
  main: SessionRecord | null;
  pinned: SessionRecord[];
  collapsed: SessionRecord[];
  mainKids: SessionRecord[];
  pinKids: Map<string, SessionRecord[]>;
  childrenOf: Map<string, SessionRecord[]>;
  railListNodes: SessionTreeNode[];
  alertIds: Set<string>;
  railAlertCount: number;
}

// Stay sessions first in their own order, then the others, skipped ones last; the last
// two groups by creation time.
export function railOrder(
  topLevel: SessionRecord[],
  stayOrder: string[],
  stayIds: Set<string>,
  skippedIds: Set<string>,
): SessionRecord[] {
  const byId = new Map(topLevel.map((s) => [s.id, s]));
  const stay = stayOrder.filter((id) => stayIds.has(id) && byId.has(id)).map((id) => byId.get(id)!);
  const stayed = new Set(stay.map((s) => s.id));
  const rest = topLevel.filter((s) => !stayed.has(s.id)).sort((a, b) => a.createdAt - b.createdAt);
  return [...stay, ...rest.filter((s) => !skippedIds.has(s.id)), ...rest.filter((s) => skippedIds.has(s.id))];
}

export function stageInputs(s: StageState, now: number): StageInputs {
  const topLevel = s.sessions.filter((r) => !r.parentId);
  const byId = new Map(topLevel.map((r) => [r.id, r]));
  const main = (s.mainId !== null ? byId.get(s.mainId) : undefined) ?? null;
  const pick = (ids: string[]) => ids.filter((id) => byId.has(id)).map((id) => byId.get(id)!);
  const pinned = pick(s.pinnedIds.filter((id) => !s.collapsedPinIds.includes(id)));
  const collapsed = pick(s.pinnedIds.filter((id) => s.collapsedPinIds.includes(id)));
  const childrenOf = teamChildren(topLevel, s.teamOf);
  const mainKids = main ? (childrenOf.get(main.id) ?? []) : [];
  const excluded = new Set([...(main ? [main.id] : []), ...mainKids.map((k) => k.id)]);
  const pinKids = pinChildren(pinned, childrenOf, excluded);
  const ordered = railOrder(topLevel, s.stayOrder, s.stayIds, s.skippedIds);
  let railListNodes = railNodes(ordered, s.teamOf);
  const alertIds = new Set(
    alertSessionIds(ordered, topLevel, s.watches, now, s.teamOf, s.drafts, s.statusSince),
  );
  if (s.railAlertsOnly) railListNodes = keepAlertsAndAncestors(railListNodes, alertIds);
  return {
    topLevel,
    main,
    pinned,
    collapsed,
    mainKids,
    pinKids,
    childrenOf,
    railListNodes,
    alertIds,
    railAlertCount: alertIds.size,
  };
}

export interface MainViewInput {
  width: number;
  height: number;
  pinned: string[];
  mainId: string | null;
  mainKids: string[];
  pinKidCounts: Map<string, number>;
  railOpen: boolean;
  pinColWidth: number;
  railFontPx: number;
}

export interface MainViewLayout {
  rects: Record<string, Rect>;
  pins: string[];
  pinWidth: number;
  resizerLeft: number | null;
}

export function mainViewLayout(v: MainViewInput): MainViewLayout {
  const rects: Record<string, Rect> = {};
  const kids = new Set(v.mainKids);
  const pins = v.pinned.filter((id) => !kids.has(id));
  const usable = v.railOpen ? Math.max(100, v.width - RAIL_RESERVE) : Math.max(100, v.width);
  let pinWidth = 0;
  if (pins.length > 0) {
    pinWidth =
      v.pinColWidth > 0
        ? Math.round(Math.min(v.pinColWidth, Math.max(200, 0.8 * usable)))
        : Math.round(Math.min(600, Math.max(320, 0.42 * usable)));
  }
  const k = pins.length;
  const each = k > 0 ? (v.height - CARD_GAP * (k - 1)) / k : 0;
  pins.forEach((id, i) => {
    const top = i * (each + CARD_GAP);
    const n = v.pinKidCounts.get(id) ?? 0;
    if (n > 0) {
      const band = bandHeight(n, v.railFontPx, Math.max(0, each - CARD_GAP) / 2);
      rects[id] = { left: 0, top, width: pinWidth, height: Math.max(1, each - CARD_GAP - band) };
      rects[bandKey(id)] = { left: 0, top: top + each - band, width: pinWidth, height: band };
    } else {
      rects[id] = { left: 0, top, width: pinWidth, height: Math.max(100, each) };
    }
  });
  let resizerLeft: number | null = null;
  if (v.mainId !== null) {
    const left = pinWidth > 0 ? pinWidth + CARD_GAP : 0;
    const width = Math.max(100, usable - left);
    if (v.mainKids.length > 0) {
      const band = bandHeight(v.mainKids.length, v.railFontPx, v.height / 2);
      rects[v.mainId] = { left, top: 0, width, height: Math.max(100, v.height - band - CARD_GAP) };
      rects[bandKey(v.mainId)] = { left, top: v.height - band, width, height: band };
    } else {
      rects[v.mainId] = { left, top: 0, width, height: v.height };
    }
    if (pins.length > 0) resizerLeft = left - 4;
  }
  return { rects, pins, pinWidth, resizerLeft };
}

export interface TileViewInput {
  width: number;
  height: number;
  tiled: SessionRecord[];
  stayIds: Set<string>;
  railOpen: boolean;
  childrenOf: Map<string, SessionRecord[]>;
  teamParent: (id: string) => string | null;
  railFontPx: number;
}

export interface TileViewLayout {
  rects: Record<string, Rect>;
  full: string[];
  groups: string[][];
  hiddenStay: string[];
  bands: Map<string, SessionRecord[]>;
  roles: Record<string, 'main' | 'rail'>;
}

// The tiles: the open pins with the main session, or every top-level session.
export function tileSet(topLevel: SessionRecord[], pinned: SessionRecord[], main: SessionRecord | null): SessionRecord[] {
  const set = pinned.length > 0 ? [...pinned, ...(main && !pinned.some((p) => p.id === main.id) ? [main] : [])] : topLevel;
  return [...set].sort((a, b) => a.createdAt - b.createdAt);
}

export function tileViewLayout(v: TileViewInput): TileViewLayout {
  const rects: Record<string, Rect> = {};
  const roles: Record<string, 'main' | 'rail'> = {};
  const tiledIds = new Set(v.tiled.map((s) => s.id));
  const bands = new Map<string, SessionRecord[]>();
  for (const s of v.tiled) {
    if (v.stayIds.has(s.id) || v.teamParent(s.id) !== null) continue;
    const kids = (v.childrenOf.get(s.id) ?? []).filter((c) => !v.stayIds.has(c.id));
    if (kids.length > 0) bands.set(s.id, kids);
  }
  const bandChildren = new Set([...bands.values()].flat().map((c) => c.id).filter((id) => tiledIds.has(id)));
  const full = v.tiled.filter((s) => !v.stayIds.has(s.id) && !bandChildren.has(s.id)).map((s) => s.id);
  const stay = v.tiled.filter((s) => v.stayIds.has(s.id)).map((s) => s.id);
  const groups: string[][] = [];
  const hiddenStay: string[] = [];
  if (v.railOpen) {
    for (let i = 0; i < stay.length; i += 4) groups.push(stay.slice(i, i + 4));
  } else {
    const width = Math.max(120, v.width / 4);
    stay.forEach((id, i) => {
      rects[id] = { left: (i % 4) * (width + CARD_GAP), top: v.height + 24, width, height: 120 };
      hiddenStay.push(id);
    });
  }
  for (const id of stay) roles[id] = 'rail';
  const count = full.length + groups.length;
  if (count > 0) {
    const cols = Math.ceil(Math.sqrt(count));
    const rows = Math.ceil(count / cols);
    const cellW = (v.width - CARD_GAP * (cols - 1)) / cols;
    const cellH = (v.height - CARD_GAP * (rows - 1)) / rows;
    const cell = (i: number) => ({ left: (i % cols) * (cellW + CARD_GAP), top: Math.floor(i / cols) * (cellH + CARD_GAP) });
    full.forEach((id, i) => {
      const at = cell(i);
      roles[id] = 'main';
      const kids = bands.get(id);
      if (kids) {
        const band = bandHeight(kids.length, v.railFontPx, cellH / 2);
        rects[id] = { ...at, width: cellW, height: Math.max(80, cellH - band - GROUP_GAP) };
        rects[bandKey(id)] = { left: at.left, top: at.top + cellH - band, width: cellW, height: band };
      } else {
        rects[id] = { ...at, width: cellW, height: cellH };
      }
    });
    const w = (cellW - GROUP_GAP) / 2;
    const h = (cellH - GROUP_GAP) / 2;
    groups.forEach((group, g) => {
      const at = cell(full.length + g);
      group.forEach((id, j) => {
        rects[id] = { left: at.left + (j % 2) * (w + GROUP_GAP), top: at.top + Math.floor(j / 2) * (h + GROUP_GAP), width: w, height: h };
      });
    });
  }
  for (const [parent] of bands) if (!rects[parent]) bands.delete(parent);
  return { rects, full, groups, hiddenStay, bands, roles };
}

const ACCENT_HUES = [265, 20, 150, 200, 45, 320, 95, 240];

export function teamAccent(parentId: string): string {
  let h = 0;
  for (let i = 0; i < parentId.length; i++) h = (Math.imul(h, 31) + parentId.charCodeAt(i)) >>> 0;
  return `hsl(${ACCENT_HUES[h % 8]}, 70%, 62%)`;
}

export function teamSummary(children: SessionRecord[]): string {
  const count = (test: (s: SessionRecord) => boolean) => children.filter(test).length;
  const parts: Array<[string, number]> = [
    ['作業中', count((s) => s.status === 'running' || s.status === 'starting')],
    ['承認待ち', count((s) => s.status === 'awaiting-approval')],
    ['待ち', count((s) => s.status === 'awaiting-input')],
    ['終了', count((s) => s.status === 'exited' || s.status === 'error')],
  ];
  const shown = parts.filter(([, n]) => n > 0).map(([name, n]) => `${name}${n}`);
  return `子${children.length}` + (shown.length > 0 ? ` · ${shown.join(' / ')}` : '');
}

export const isMasterFolder = (cwd: string) => cwd.replace(/\/+$/, '').endsWith('/korvane/master');

const lastParts = (folder: string, n: number) => folder.replace(/\/+$/, '').split('/').filter(Boolean).slice(-n).join('/');

// The folders a master session's team works in, named by their last component (two
// where the last alone is ambiguous); else the pieces of its status record's scope.
export function masterScopes(
  master: SessionRecord,
  sessions: SessionRecord[],
  teamOf: Record<string, string>,
  statusScope?: unknown,
): string[] {
  const kids = new Map<string, SessionRecord[]>();
  for (const s of sessions) {
    const parent = teamOf[s.id];
    if (parent === undefined || parent === s.id) continue;
    kids.set(parent, [...(kids.get(parent) ?? []), s]);
  }
  const folders: string[] = [];
  const seen = new Set([master.id]);
  const queue = [master.id];
  while (queue.length > 0) {
    for (const child of kids.get(queue.shift()!) ?? []) {
      if (seen.has(child.id)) continue;
      seen.add(child.id);
      queue.push(child.id);
      if (child.cwd !== master.cwd && !folders.includes(child.cwd)) folders.push(child.cwd);
    }
  }
  const names: string[] = [];
  for (const folder of folders) {
    const last = lastParts(folder, 1);
    const clash = folders.some((f) => f !== folder && lastParts(f, 1) === last);
    const name = clash ? lastParts(folder, 2) : last;
    if (!names.includes(name)) names.push(name);
  }
  if (names.length > 0) return names.slice(0, 3);
  if (typeof statusScope !== 'string') return [];
  const pieces: string[] = [];
  for (const raw of Array.from(statusScope).slice(0, 200).join('').split(/[,、/]/)) {
    const piece = Array.from(raw.trim()).slice(0, 24).join('');
    if (piece && !pieces.includes(piece)) pieces.push(piece);
    if (pieces.length === 3) break;
  }
  return pieces;
}

export const STATUS_LABELS: Record<string, string> = {
  starting: '起動中',
  running: '実行中',
  'awaiting-input': '指示待ち',
  'awaiting-approval': '承認待ち',
  error: 'エラー',
  exited: '終了',
};
export const statusLabel = (status: string) => STATUS_LABELS[status] ?? status;

// A progress value as the rail shows it: null when the session writes none.
export function progressPercent(progress: unknown): number | null {
  if (typeof progress !== 'number' || !Number.isFinite(progress)) return null;
  return Math.round(Math.min(1, Math.max(0, progress)) * 100);
}

