import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { emptySessions, fakeShell, flush, quietTerminal, shellModule } from '../../../test/fakeShell';
import { buttonIn, closeHost, openHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { startRoot } = await import('./startup');
const { rootState } = await import('./rootState');
const { resetStateNotices } = await import('./stateEvents');
const { resetAutoTile } = await import('./follow');
const { sessionStore } = await import('../../stores/sessionStore');
const { settingsStore } = await import('../../stores/settingsStore');
const { ensureTerminal, setTerminalDeps, trackInput } = await import('../terminal/terminalRegistry');
const { conversationIds } = await import('../launcher/launch');
const { sessionRecord } = await import('../../../test/testRecords');
const { registerUnsavedEdit } = await import('../../stores/unsavedEdits');
const { PageDialogs, pendingDialogs } = await import('../common/dialogs');

let stop: () => void;
const store = () => sessionStore.getState();
const ids = () => store().sessions.map((s) => s.id);
const state = (id: string, status: string, extra: Record<string, unknown> = {}) =>
  fakeShell.emit('session://state', {
    id,
    status,
    exitCode: null,
    approvalTool: null,
    inputOrigin: 'system',
    usesCic: false,
    cicTabId: null,
    lastCicAtMs: null,
    tokens: null,
    contextPct: null,
    ...extra,
  });

beforeEach(async () => {
  vi.useFakeTimers();
  fakeShell.reset();
  localStorage.clear();
  resetStateNotices();
  resetAutoTile();
  setTerminalDeps(quietTerminal);
  settingsStore.setState({ defaultAgent: 'claude', codexFullAccess: false, followDelayMs: 2000 });
  rootState.setState({ windowFocused: true, followCountdown: null, socketConflict: null });
  sessionStore.setState(emptySessions());
  stop = startRoot();
  await flush();
});
afterEach(() => {
  stop();
  setTerminalDeps(null);
  vi.useRealTimers();
});

describe('terminal focus', () => {
  it('goes to a waiting session, but not while the user types in a field or a dialog is open', async () => {
    let focusCalls = 0;
    setTerminalDeps({
      ...quietTerminal,
      createWidget: () => {
        const made = quietTerminal.createWidget();
        made.widget.focus = () => void focusCalls++;
        return made;
      },
    });
    store().add(sessionRecord('a', { status: 'running' }));
    ensureTerminal('a');
    const field = document.body.appendChild(document.createElement('input'));
    field.focus();
    await state('a', 'awaiting-input');
    await vi.advanceTimersByTimeAsync(50);
    expect(focusCalls).toBe(0);
    expect(document.activeElement).toBe(field);
    field.remove();
    await state('a', 'running');
    await state('a', 'awaiting-input');
    await vi.advanceTimersByTimeAsync(50);
    expect(focusCalls).toBe(1);
  });
});

describe('close flow', () => {
  it('ends one session per request, focused first, and destroys the window when none is left', async () => {
    const [a, b, c] = ['a', 'b', 'c'].map((id) => sessionRecord(id));
    store().hydrate([a, b, c]);
    store().setFocused('b');
    const kills = () => fakeShell.called('session_kill').map((x) => x.id);
    await fakeShell.emit('window://close-requested', null);
    expect(kills()).toEqual(['b']);
    await fakeShell.emit('window://close-requested', null);
    await fakeShell.emit('window://close-requested', null);
    expect(kills()).toEqual(['b', 'a', 'c']);
    expect(fakeShell.called('plugin:window|destroy')).toEqual([]);
    await fakeShell.emit('window://close-requested', null);
    expect(fakeShell.called('plugin:window|destroy')).toHaveLength(1);
  });

  it('asks before ending a session or quitting while an editor holds unsaved text', async () => {
    store().hydrate([sessionRecord('a'), sessionRecord('b')]);
    await fakeShell.emit('window://quit-requested', null);
    expect(fakeShell.called('plugin:window|destroy')).toHaveLength(1);

    const stop = registerUnsavedEdit('a', { path: '/w/a/notes.md', save: async () => true, discard: () => {} });
    store().setFocused('a');
    await fakeShell.emit('window://close-requested', null);
    await fakeShell.emit('window://quit-requested', null);
    await flush();
    expect(pendingDialogs()).toHaveLength(1);
    expect(pendingDialogs()[0].message).toContain('/w/a/notes.md');
    expect(fakeShell.called('session_kill')).toEqual([]);
    expect(fakeShell.called('plugin:window|destroy')).toHaveLength(1);

    // Cancelled, the session stays; asked again and told to go on, it ends.
    const { host, root } = openHost();
    await act(async () => root.render(createElement(PageDialogs)));
    const answer = (label: string) =>
      act(async () => {
        buttonIn(host, label).click();
        await flush();
      });
    await answer('キャンセル');
    expect(fakeShell.called('session_kill')).toEqual([]);
    await act(async () => {
      await fakeShell.emit('window://close-requested', null);
      await flush();
    });
    await answer('保存');
    expect(fakeShell.called('session_kill').map((x) => x.id)).toEqual(['a']);
    closeHost(host, root);
    stop();
  });

  it("ends a session's auxiliary shell with it, so the window can close", async () => {
    store().hydrate([sessionRecord('a'), sessionRecord('sh', { parentId: 'a' })]);
    await fakeShell.emit('window://close-requested', null);
    expect(fakeShell.called('session_kill').map((x) => x.id)).toEqual(['sh', 'a']);
    await fakeShell.emit('window://close-requested', null);
    expect(fakeShell.called('plugin:window|destroy')).toHaveLength(1);
  });
});

describe('agent requests', () => {
  it('spawns with the default agent, never with Codex full access unless the setting allows it', async () => {
    store().hydrate([sessionRecord('p', { cwd: '/w/p' })]);
    settingsStore.setState({ defaultAgent: 'codex' });
    await fakeShell.emit('mcp://spawn-session', { cwd: '/w/x', label: null, agent: null, codexFullAccess: null, spawnedBy: 'p' });
    await fakeShell.emit('mcp://spawn-session', { cwd: '/w/x', agent: 'codex', codexFullAccess: true, spawnedBy: '' });
    settingsStore.setState({ codexFullAccess: true });
    await fakeShell.emit('mcp://spawn-session', { cwd: '/w/x', agent: 'codex', codexFullAccess: true });
    await fakeShell.emit('mcp://spawn-session', { cwd: '/w/x', agent: 'claude' });
    const creates = fakeShell.called('session_create').map((c) => c.args);
    expect(creates.map((c) => c.agentKind)).toEqual(['codex', 'codex', 'codex', 'claude']);
    const full = (c: any) => c.claudeArgs.includes('--dangerously-bypass-approvals-and-sandbox');
    expect(creates.map(full)).toEqual([false, false, true, false]);
    expect(creates[0].spawnedBy).toBe('p');
    expect(store().teamOf[ids()[1]]).toBe('p');
  });

  it('opens panes in the target or main session, with the layout made sound', async () => {
    await fakeShell.emit('mcp://open-markdown', { sessionId: null, path: '/w/a.md' });
    expect(store().markdownPaths).toEqual({});
    store().hydrate([sessionRecord('m'), sessionRecord('o')]);
    await fakeShell.emit('mcp://open-markdown', { path: '/w/a.md' });
    await fakeShell.emit('mcp://open-dev-preview', { sessionId: 'o', url: 'http://localhost:5173', layout: 'sidebar' });
    expect(store().markdownPaths).toEqual({ m: '/w/a.md' });
    expect(store().devPreviews.o).toEqual({ url: 'http://localhost:5173', layout: 'split-right' });
  });

  it('opens a saved canvas as a tab, and the file itself when saving fails', async () => {
    store().hydrate([sessionRecord('m', { label: 'Main' })]);
    fakeShell.answer('canvas_save', () => ({ id: 'c1', title: 'Report', file: '/h/korvane/canvases/c1.html' }));
    await fakeShell.emit('mcp://open-canvas', { path: '/w/r.html', layout: 'floating' });
    expect(fakeShell.called('canvas_save')).toEqual([{ path: '/w/r.html', title: null, sessionLabel: 'Main' }]);
    expect(store().canvasTabs.m).toEqual([{ id: 'c1', title: 'Report', url: 'asset://localhost/%2Fh%2Fkorvane%2Fcanvases%2Fc1.html' }]);
    expect(store().devPreviews.m.layout).toBe('floating');
    fakeShell.answer('canvas_save', () => {
      throw new Error('disk full');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await fakeShell.emit('mcp://open-canvas', { sessionId: 'm', path: '/w/Deck.HTML', layout: 'nope' });
    expect(store().devPreviews.m).toEqual({ url: 'asset://localhost/%2Fw%2FDeck.HTML', canvasTitle: 'Deck', layout: 'split-right' });
  });

  it('kills on request, and passes notifications on without control characters', async () => {
    store().hydrate([sessionRecord('a'), sessionRecord('b')]);
    await fakeShell.emit('mcp://kill-session', { id: 'b' });
    expect(ids()).toEqual(['a']);
    await fakeShell.emit('mcp://notify', { title: 'done\x1b[31m', body: 'line\u0007 two' });
    expect(fakeShell.called('notify_native')).toEqual([{ title: 'done[31m', body: 'line two', sound: 'Glass' }]);
  });
});

describe('state notifications', () => {
  const notices = () => fakeShell.called('notify_native').map((n) => [n.title, n.body]);

  it('tells of stopped work only while the window is in the background, at most every 30 s per session', async () => {
    store().hydrate([sessionRecord('a', { label: 'api', status: 'running' })]);
    await state('a', 'awaiting-input');
    expect(notices()).toEqual([]);
    await state('a', 'running');
    rootState.setState({ windowFocused: false });
    trackInput('a', '\x1b[A\x1b[Bfix the failing tests please\r');
    await state('a', 'awaiting-input');
    expect(notices()).toEqual([['api — 指示待ち', '「fix the fa…」の作業が終わりました！']]);
    await state('a', 'running');
    vi.advanceTimersByTime(29_000);
    await state('a', 'awaiting-approval', { inputOrigin: 'human' });
    expect(notices()).toHaveLength(1);
    await state('a', 'running');
    vi.advanceTimersByTime(1_000);
    await state('a', 'awaiting-approval', { inputOrigin: 'human' });
    expect(notices()[1]).toEqual(['api — あなたの指示の承認待ち', '「fix the fa…」の承認待ち']);
  });

  it('tells of an approval delegated by an agent even while the window has the focus', async () => {
    store().hydrate([sessionRecord('p', { label: 'lead' }), sessionRecord('c', { label: 'worker', spawnedBy: 'p' })]);
    await state('c', 'awaiting-approval', { inputOrigin: 'agent', approvalTool: 'Bash' });
    expect(notices()).toEqual([['leadへ権限移譲', 'workerが承認待ち (Bash)。親で判断するか、このセッションを開いて対応してください。']]);
  });
});

describe('input drafts', () => {
  it('takes the keys that answer an approval menu for no draft and no prompt', async () => {
    store().hydrate([sessionRecord('a', { status: 'running' })]);
    await state('a', 'awaiting-approval', { inputOrigin: 'human' });
    trackInput('a', '1');
    expect(store().drafts.a ?? '').toBe('');
    await state('a', 'running');
    await state('a', 'awaiting-approval', { inputOrigin: 'human' });
    trackInput('a', '3');
    await state('a', 'awaiting-input');
    expect(store().drafts.a ?? '').toBe('');
    trackInput('a', 'make a team\r');
    expect(store().lastInputs.a).toBe('make a team');
    trackInput('a', 'half');
    expect(store().drafts.a).toBe('half');
  });
});

describe('follow mode', () => {
  const twoWaiting = () => {
    store().hydrate([sessionRecord('m', { status: 'running' }), sessionRecord('w', { status: 'awaiting-input' })]);
    store().setMain('m');
    store().setFollowMode(true);
  };

  it('switches at once with no delay', async () => {
    settingsStore.setState({ followDelayMs: 0 });
    twoWaiting();
    trackInput('m', 'go\r');
    expect(store().mainId).toBe('w');
  });

  it('counts down, and Escape cancels it outside a terminal only', async () => {
    twoWaiting();
    trackInput('m', 'go\r');
    expect(rootState.getState().followCountdown).toMatchObject({ id: 'w', from: 'm', delay: 2000 });
    const term = document.createElement('div');
    term.className = 'xterm';
    const input = document.createElement('textarea');
    term.appendChild(input);
    document.body.appendChild(term);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(rootState.getState().followCountdown).not.toBeNull();
    vi.advanceTimersByTime(2000);
    expect(store().mainId).toBe('w');

    store().setMain('m');
    trackInput('m', 'again\r');
    expect(rootState.getState().followCountdown).not.toBeNull();
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(rootState.getState().followCountdown).toBeNull();
    vi.advanceTimersByTime(5000);
    expect(store().mainId).toBe('m');
    term.remove();
  });

  it('tiles while every session works and comes back to a waiting one', async () => {
    store().setFollowMode(true);
    store().hydrate([sessionRecord('a', { status: 'running' }), sessionRecord('b', { status: 'starting' })]);
    expect(store().viewMode).toBe('tile');
    expect(store().autoTiled).toBe(true);
    await state('b', 'awaiting-input');
    expect(store().viewMode).toBe('main');
    expect(store().mainId).toBe('b');
  });
});

describe('conversation tracker', () => {
  const row = (cwd: string, id: string, extra: Record<string, unknown> = {}) => ({
    cwd,
    agent: 'claude',
    session_id: id,
    started_at: 5_000,
    updated_ms: 9_000,
    preview: 'a message',
    label: null,
    ...extra,
  });

  it('moves a session alone in its folder to a new conversation of its own, never two in one folder', async () => {
    store().hydrate([
      sessionRecord('solo', { cwd: '/w/solo', createdAt: 1_000 }),
      sessionRecord('t1', { cwd: '/w/shared', createdAt: 1_000 }),
      sessionRecord('t2', { cwd: '/w/shared', createdAt: 1_000 }),
    ]);
    conversationIds.record('solo', 'conv-old');
    // Its own auxiliary shell in the same folder does not hold it back.
    fakeShell.answer('session_list', () => [sessionRecord('aux', { cwd: '/w/solo', parentId: 'solo' })]);
    fakeShell.answer('history_sessions', ({ cwds }) => cwds.map((cwd: string) => row(cwd, `newest-of-${cwd}`)));
    await vi.advanceTimersByTimeAsync(5000);
    await flush();
    expect(fakeShell.called('history_sessions')[0]).toEqual({ cwds: ['/w/solo', '/w/shared'], limit: 10 });
    expect(conversationIds.lookup('solo')).toBe('newest-of-/w/solo');
    // Saved at once, so a restart before the next change resumes the new conversation.
    const saved = JSON.parse(localStorage.getItem('korvane.sessionSnapshot.v1')!);
    expect(saved.sessions.find((e: { statusId: string }) => e.statusId === 'solo').agentSessionId).toBe('newest-of-/w/solo');
    expect(conversationIds.lookup('t1')).toBeUndefined();
    expect(conversationIds.lookup('t2')).toBeUndefined();
    const written = fakeShell.called('write_text_file').map((w) => w.path);
    expect(written).toContain('/w/solo/.korvane/status-solo.json');
    expect(written.some((p) => p.startsWith('/w/shared'))).toBe(false);
  });

  // Each case: the newest conversation in the folder is not the session's, and an older
  // one of its own follows (or nothing).
  it.each([
    ['the usage poller\'s run without a message', { preview: null }, 'mine'],
    ['one begun before the session', { started_at: 500 }, 'mine'],
    ['one of the other agent', { agent: 'codex' }, 'mine'],
    ['one another session has recorded', { session_id: 'claimed' }, 'mine'],
  ])('never adopts %s', async (_name, newest, expected) => {
    store().hydrate([sessionRecord('s', { cwd: '/home/u', createdAt: 1_000 })]);
    conversationIds.record('s', 'start');
    conversationIds.record('other', 'claimed');
    fakeShell.answer('history_sessions', () => [
      row('/home/u', 'foreign', { updated_ms: 9_500, ...newest }),
      row('/home/u', 'mine'),
      row('/home/u', 'start', { started_at: 1_100, updated_ms: 2_000 }),
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    await flush();
    expect(conversationIds.lookup('s')).toBe(expected);
  });

  it('stays when the current conversation is the newest of its own, and beside a hidden chat helper', async () => {
    store().hydrate([sessionRecord('s', { cwd: '/w/p', createdAt: 1_000 }), sessionRecord('q', { cwd: '/w/q', createdAt: 1_000 })]);
    conversationIds.record('s', 'current');
    fakeShell.answer('session_list', () => [sessionRecord('helper', { cwd: '/w/q', label: '__chat_helper__' })]);
    fakeShell.answer('history_sessions', () => [
      row('/w/q', 'helper-conversation'),
      row('/w/p', 'older-foreign', { started_at: 500, updated_ms: 9_900 }),
      row('/w/p', 'current'),
      row('/w/p', 'before', { updated_ms: 3_000 }),
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    await flush();
    expect(conversationIds.lookup('s')).toBe('current');
    expect(conversationIds.lookup('q')).toBeUndefined();
    expect(fakeShell.called('write_text_file').some((w) => w.path.includes('/.korvane/'))).toBe(false);
  });
});

describe('start-up', () => {
  it('makes the first top-level session main when none is, and shows a socket conflict', async () => {
    store().hydrate([sessionRecord('sh', { parentId: 'x' }), sessionRecord('a'), sessionRecord('b')]);
    expect(store().mainId).toBe('a');
    store().remove('a');
    expect(store().mainId).toBe('b');
    await fakeShell.emit('mcp://socket-info-conflict', 'another korvane owns the socket');
    expect(rootState.getState().socketConflict).toBe('another korvane owns the socket');
  });
});
