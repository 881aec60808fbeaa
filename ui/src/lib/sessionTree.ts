// The sessions as a forest of teams, the stall warnings that tell which sessions need
// the user and why, team navigation, and the layout numbers of child bands.

import type { SessionStatus, WatchEntry } from '../bridge/types';
import { isAwaiting, teamParentOf, type SessionRecord } from './sessionList';

type TeamMap = Record<string, string>;

export interface SessionTreeNode {
  session: SessionRecord;
  parentId: string | null;
  depth: number;
  children: SessionTreeNode[];
}

export function buildSessionForest(sessions: SessionRecord[], teamOf: TeamMap): SessionTreeNode[] {
  const ids = new Set(sessions.map((s) => s.id));
  const byParent = new Map<string, SessionRecord[]>();
  const roots: SessionRecord[] = [];
  for (const s of sessions) {
    const p = teamParentOf(s.id, teamOf, ids);
    if (p === null) roots.push(s);
    else byParent.set(p, [...(byParent.get(p) ?? []), s]);
  }
  const visited = new Set<string>();
  const expand = (s: SessionRecord, parentId: string | null, depth: number): SessionTreeNode => {
    visited.add(s.id);
    const node: SessionTreeNode = { session: s, parentId, depth, children: [] };
    for (const child of byParent.get(s.id) ?? []) {
      if (!visited.has(child.id)) node.children.push(expand(child, s.id, depth + 1));
    }
    return node;
  };
  const forest = roots.map((r) => expand(r, null, 0));
  for (const s of sessions) if (!visited.has(s.id)) forest.push(expand(s, null, 0));
  return forest;
}

export function flattenForest(roots: SessionTreeNode[]): SessionTreeNode[] {
  const out: SessionTreeNode[] = [];
  const walk = (n: SessionTreeNode) => {
    out.push(n);
    n.children.forEach(walk);
  };
  roots.forEach(walk);
  return out;
}

export const railNodes = (sessions: SessionRecord[], teamOf: TeamMap, excluded: Iterable<string> = []) => {
  const skip = new Set(excluded);
  return flattenForest(buildSessionForest(sessions.filter((s) => !skip.has(s.id)), teamOf));
};

export const railNodesBesideMain = (
  sessions: SessionRecord[],
  teamOf: TeamMap,
  mainId: string | null,
  pinnedIds: Iterable<string>,
  further: Iterable<string> = [],
) => railNodes(sessions, teamOf, [...(mainId ? [mainId] : []), ...pinnedIds, ...further]);

export const clampDepth = (depth: number) => Math.min(2, Math.max(0, depth));

export function keepAlertsAndAncestors(nodes: SessionTreeNode[], ids: Set<string>): SessionTreeNode[] {
  const parentOf = new Map(nodes.map((n) => [n.session.id, n.parentId]));
  const keep = new Set<string>();
  for (const id of ids) {
    let at: string | null | undefined = id;
    while (at && parentOf.has(at) && !keep.has(at)) {
      keep.add(at);
      at = parentOf.get(at);
    }
  }
  return nodes.filter((n) => keep.has(n.session.id));
}

export function watchedTargets(watches: WatchEntry[], now?: number): Map<string, string | null> {
  const map = new Map<string, string | null>();
  for (const w of watches) {
    if (now !== undefined && w.sinceMs + w.timeoutSecs * 1000 < now) continue;
    if (!map.has(w.target) || (map.get(w.target) === null && w.watcher !== null)) map.set(w.target, w.watcher);
  }
  return map;
}

export const elapsedInStatus = (statusSince: number | null | undefined, now: number) =>
  statusSince == null ? null : Math.max(0, now - statusSince);

const isWorking = (s: SessionStatus) => s === 'running' || s === 'starting';

export type Level = 'danger' | 'warn' | 'info';
export interface StallWarning {
  kind: 'unwatched' | 'draft' | 'approval';
  level: Level;
  label: string;
  detail: string;
}
export interface StallInput {
  session: SessionRecord;
  parentId: string | null;
  watched: boolean;
  draft: string | null;
  statusSince: number | null;
  now: number;
}

export const STALL = { waitingWarnMs: 45_000, waitingDangerMs: 180_000, workingWarnMs: 20_000 };
const LEVEL_RANK: Record<Level, number> = { danger: 0, warn: 1, info: 2 };

export function stallWarnings(input: StallInput): StallWarning[] {
  const { session, parentId, watched, draft, now } = input;
  const e = elapsedInStatus(input.statusSince, now) ?? 0;
  const status = session.status;
  const out: StallWarning[] = [];
  if (parentId && !watched && (isWorking(status) || isAwaiting(session))) {
    if (isAwaiting(session) && e >= STALL.waitingWarnMs) {
      out.push({
        kind: 'unwatched',
        level: e >= STALL.waitingDangerMs ? 'danger' : 'warn',
        label: '待受なし',
        detail: `この子は手を止めているのに、親が session_wait を張っていません (${formatElapsed(e)})。親が結果を回収するか、役目が終わっているなら閉じてください。`,
      });
    } else if (isWorking(status) && e >= STALL.workingWarnMs) {
      out.push({
        kind: 'unwatched',
        level: 'warn',
        label: '待受なし',
        detail:
          '作業中ですが親が session_wait を張っていません。このままだと終わったことに親が気づけません。作業が長いこと自体は問題ではありません — 待受を張ってください。',
      });
    }
  }
  if (draft && isAwaiting(session)) {
    out.push({
      kind: 'draft',
      level: 'warn',
      label: '人間の返事待ち',
      detail: `入力欄に書きかけが残っています: 「${truncateText(draft, 40)}」。送信するか消すまで、このセッションは動きません。`,
    });
  }
  if (status === 'awaiting-approval') {
    out.push(
      session.inputOrigin === 'agent'
        ? {
            kind: 'approval',
            level: 'warn',
            label: '親の判断待ち',
            detail: '親エージェントの指示で承認待ちになっています。親が安全性を判断するか、ユーザーへ blocker として上げてください。',
          }
        : { kind: 'approval', level: 'info', label: '承認待ち', detail: 'あなたが出した指示の承認待ちです。' },
    );
  }
  // A stable sort keeps the order above within a level.
  return out.sort((a, b) => LEVEL_RANK[a.level] - LEVEL_RANK[b.level]);
}

export function overallLevel(warnings: StallWarning[]): Level | null {
  for (const level of ['danger', 'warn', 'info'] as const) if (warnings.some((w) => w.level === level)) return level;
  return null;
}

export function alertSessionIds(
  sessions: SessionRecord[],
  all: SessionRecord[] | null | undefined,
  watches: WatchEntry[],
  now: number,
  teamOf: TeamMap,
  drafts: Record<string, string>,
  statusSince: Record<string, number>,
): string[] {
  const ids = new Set((all ?? sessions).map((s) => s.id));
  const watched = watchedTargets(watches, now);
  return sessions
    .filter((session) => {
      const level = overallLevel(
        stallWarnings({
          session,
          parentId: teamParentOf(session.id, teamOf, ids),
          watched: watched.has(session.id),
          draft: drafts[session.id] ?? null,
          statusSince: statusSince[session.id] ?? null,
          now,
        }),
      );
      return level === 'danger' || level === 'warn';
    })
    .map((s) => s.id);
}

export function formatElapsed(ms: number | null): string {
  if (ms === null) return '—';
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}秒`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}分`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `${h}時間` : `${h}時間${r}分`;
}

export function truncateText(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n).join('') + '…' : text;
}

export const visibleChildren = (children: SessionRecord[], excluded: Set<string> = new Set()) =>
  children.filter((c) => !excluded.has(c.id)).slice(0, 6);
export const childColumns = (n: number) => (n <= 1 ? 1 : n <= 4 ? 2 : 3);
export const childBandFraction = (n: number) => (n <= 1 ? 0.26 : 0.42);

export function pinChildren(
  parents: SessionRecord[],
  childrenByParent: Map<string, SessionRecord[]>,
  excluded: Set<string>,
): Map<string, SessionRecord[]> {
  const parentIds = new Set(parents.map((p) => p.id));
  const out = new Map<string, SessionRecord[]>();
  for (const p of parents) {
    if (excluded.has(p.id)) continue;
    const kids = visibleChildren(childrenByParent.get(p.id) ?? [], new Set([...excluded, ...parentIds]));
    if (kids.length > 0) out.set(p.id, kids);
  }
  return out;
}

export const childIdSet = (byParent: Map<string, SessionRecord[]>) =>
  new Set([...byParent.values()].flat().map((s) => s.id));
export const withoutIds = (sessions: SessionRecord[], ids: Set<string>) => sessions.filter((s) => !ids.has(s.id));

export function orderedUnique(
  first: SessionRecord[],
  focused: SessionRecord | null | undefined,
  second: SessionRecord[],
  third: SessionRecord[],
  fourth: SessionRecord[] = [],
): SessionRecord[] {
  const seen = new Set<string>();
  const out: SessionRecord[] = [];
  for (const s of [...first, ...(focused ? [focused] : []), ...second, ...fourth, ...third]) {
    if (seen.has(s.id)) continue;
    seen.add(s.id);
    out.push(s);
  }
  return out;
}

export const bandKey = (id: string) => `__band__:${id}`;
export const bandRowHeight = (fontPx: number) => Math.ceil(fontPx * 2.6) + 19;
export function bandHeight(count: number, fontPx: number, available: number): number {
  if (count <= 0) return 0;
  return Math.max(0, Math.min(available, count * bandRowHeight(fontPx) + 4));
}

export interface TeamContext {
  sessions: SessionRecord[];
  teamOf: TeamMap;
  stayIds?: Set<string>;
  pinnedIds?: Set<string>;
}

export function teamNavigation(ctx: TeamContext) {
  const ids = new Set(ctx.sessions.map((s) => s.id));
  const stay = ctx.stayIds ?? new Set<string>();
  const pinned = ctx.pinnedIds ?? new Set<string>();
  const parentOf = (id: string) => teamParentOf(id, ctx.teamOf, ids);
  const byAge = (a: SessionRecord, b: SessionRecord) => a.createdAt - b.createdAt;
  const siblings = (id: string) => {
    const parent = parentOf(id);
    return ctx.sessions
      .filter((s) => parentOf(s.id) === parent && (s.id === id || (!stay.has(s.id) && !pinned.has(s.id))))
      .sort(byAge);
  };
  const children = (parent: string) =>
    ctx.sessions.filter((s) => parentOf(s.id) === parent && !stay.has(s.id) && !pinned.has(s.id)).sort(byAge);
  return {
    teamParentOf: parentOf,
    teamSiblings: siblings,
    teamChildren: children,
    nextSibling(id: string, step: number): string | null {
      const list = siblings(id);
      if (list.length <= 1) return null;
      const at = list.findIndex((s) => s.id === id);
      const from = at < 0 ? 0 : at;
      const target = list[(((from + step) % list.length) + list.length) % list.length].id;
      return target === id ? null : target;
    },
    childToEnter(parent: string, remembered?: string | null): string | null {
      const list = children(parent);
      if (remembered && list.some((s) => s.id === remembered)) return remembered;
      return list[0]?.id ?? null;
    },
    parentToLeaveTo: parentOf,
  };
}
