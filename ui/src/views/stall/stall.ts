// Sessions stuck in a way nobody else will notice: one that waits for the user's own
// decision, and a team child at work or waiting while its parent has no wait on it.
// After such a state has lasted long enough out of the user's sight, one notification
// goes out for all newly stuck sessions, and the pill lists every notified one.

import type { WatchEntry } from '../../bridge/types';
import type { SessionRecord } from '../../lib/sessionList';
import { buildSessionForest, flattenForest } from '../../lib/sessionTree';

export type StallKind = 'human' | 'unwatched';

export const STALL_TIMING = {
  checkMs: 20_000,
  waitMs: { human: 180_000, unwatched: 300_000 } as Record<StallKind, number>,
  gapMs: 60_000,
};
const LABELS_LISTED = 3;
const DRAFT_QUOTED = 24;

export interface StallCandidate {
  id: string;
  label: string;
  kind: StallKind;
  signature: string;
  activityKey: string;
  reason: string;
}

interface Remembered {
  kind: StallKind;
  label: string;
  signature: string;
  activityKey: string;
  since: number;
  notified: boolean;
}

export interface PillEntry {
  id: string;
  label: string;
  kind: StallKind;
}

export interface StallView {
  sessions: SessionRecord[];
  teamOf: Record<string, string>;
  watches: WatchEntry[];
  drafts: Record<string, string>;
  statusSince: Record<string, number>;
  mainId: string | null;
  pinnedIds: string[];
  viewMode: 'main' | 'tile';
  windowFocused: boolean;
}

const live = (s: SessionRecord['status']) =>
  s === 'running' || s === 'starting' || s === 'awaiting-input' || s === 'awaiting-approval';
const waiting = (s: SessionRecord['status']) => s === 'awaiting-input' || s === 'awaiting-approval';

function quoteDraft(draft: string): string {
  const chars = Array.from(draft);
  return chars.length > DRAFT_QUOTED ? chars.slice(0, DRAFT_QUOTED).join('') + '…' : draft;
}

// At most one candidate per session, by the first rule that applies; depth first over
// the team trees of the top-level sessions.
export function stallCandidates(view: StallView, now: number): StallCandidate[] {
  const watched = new Set(view.watches.filter((w) => w.sinceMs + w.timeoutSecs * 1000 >= now).map((w) => w.target));
  const nodes = flattenForest(buildSessionForest(view.sessions.filter((s) => !s.parentId), view.teamOf));
  const out: StallCandidate[] = [];
  for (const { session: s, parentId } of nodes) {
    const base = { id: s.id, label: s.label };
    const draft = view.drafts[s.id] ?? '';
    if (s.status === 'awaiting-approval' && s.inputOrigin === 'human') {
      const tool = s.approvalTool ?? '';
      const key = `approval:${tool}:${view.statusSince[s.id] ?? ''}`;
      out.push({ ...base, kind: 'human', signature: key, activityKey: key, reason: `あなたの指示の承認待ち${tool ? ` (${tool})` : ''}` });
    } else if (draft.trim() !== '' && waiting(s.status)) {
      out.push({
        ...base,
        kind: 'human',
        signature: 'draft',
        activityKey: `draft:${draft}`,
        reason: `入力欄に書きかけが残っています:「${quoteDraft(draft)}」`,
      });
    } else if (parentId !== null && live(s.status) && !watched.has(s.id)) {
      out.push({ ...base, kind: 'unwatched', signature: 'unwatched', activityKey: 'unwatched', reason: '親が session_wait を張っていません (終わっても誰も拾いません)' });
    }
  }
  return out;
}

function labelList(labels: string[]): string {
  const shown = labels.slice(0, LABELS_LISTED).join('、');
  return labels.length > LABELS_LISTED ? `${shown} 他${labels.length - LABELS_LISTED}件` : shown;
}

export function stallNotice(ready: StallCandidate[]): { title: string; body: string } {
  const humans = ready.filter((c) => c.kind === 'human').map((c) => c.label);
  const unwatched = ready.filter((c) => c.kind === 'unwatched').map((c) => c.label);
  if (ready.length === 1) {
    const c = ready[0];
    return { title: `${c.label} — ${c.kind === 'human' ? 'あなたの判断待ち' : '待受なし'}`, body: c.reason };
  }
  if (humans.length > 0 && unwatched.length > 0) {
    return {
      title: `詰まり ${ready.length}件 — あなたの判断 ${humans.length} / 待受なし ${unwatched.length}`,
      body: `判断待ち: ${labelList(humans)} ／ 待受なし: ${labelList(unwatched)}`,
    };
  }
  if (humans.length > 0) return { title: `${humans.length}件があなたの判断待ちです`, body: `${labelList(humans)} — 送信するか消すまで動きません` };
  return { title: `${unwatched.length}件が見張られていません`, body: `${labelList(unwatched)} — 親が待受を張っていません` };
}

export interface StallOutcome {
  // Set when a notification is due now.
  notice: { title: string; body: string; count: number; human: number; unwatched: number } | null;
  // Set when the pill's list changed.
  pill: PillEntry[] | null;
}

// The memory between checks. It is rebuilt from each check's candidates, so a session
// that is no longer stuck is forgotten.
export class StallNotifier {
  private memory = new Map<string, Remembered>();
  private lastNotifiedAt = -Infinity;
  private pill: PillEntry[] = [];

  check(view: StallView, now: number): StallOutcome {
    const visible = new Set<string>();
    if (view.windowFocused) {
      if (view.mainId) visible.add(view.mainId);
      if (view.viewMode === 'tile') view.pinnedIds.forEach((id) => visible.add(id));
    }
    const next = new Map<string, Remembered>();
    const ready: StallCandidate[] = [];
    for (const c of stallCandidates(view, now)) {
      const before = this.memory.get(c.id);
      const sameSignature = before !== undefined && before.signature === c.signature;
      const unchanged = sameSignature && before.activityKey === c.activityKey;
      const entry: Remembered = {
        kind: c.kind,
        label: c.label,
        signature: c.signature,
        activityKey: c.activityKey,
        since: unchanged && !visible.has(c.id) ? before.since : now,
        notified: sameSignature ? before.notified : false,
      };
      next.set(c.id, entry);
      if (!entry.notified && now - entry.since >= STALL_TIMING.waitMs[c.kind]) ready.push(c);
    }
    this.memory = next;

    let notice: StallOutcome['notice'] = null;
    if (ready.length > 0 && now - this.lastNotifiedAt >= STALL_TIMING.gapMs) {
      for (const c of ready) next.get(c.id)!.notified = true;
      this.lastNotifiedAt = now;
      const human = ready.filter((c) => c.kind === 'human').length;
      notice = { ...stallNotice(ready), count: ready.length, human, unwatched: ready.length - human };
    }

    const list = [...next.entries()]
      .filter(([, e]) => e.notified)
      .sort(([, a], [, b]) => (a.kind === b.kind ? a.since - b.since : a.kind === 'human' ? -1 : 1))
      .map(([id, e]) => ({ id, label: e.label, kind: e.kind }));
    const same = list.length === this.pill.length && list.every((e, i) => e.id === this.pill[i].id && e.kind === this.pill[i].kind);
    if (!same) this.pill = list;
    return { notice, pill: same ? null : list };
  }
}

export function pillTitle(entries: PillEntry[]): string {
  const lines = entries.map((e) => `${e.label} — ${e.kind === 'human' ? 'あなたの判断待ち' : '待受なし'}`);
  return `${lines.join('\n')}\n\nクリックで先頭のセッションを開く`;
}
