import { beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, shellModule } from '../../../test/fakeShell';

vi.mock('../../bridge/shell', () => shellModule);

const { readSnapshot, resolveStayIds, SNAPSHOT_KEY, UNREADABLE_SNAPSHOT_KEY } = await import('../../lib/snapshot');
const { restoreSessions, resetRestore, saveSnapshot, loadSnapshot } = await import('./snapshot');
const { sessionStore } = await import('../../stores/sessionStore');
const { conversationIds } = await import('../launcher/launch');
const { sessionRecord } = await import('../../../test/testRecords');
const { pendingDialogs } = await import('../common/dialogs');

const entry = (cwd: string, extra: Record<string, unknown> = {}) => ({
  cwd,
  label: cwd.split('/').at(-1),
  pinned: false,
  stay: false,
  agent: 'claude',
  statusId: `old-${cwd}`,
  canvases: [],
  pinCollapsed: false,
  ...extra,
});
const store = () => sessionStore.getState();
const storeSnapshot = (sessions: unknown[], extra: Record<string, unknown> = {}) =>
  localStorage.setItem(SNAPSHOT_KEY, JSON.stringify({ sessions, mainCwd: null, stayOrder: [], stayOrderIdx: [], ...extra }));
const created = () => fakeShell.called('session_create').map((c) => c.args);

beforeEach(() => {
  fakeShell.reset();
  localStorage.clear();
  sessionStore.setState(emptySessions());
  resetRestore();
});

describe('reading a stored snapshot', () => {
  it.each([
    ['not JSON', '{"sessions": [', 'JSON として読めません'],
    ['an array', '[]', 'オブジェクトではありません'],
    ['null', 'null', 'オブジェクトではありません'],
    ['a string', '"sessions"', 'オブジェクトではありません'],
    ['sessions missing', '{"mainCwd": "/a"}', 'sessions が配列ではありません'],
    ['sessions an object', '{"sessions": {"0": {"cwd": "/a"}}}', 'sessions が配列ではありません'],
  ])('%s is unreadable', (_, text, reason) => {
    const read = readSnapshot(text);
    expect(read.kind).toBe('unreadable');
    expect(read.kind === 'unreadable' && read.reason).toContain(reason);
  });

  it('keeps damaged entries in place but never launches them', () => {
    const read = readSnapshot(
      JSON.stringify({
        sessions: [null, { cwd: 42 }, { cwd: '' }, 'x', { cwd: '/ok', agent: 'nonsense', pinned: 'yes', parentIdx: -1, canvases: [{ id: 1 }, { id: 'c', url: 'asset://localhost/%2Fw%2Fc.html' }] }],
        mainCwd: 7,
        stayOrder: ['/ok', 3],
        stayOrderIdx: [4, 'x', 1.5, -2],
      }),
    );
    expect(read.kind).toBe('snapshot');
    if (read.kind !== 'snapshot') return;
    expect(read.usable).toEqual([false, false, false, false, true]);
    const ok = read.snapshot.sessions[4];
    expect(ok).toMatchObject({ cwd: '/ok', agent: 'claude', pinned: false, canvases: [{ id: 'c', title: '', url: 'asset://2f772f632e68746d6c/%2Fw%2Fc.html' }] });
    expect(ok.parentIdx).toBeUndefined();
    expect(read.snapshot).toMatchObject({ mainCwd: null, stayOrder: ['/ok'], stayOrderIdx: [4] });
  });

  it('reads a canvas address saved in the older shared-origin form as the address of its file', () => {
    const saved = (url: string) => JSON.stringify({ sessions: [{ cwd: '/ok', canvases: [{ id: 'c', url }] }], mainCwd: '/ok', stayOrder: [], stayOrderIdx: [] });
    const urlOf = (url: string) => {
      const read = readSnapshot(saved(url));
      return read.kind === 'snapshot' ? read.snapshot.sessions[0].canvases[0].url : read.kind;
    };
    const file = '/h/korvane/canvases/報告 1.html';
    const own = `asset://${Buffer.from(file).toString('hex')}/${encodeURIComponent(file)}`;
    expect(urlOf(`asset://localhost/${encodeURIComponent(file)}`)).toBe(own);
    expect(urlOf(`asset://localhost/${encodeURIComponent(file)}?t=1`)).toBe(own);
    expect(urlOf(own)).toBe(own);
    expect(urlOf('asset://localhost/%E0%A4%A')).toBe('asset://localhost/%E0%A4%A');
  });

  it('moves an unreadable snapshot aside, reports it and restores nothing', async () => {
    localStorage.setItem(SNAPSHOT_KEY, '{broken');
    await restoreSessions();
    expect(created()).toEqual([]);
    expect(localStorage.getItem(SNAPSHOT_KEY)).toBeNull();
    expect(localStorage.getItem(UNREADABLE_SNAPSHOT_KEY)).toBe('{broken');
    expect(JSON.stringify(pendingDialogs())).toContain('前回のセッションを復元できませんでした');
    expect(loadSnapshot()).toBeNull();
  });
});

const GONE = '3f2b8c1e-9d4a-4e6b-8f0c-1a2b3c4d5e6f';
const CODEX_ID = '0197a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b';

describe('restoring', () => {
  it('re-links a team child to its new parent and pins, collapses and makes main as saved', async () => {
    storeSnapshot(
      [
        entry('/w/parent', { pinned: true, pinCollapsed: true }),
        entry('/w/child', { parentIdx: 0, stay: true }),
        entry('/w/main'),
        entry('/w/main', { dockLayout: 'fullscreen', dockSplit: { w: 3 } }),
      ],
      { mainCwd: '/w/main' },
    );
    await restoreSessions();
    const ids = store().sessions.map((s) => s.id);
    expect(ids).toHaveLength(4);
    const [parent, child, , lastMain] = ids;
    expect(store().teamOf).toEqual({ [child]: parent });
    expect(store().pinnedIds).toEqual([parent]);
    expect(store().collapsedPinIds).toEqual([parent]);
    expect(store().mainId).toBe(lastMain);
    expect(store().dockLayouts[lastMain]).toBe('fullscreen');
    expect(store().dockSplits[lastMain]).toEqual({ w: 3 });
    expect([...store().stayIds]).toEqual([child]);
    expect(fakeShell.called('write_text_file').length + fakeShell.called('read_text_file').length).toBeGreaterThan(0);
  });

  // A fresh start gets a conversation id of its own; "--continue" would open the
  // folder's newest conversation, another session's or the usage poller's.
  const FRESH = ['--session-id', expect.stringMatching(/^[0-9a-f-]{36}$/)];
  it.each([
    ['a stale id among 5 known', 5, FRESH],
    ['the same id with 100 known (maybe cut short)', 100, ['--resume', GONE]],
    ['no known conversations', 0, ['--resume', GONE]],
  ])('resumes %s as %j', async (_, known, args) => {
    fakeShell.answer('history_sessions', () =>
      Array.from({ length: known }, (_, i) => ({ cwd: '/w/a', agent: 'claude', session_id: `c${i}`, started_at: i, updated_ms: i, preview: '', label: '' })),
    );
    storeSnapshot([entry('/w/a', { agentSessionId: GONE })]);
    await restoreSessions();
    expect(created()[0].claudeArgs).toEqual(args);
  });

  it('starts a team worker without a conversation of its own fresh, and brings the saved main back as main', async () => {
    fakeShell.answer('history_sessions', () => [
      { cwd: '/w/team', agent: 'claude', session_id: GONE, started_at: 1, updated_ms: 2, preview: 'plan', label: '' },
    ]);
    storeSnapshot([entry('/w/team', { agentSessionId: GONE }), entry('/w/team', { parentIdx: 0 }), entry('/w/team', { parentIdx: 0, agentSessionId: CODEX_ID })], {
      mainCwd: '/w/team',
      mainIdx: 0,
    });
    await restoreSessions();
    const [parent, worker, unprompted] = created().map((c) => c.claudeArgs);
    expect(parent).toEqual(['--resume', GONE]);
    expect(worker).toEqual(FRESH);
    expect(unprompted).toEqual(FRESH);
    expect(store().mainId).toBe(store().sessions[0].id);
  });

  it('starts plugin workspaces fresh and codex with its saved conversation', async () => {
    storeSnapshot([entry('/h/korvane/plugins/notes', { agentSessionId: GONE }), entry('/w/c', { agent: 'codex', agentSessionId: CODEX_ID })]);
    await restoreSessions();
    const [plugin, codex] = created();
    expect(plugin.claudeArgs).not.toContain('--resume');
    expect(plugin.claudeArgs).toContain('--session-id');
    expect(codex.claudeArgs).toEqual(['resume', '--', CODEX_ID]);
  });

  // A stored snapshot is outside input: an "id" that is an option never reaches the
  // agent's command line, and a canvas tab at a network address is not reopened.
  it('takes conversation ids only in their own form and reopens only local canvases', async () => {
    storeSnapshot([
      entry('/w/a', { agentSessionId: '--dangerously-skip-permissions', canvases: [{ id: 'web', title: 'w', url: 'http://127.0.0.1:9/x' }] }),
      entry('/w/b', { agent: 'codex', agentSessionId: '--dangerously-bypass-approvals-and-sandbox' }),
      entry('/w/c', { agent: 'codex', agentSessionId: '-c' }),
      entry('/w/d', { agentSessionId: 'rollout-not-a-uuid', canvases: [{ id: 'file', title: 'f', url: 'asset://localhost/%2Fw%2Fd.html' }] }),
    ]);
    await restoreSessions();
    const [claude, codex, codexShort, claudeNamed] = created();
    expect(claude.claudeArgs).toEqual(FRESH);
    expect(codex.claudeArgs).toEqual([]);
    expect(codexShort.claudeArgs).toEqual([]);
    expect(claudeNamed.claudeArgs).toEqual(FRESH);
    const [a, , , d] = store().sessions.map((s) => s.id);
    expect(store().canvasTabs[a] ?? []).toEqual([]);
    expect((store().canvasTabs[d] ?? []).map((t) => t.id)).toEqual(['file']);
  });

  it('starts nothing when the back end still has sessions, and only once per page', async () => {
    storeSnapshot([entry('/w/a')]);
    fakeShell.answer('session_list', () => [{ id: 'live', cwd: '/w/a', status: 'running' }]);
    await restoreSessions();
    fakeShell.answer('session_list', () => []);
    await restoreSessions();
    expect(created()).toEqual([]);
  });

  it('drops the arrangement of an entry whose launch failed', async () => {
    let n = 0;
    fakeShell.answer('session_create', ({ args }) => {
      if (args.cwd === '/w/bad') throw new Error('spawn: no such folder');
      return { id: `n${++n}`, cwd: args.cwd, label: 'x', status: 'starting', agentKind: 'claude', createdAt: n };
    });
    storeSnapshot([entry('/w/bad', { pinned: true, stay: true }), entry('/w/ok', { parentIdx: 0, stay: true })], { stayOrderIdx: [0, 1] });
    await restoreSessions();
    expect(store().sessions.map((s) => s.id)).toEqual(['n1']);
    expect(store().pinnedIds).toEqual([]);
    expect(store().teamOf).toEqual({});
    expect(store().stayOrder).toEqual(['n1']);
  });
});

describe('saving', () => {
  it('leaves out a team parent that is not a top-level session and keeps the last 10 canvases', async () => {
    await restoreSessions();
    const tabs = Array.from({ length: 12 }, (_, i) => ({ id: `c${i}`, title: `t${i}`, url: `u${i}` }));
    sessionStore.setState({
      sessions: [sessionRecord('a'), sessionRecord('shell', { parentId: 'a' }), sessionRecord('b'), sessionRecord('c')],
      mainId: 'c',
      pinnedIds: ['b'],
      teamOf: { b: 'shell', c: 'a' },
      stayIds: new Set(['c', 'shell']),
      stayOrder: ['shell', 'c'],
      canvasTabs: { a: tabs },
      devPreviews: { a: { url: 'u11', canvasId: 'c11', layout: 'floating' } },
    });
    conversationIds.record('a', 'conv-a');
    saveSnapshot();
    const saved = JSON.parse(localStorage.getItem(SNAPSHOT_KEY)!);
    expect(saved.sessions.map((e: any) => e.statusId)).toEqual(['a', 'b', 'c']);
    expect(saved.sessions[1].parentIdx).toBeUndefined();
    expect(saved.sessions[2].parentIdx).toBe(0);
    expect(saved.sessions[0]).toMatchObject({ agentSessionId: 'conv-a', canvasActiveId: 'c11', canvasLayout: 'floating' });
    expect(saved.sessions[0].canvases.map((c: any) => c.id)).toEqual(tabs.slice(2).map((t) => t.id));
    expect(saved).toMatchObject({ mainCwd: '/w/c', mainIdx: 2, stayOrder: ['/w/c'], stayOrderIdx: [2] });
  });

  it('orders stay sessions by saved position, else by folder, then the other stay entries', () => {
    const entries = [entry('/a', { stay: true }), entry('/b'), entry('/b', { stay: true }), entry('/c', { stay: true })] as any[];
    expect(resolveStayIds([2, 9, 2, 0], [], entries, ['A', 'B', 'B2', 'C'])).toEqual(['B2', 'A', 'C']);
    expect(resolveStayIds([], ['/b', '/b', '/c'], entries, ['A', null, 'B2', 'C'])).toEqual(['B2', 'C', 'A']);
  });
});
