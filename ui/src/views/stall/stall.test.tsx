import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { sessionRecord } from '../../../test/testRecords';
import type { SessionRecord } from '../../lib/sessionList';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { StallNotifier, stallCandidates, stallNotice, STALL_TIMING } = await import('./stall');
const { default: StallPill } = await import('./StallPill');
const { sessionStore } = await import('../../stores/sessionStore');
const { rootState } = await import('../root/rootState');

const MIN = 60_000;
type View = Parameters<InstanceType<typeof StallNotifier>['check']>[0];

function view(sessions: SessionRecord[], extra: Partial<View> = {}): View {
  return {
    sessions,
    teamOf: {},
    watches: [],
    drafts: {},
    statusSince: {},
    mainId: null,
    pinnedIds: [],
    viewMode: 'main',
    windowFocused: false,
    ...extra,
  };
}

const approval = (id: string, extra: Partial<SessionRecord> = {}) =>
  sessionRecord(id, { status: 'awaiting-approval', inputOrigin: 'human', approvalTool: 'Bash', ...extra });

describe('stall candidates', () => {
  it('take the first rule that applies, depth first over the teams', () => {
    const lead = sessionRecord('lead', { status: 'awaiting-input' });
    const kid = sessionRecord('kid', { status: 'running' });
    const watchedKid = sessionRecord('wkid', { status: 'awaiting-input' });
    const asked = approval('asked', { approvalTool: null });
    const byAgent = approval('agent', { inputOrigin: 'agent' });
    const drafted = sessionRecord('drafted', { status: 'awaiting-input' });
    const shell = sessionRecord('shell', { status: 'awaiting-approval', inputOrigin: 'human', parentId: 'lead' });
    const got = stallCandidates(
      view([asked, lead, byAgent, drafted, shell, kid, watchedKid], {
        teamOf: { kid: 'lead', wkid: 'lead' },
        watches: [
          { key: 1, target: 'wkid', watcher: 'lead', sinceMs: 0, timeoutSecs: 600 },
          // An expired wait watches nothing.
          { key: 2, target: 'kid', watcher: 'lead', sinceMs: 0, timeoutSecs: 1 },
        ],
        drafts: { drafted: 'これはとても長い下書きでありまして二十四文字を超えてしまうのです', lead: '   ' },
        statusSince: { asked: 1234 },
      }),
      10 * MIN,
    );
    expect(got.map((c) => [c.id, c.kind, c.signature])).toEqual([
      ['asked', 'human', 'approval::1234'],
      ['kid', 'unwatched', 'unwatched'],
      ['drafted', 'human', 'draft'],
    ]);
    expect(got[0].reason).toBe('あなたの指示の承認待ち');
    expect(got[2].reason).toBe('入力欄に書きかけが残っています:「これはとても長い下書きでありまして二十四文字を超…」');
    expect(stallCandidates(view([approval('a')]), 0)[0].reason).toBe('あなたの指示の承認待ち (Bash)');
  });
});

describe('stall notices', () => {
  const c = (id: string, kind: 'human' | 'unwatched') => ({ id, label: id, kind, signature: '', activityKey: '', reason: `${id} reason` });
  it.each([
    [[c('a', 'human')], 'a — あなたの判断待ち', 'a reason'],
    [[c('a', 'unwatched')], 'a — 待受なし', 'a reason'],
    [
      [c('h1', 'human'), c('h2', 'human'), c('h3', 'human'), c('h4', 'human'), c('u1', 'unwatched')],
      '詰まり 5件 — あなたの判断 4 / 待受なし 1',
      '判断待ち: h1、h2、h3 他1件 ／ 待受なし: u1',
    ],
    [[c('a', 'human'), c('b', 'human')], '2件があなたの判断待ちです', 'a、b — 送信するか消すまで動きません'],
    [[c('a', 'unwatched'), c('b', 'unwatched')], '2件が見張られていません', 'a、b — 親が待受を張っていません'],
  ])('case %#', (ready, title, body) => {
    expect(stallNotice(ready)).toEqual({ title, body });
  });
});

describe('the stall notifier', () => {
  it('notifies a session out of sight once its wait has passed, and never one on screen', () => {
    const n = new StallNotifier();
    const sessions = [approval('bg'), approval('main')];
    const v = view(sessions, { mainId: 'main', windowFocused: true });
    expect(n.check(v, 0).notice).toBeNull();
    expect(n.check(v, 3 * MIN - 1).notice).toBeNull();
    const out = n.check(v, 3 * MIN);
    expect(out.notice).toMatchObject({ title: 'bg — あなたの判断待ち', count: 1, human: 1, unwatched: 0 });
    expect(out.pill).toEqual([{ id: 'bg', label: 'bg', kind: 'human' }]);
    // The same state is not notified again, and the pill stays as it is.
    expect(n.check(v, 30 * MIN)).toEqual({ notice: null, pill: null });
    // In the background the main session counts too.
    expect(n.check({ ...v, windowFocused: false }, 31 * MIN).notice).toBeNull();
    expect(n.check({ ...v, windowFocused: false }, 34 * MIN).notice).toMatchObject({ title: 'main — あなたの判断待ち' });
  });

  it('keeps 60 s between notifications and sends the ones that waited together', () => {
    const n = new StallNotifier();
    const first = approval('first');
    const later = [first, approval('x'), approval('y')];
    n.check(view([first]), 0);
    n.check(view(later), 30_000);
    expect(n.check(view(later), 3 * MIN).notice?.count).toBe(1);
    // Ready 30 s after the notification: held back until the gap has passed.
    expect(n.check(view(later), 3 * MIN + 30_000).notice).toBeNull();
    const out = n.check(view(later), 4 * MIN);
    expect(out.notice).toMatchObject({ title: '2件があなたの判断待ちです', count: 2 });
    expect(out.pill?.map((e) => e.id)).toEqual(['first', 'x', 'y']);
  });

  it('restarts the wait on a new draft without notifying the same draft state again; a cleared draft leaves the pill', () => {
    const n = new StallNotifier();
    const s = [sessionRecord('d', { status: 'awaiting-input' })];
    n.check(view(s, { drafts: { d: 'a' } }), 0);
    expect(n.check(view(s, { drafts: { d: 'a' } }), 3 * MIN).notice?.title).toBe('d — あなたの判断待ち');
    expect(n.check(view(s, { drafts: { d: 'ab' } }), 10 * MIN)).toEqual({ notice: null, pill: null });
    expect(n.check(view(s, { drafts: { d: 'ab' } }), 20 * MIN).notice).toBeNull();
    expect(n.check(view(s, { drafts: {} }), 21 * MIN)).toEqual({ notice: null, pill: [] });
  });

  it('notifies an unwatched team child after five minutes, whatever its output', () => {
    const n = new StallNotifier();
    const s = [sessionRecord('p', { status: 'awaiting-input' }), sessionRecord('k', { status: 'running' })];
    const v = view(s, { teamOf: { k: 'p' } });
    n.check(v, 0);
    expect(n.check(v, 5 * MIN - 1).notice).toBeNull();
    expect(n.check(v, 5 * MIN).notice).toMatchObject({ title: 'k — 待受なし', unwatched: 1 });
  });
});

describe('the stall pill', () => {
  let host: HTMLElement;
  let root: ReturnType<typeof createRoot>;
  beforeEach(() => {
    vi.useFakeTimers();
    fakeShell.reset();
    sessionStore.setState(emptySessions());
    rootState.setState({ windowFocused: false });
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
    vi.useRealTimers();
  });

  it('checks on the clock, notifies once with the desktop message sound, and opens the first session', async () => {
    sessionStore.getState().hydrate([approval('stuck'), sessionRecord('other', { status: 'running' })]);
    sessionStore.getState().setMain('other');
    act(() => root.render(<StallPill />));
    expect(host.querySelector('.stall-pill')).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(STALL_TIMING.waitMs.human + STALL_TIMING.checkMs);
      await flush();
    });
    expect(fakeShell.called('notify_native')).toEqual([{ title: 'stuck — あなたの判断待ち', body: 'あなたの指示の承認待ち (Bash)', sound: 'message-new-instant' }]);
    const pill = host.querySelector<HTMLButtonElement>('.stall-pill.is-human')!;
    expect(pill.textContent).toBe('stuck');
    expect(pill.title).toBe('stuck — あなたの判断待ち\n\nクリックで先頭のセッションを開く');
    await act(async () => {
      vi.advanceTimersByTime(10 * STALL_TIMING.checkMs);
      await flush();
    });
    expect(fakeShell.called('notify_native')).toHaveLength(1);
    sessionStore.getState().setViewMode('tile');
    act(() => pill.click());
    expect(sessionStore.getState()).toMatchObject({ mainId: 'stuck', viewMode: 'main' });
  });
});
