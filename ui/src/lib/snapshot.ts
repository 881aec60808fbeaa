// The saved arrangement of the top-level sessions: what it holds, how it is built from
// the store and how a stored text is read back. Reading never throws: a damaged value is
// reported as such, and a damaged entry is kept in its place (so the positions that
// teams and the stay order name still line up) but is never launched.

import { currentAssetUrl } from '../bridge/assetUrl';
import { isConversationId, type AgentKind } from './launchArgs';
import type { SessionRecord } from './sessionList';

export const SNAPSHOT_KEY = 'korvane.sessionSnapshot.v1';
// Where an unreadable snapshot is moved, so the next save cannot overwrite the evidence.
export const UNREADABLE_SNAPSHOT_KEY = 'korvane.sessionSnapshot.v1.unreadable';
export const SNAPSHOT_CANVASES = 10;

export interface SnapshotCanvas {
  id: string;
  title: string;
  url: string;
}

export interface SnapshotEntry {
  cwd: string;
  label: string;
  pinned: boolean;
  stay: boolean;
  ui?: Record<string, unknown>;
  agent: AgentKind;
  parentIdx?: number;
  agentSessionId?: string;
  statusId: string;
  canvases: SnapshotCanvas[];
  canvasActiveId?: string;
  canvasLayout?: string;
  pinCollapsed: boolean;
  dockLayout?: string;
  dockCollapsed?: boolean;
  dockSplit?: Record<string, unknown>;
}

export interface SessionSnapshot {
  sessions: SnapshotEntry[];
  mainCwd: string | null;
  stayOrder: string[];
  stayOrderIdx: number[];
  // The main session's position in `sessions`: a team parent and its workers share one
  // folder, so the folder alone cannot say which of them was main. Snapshots written
  // before it have only `mainCwd`.
  mainIdx: number | null;
}

// What saving reads of the session store.
export interface SnapshotSource {
  sessions: SessionRecord[];
  mainId: string | null;
  pinnedIds: string[];
  collapsedPinIds: string[];
  stayIds: Set<string>;
  stayOrder: string[];
  teamOf: Record<string, string>;
  pluginUi: Record<string, Record<string, unknown>>;
  canvasTabs: Record<string, SnapshotCanvas[]>;
  devPreviews: Record<string, { canvasId?: string; layout: string }>;
  dockLayouts: Record<string, string>;
  dockCollapsed: Record<string, boolean>;
  dockSplits: Record<string, Record<string, unknown>>;
}

export function buildSnapshot(s: SnapshotSource, conversationOf: (id: string) => string | undefined): SessionSnapshot {
  const top = s.sessions.filter((r) => !r.parentId);
  const position = new Map(top.map((r, i) => [r.id, i]));
  const sessions = top.map((r): SnapshotEntry => {
    const entry: SnapshotEntry = {
      cwd: r.cwd,
      label: r.label,
      pinned: s.pinnedIds.includes(r.id),
      stay: s.stayIds.has(r.id),
      agent: r.agentKind,
      statusId: r.id,
      canvases: (s.canvasTabs[r.id] ?? []).slice(-SNAPSHOT_CANVASES).map((t) => ({ id: t.id, title: t.title, url: t.url })),
      pinCollapsed: s.collapsedPinIds.includes(r.id),
    };
    if (s.pluginUi[r.id]) entry.ui = s.pluginUi[r.id];
    const parent = s.teamOf[r.id];
    if (parent !== undefined && position.has(parent)) entry.parentIdx = position.get(parent);
    const conversation = conversationOf(r.id);
    if (conversation) entry.agentSessionId = conversation;
    const preview = s.devPreviews[r.id];
    if (preview?.canvasId) entry.canvasActiveId = preview.canvasId;
    if (preview?.layout) entry.canvasLayout = preview.layout;
    if (s.dockLayouts[r.id] !== undefined) entry.dockLayout = s.dockLayouts[r.id];
    if (s.dockCollapsed[r.id] !== undefined) entry.dockCollapsed = s.dockCollapsed[r.id];
    if (s.dockSplits[r.id] !== undefined) entry.dockSplit = s.dockSplits[r.id];
    return entry;
  });
  const stayTop = s.stayOrder.filter((id) => position.has(id));
  const mainIdx = s.mainId !== null ? (position.get(s.mainId) ?? null) : null;
  return {
    sessions,
    mainCwd: mainIdx !== null ? top[mainIdx].cwd : null,
    stayOrder: stayTop.map((id) => top[position.get(id)!].cwd),
    stayOrderIdx: stayTop.map((id) => position.get(id)!),
    mainIdx,
  };
}

export type SnapshotRead =
  | { kind: 'none' }
  | { kind: 'unreadable'; reason: string }
  | { kind: 'snapshot'; snapshot: SessionSnapshot; usable: boolean[] };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const index = (v: unknown): number | undefined => (Number.isInteger(v) && (v as number) >= 0 ? (v as number) : undefined);

// A canvas shows a local file through the asset scheme; a stored tab at any other
// address would load from the network.
const isLocalCanvasUrl = (v: unknown) => typeof v === 'string' && v.startsWith('asset://');

// One stored entry, or null when it cannot be launched (no folder to start in).
function readEntry(raw: unknown): SnapshotEntry | null {
  if (!isObject(raw) || typeof raw.cwd !== 'string' || raw.cwd === '') return null;
  const canvases = Array.isArray(raw.canvases)
    ? raw.canvases
        .filter((c): c is Record<string, unknown> => isObject(c) && typeof c.id === 'string' && isLocalCanvasUrl(c.url))
        .map((c) => ({ id: c.id as string, title: text(c.title) ?? '', url: currentAssetUrl(c.url as string) }))
        .slice(-SNAPSHOT_CANVASES)
    : [];
  const entry: SnapshotEntry = {
    cwd: raw.cwd,
    label: text(raw.label) ?? '',
    pinned: raw.pinned === true,
    stay: raw.stay === true,
    agent: raw.agent === 'codex' ? 'codex' : 'claude',
    statusId: text(raw.statusId) ?? '',
    canvases,
    pinCollapsed: raw.pinCollapsed === true,
  };
  if (isObject(raw.ui)) entry.ui = raw.ui;
  const parentIdx = index(raw.parentIdx);
  if (parentIdx !== undefined) entry.parentIdx = parentIdx;
  if (text(raw.agentSessionId) && isConversationId(entry.agent, raw.agentSessionId as string)) entry.agentSessionId = raw.agentSessionId as string;
  if (text(raw.canvasActiveId)) entry.canvasActiveId = raw.canvasActiveId as string;
  if (text(raw.canvasLayout)) entry.canvasLayout = raw.canvasLayout as string;
  if (text(raw.dockLayout)) entry.dockLayout = raw.dockLayout as string;
  if (typeof raw.dockCollapsed === 'boolean') entry.dockCollapsed = raw.dockCollapsed;
  if (isObject(raw.dockSplit)) entry.dockSplit = raw.dockSplit;
  return entry;
}

// Reads a stored text. Only an object whose `sessions` is an array is a snapshot;
// anything else stored under the key is unreadable.
export function readSnapshot(stored: string | null): SnapshotRead {
  if (stored === null) return { kind: 'none' };
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch (error) {
    return { kind: 'unreadable', reason: `JSON として読めません (${error instanceof Error ? error.message : String(error)})` };
  }
  if (!isObject(value)) return { kind: 'unreadable', reason: 'オブジェクトではありません' };
  if (!Array.isArray(value.sessions)) return { kind: 'unreadable', reason: 'sessions が配列ではありません' };
  const entries = value.sessions.map(readEntry);
  const fallback: SnapshotEntry = { cwd: '', label: '', pinned: false, stay: false, agent: 'claude', statusId: '', canvases: [], pinCollapsed: false };
  const snapshot: SessionSnapshot = {
    sessions: entries.map((e) => e ?? fallback),
    mainCwd: text(value.mainCwd) ?? null,
    stayOrder: Array.isArray(value.stayOrder) ? value.stayOrder.filter((v): v is string => typeof v === 'string') : [],
    stayOrderIdx: Array.isArray(value.stayOrderIdx) ? value.stayOrderIdx.map(index).filter((v): v is number => v !== undefined) : [],
    mainIdx: index(value.mainIdx) ?? null,
  };
  return { kind: 'snapshot', snapshot, usable: entries.map((e) => e !== null) };
}

// The new stay order: the saved positions first, else the saved folders, then every
// entry marked stay; each position once, and only when it was launched.
export function resolveStayIds(
  stayOrderIdx: number[] | undefined,
  stayOrder: string[] | undefined,
  entries: SnapshotEntry[],
  newIds: Array<string | null>,
): string[] {
  const taken = new Set<number>();
  const order: string[] = [];
  const take = (at: number) => {
    if (at < 0 || at >= entries.length || taken.has(at) || !newIds[at]) return;
    taken.add(at);
    order.push(newIds[at]!);
  };
  if (stayOrderIdx && stayOrderIdx.length > 0) {
    for (const at of stayOrderIdx) take(at);
  } else {
    for (const cwd of stayOrder ?? []) {
      const at = entries.findIndex((e, i) => e.cwd === cwd && !taken.has(i) && !!newIds[i]);
      if (at >= 0) take(at);
    }
  }
  entries.forEach((e, i) => e.stay && take(i));
  return order;
}

// The entry that becomes main: the saved position, else (an older snapshot) the last
// entry in the saved main folder; only among the launched entries.
export function mainEntryIndex(snapshot: SessionSnapshot, launched: (at: number) => boolean): number | null {
  const { mainIdx, mainCwd, sessions } = snapshot;
  if (mainIdx !== null) return mainIdx < sessions.length && launched(mainIdx) ? mainIdx : null;
  if (mainCwd === null) return null;
  for (let at = sessions.length - 1; at >= 0; at--) if (sessions[at].cwd === mainCwd && launched(at)) return at;
  return null;
}

// A saved conversation id is stale when its folder's known set is neither empty nor
// full (a full set may have been cut short) and lacks it.
export function isStaleConversation(id: string, known: Set<string> | undefined, limit = 100): boolean {
  return !!known && known.size > 0 && known.size < limit && !known.has(id);
}
