// Pure rules over the session list that the store and several views share.

import type { InputOrigin, SessionInfo } from '../bridge/types';

// A session as the store holds it: the back end's record, the input origin unknown
// until the first state event says it, and the tool that an approval waits for.
export interface SessionRecord extends Omit<SessionInfo, 'inputOrigin'> {
  inputOrigin: InputOrigin | null;
  approvalTool: string | null;
}

export const isAwaiting = (s: Pick<SessionRecord, 'status'>) =>
  s.status === 'awaiting-input' || s.status === 'awaiting-approval';

// Approval first, then the older session first.
export function awaitingOrder(a: SessionRecord, b: SessionRecord): number {
  const pa = a.status === 'awaiting-approval' ? 0 : 1;
  const pb = b.status === 'awaiting-approval' ? 0 : 1;
  return pa - pb || a.createdAt - b.createdAt;
}

export interface StatusCounts {
  total: number;
  working: number;
  needsAttention: number;
  waiting: number;
  done: number;
}

export function statusCounts(list: SessionRecord[]): StatusCounts {
  const counts = { total: list.length, working: 0, needsAttention: 0, waiting: 0, done: 0 };
  for (const s of list) {
    if (s.status === 'running' || s.status === 'starting') counts.working++;
    else if (s.status === 'awaiting-approval') counts.needsAttention++;
    else if (s.status === 'awaiting-input') counts.waiting++;
    else if (s.status === 'exited' || s.status === 'error') counts.done++;
  }
  return counts;
}

export function teamParentOf(id: string, teamOf: Record<string, string>, ids: Set<string>): string | null {
  const parent = teamOf[id];
  return parent !== undefined && parent !== id && ids.has(parent) ? parent : null;
}

export function teamChildren(list: SessionRecord[], teamOf: Record<string, string>): Map<string, SessionRecord[]> {
  const ids = new Set(list.map((s) => s.id));
  const children = new Map<string, SessionRecord[]>();
  for (const s of list) {
    const parent = teamParentOf(s.id, teamOf, ids);
    if (parent === null) continue;
    const group = children.get(parent) ?? [];
    group.push(s);
    children.set(parent, group);
  }
  return children;
}

export function topLevel(list: SessionRecord[], teamOf: Record<string, string>): SessionRecord[] {
  const ids = new Set(list.map((s) => s.id));
  return list.filter((s) => teamParentOf(s.id, teamOf, ids) === null);
}

// A link that would close a circle of team parents is refused.
export function teamLinkAllowed(child: string, parent: string, teamOf: Record<string, string>): boolean {
  if (child === parent) return false;
  const seen = new Set<string>();
  let at: string | undefined = parent;
  while (at !== undefined) {
    if (at === child || seen.has(at)) return false;
    seen.add(at);
    at = teamOf[at];
  }
  return true;
}

export function masterSession(list: SessionRecord[]): SessionRecord | undefined {
  return list.find((s) => s.cwd.replace(/\/+$/, '').endsWith('/korvane/master'));
}

export const RAIL_FONT_MIN = 10;
export const RAIL_FONT_MAX = 18;
export const RAIL_FONT_DEFAULT = 14;

export function clampRailFont(px: unknown): number {
  if (typeof px !== 'number' || !Number.isFinite(px)) return RAIL_FONT_DEFAULT;
  return Math.min(RAIL_FONT_MAX, Math.max(RAIL_FONT_MIN, Math.round(px)));
}

export const viewerKey = (id: string, kind: string) => `${id}:${kind}`;

export const SLIVER_DEFAULT_HEIGHT = 140;
export const SLIVER_DEFAULT_WIDTH = 300;

export function viewerRightEdge(opts: {
  windowWidth: number;
  drawerOpen: boolean;
  drawerWidth: number;
  railOpen: boolean;
  railWidth: number;
  paneRight?: number | null;
}): number {
  let edge = opts.windowWidth;
  if (opts.drawerOpen) edge -= opts.drawerWidth;
  if (opts.railOpen) edge -= opts.railWidth;
  return opts.paneRight != null ? Math.min(edge, opts.paneRight) : edge;
}

export function clampInt(px: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, Math.round(px)));
}
