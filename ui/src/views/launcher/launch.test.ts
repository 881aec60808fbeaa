import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const calls: Array<{ cmd: string; args: any }> = [];
let createAnswer: (args: any) => any = (args) => ({ id: `s${calls.length}`, label: 'L', cwd: args.cwd, status: 'starting', agentKind: args.agentKind });

vi.mock('../../bridge/commands/sessions', () => ({
  sessionCreate: vi.fn(async (args: any) => {
    calls.push({ cmd: 'session_create', args });
    return createAnswer(args);
  }),
  sessionWrite: vi.fn(async (id: string, data: string, origin?: string) => {
    calls.push({ cmd: 'session_write', args: { id, data, origin } });
  }),
  sessionKill: vi.fn(async (id: string) => {
    calls.push({ cmd: 'session_kill', args: { id } });
  }),
  sessionAttach: vi.fn(async () => {}),
  sessionResize: vi.fn(async () => {}),
}));
vi.mock('../../bridge/events', () => ({ onSessionState: vi.fn(async () => () => {}) }));
vi.mock('../../bridge/commands/workspace', () => ({
  readTextFile: vi.fn(async () => {
    throw new Error('No such file');
  }),
  writeTextFile: vi.fn(async (path: string) => {
    calls.push({ cmd: 'write_text_file', args: { path } });
  }),
  createDir: vi.fn(async () => {}),
  pluginWorkspacePath: vi.fn(async (id: string) => `/h/korvane/plugins/${id}`),
}));
vi.mock('../../bridge/shell', () => ({
  internals: () => undefined,
  homeDir: vi.fn(async () => '/h'),
  openDialog: vi.fn(async () => null),
  invoke: vi.fn(async () => null),
  writeClipboardText: vi.fn(async () => {}),
}));

const { launchOptionsForSpawn, launchSession, typeInitialPrompt, restartSession, closeSession, timing, conversationIds, moveFocusInGrid, groupIntoTeam } =
  await import('./launch');
const { sessionStore } = await import('../../stores/sessionStore');
const { settingsStore } = await import('../../stores/settingsStore');

const creates = () => calls.filter((c) => c.cmd === 'session_create').map((c) => c.args);

beforeEach(() => {
  calls.length = 0;
  localStorage.clear();
  sessionStore.setState({ sessions: [], mainId: null, focusedId: null, pinnedIds: [], teamOf: {}, groupSelection: new Set() });
});
afterEach(() => vi.useRealTimers());

describe('launchSession', () => {
  it('starts claude with a fresh conversation id that is recorded', async () => {
    const info = await launchSession({ cwd: '/w', agentKind: 'claude' });
    const [args] = creates();
    expect(args).toMatchObject({ cwd: '/w', cols: 120, rows: 32, agentKind: 'claude' });
    expect(args.claudeArgs[0]).toBe('--session-id');
    expect(conversationIds.lookup(info!.id)).toBe(args.claudeArgs[1]);
    expect(sessionStore.getState().mainId).toBe(info!.id);
  });

  it('runs a plugin session as claude with bypassed permissions', async () => {
    await launchSession({ plugin: 'notes', agentKind: 'codex' });
    expect(creates()[0]).toMatchObject({ cwd: '/h/korvane/plugins/notes', agentKind: 'claude' });
    expect(creates()[0].claudeArgs.slice(0, 2)).toEqual(['--permission-mode', 'bypassPermissions']);
  });

  it("writes the plugin's instructions before its session starts, labelled by the plugin; a restart in its folder keeps the label and types nothing", async () => {
    vi.useFakeTimers();
    await launchSession({ plugin: 'sp-korvane' });
    expect(calls.map((c) => c.cmd).slice(0, 2)).toEqual(['write_text_file', 'session_create']);
    expect(calls[0].args.path).toBe('/h/korvane/plugins/sp-korvane/CLAUDE.md');
    expect(creates()[0].label).toBe('sp-korvane');
    calls.length = 0;
    await launchSession({ cwd: '/h/korvane/plugins/sp-korvane', label: 'mine', claudeArgs: ['--continue'] });
    expect(calls[0].args.path).toBe('/h/korvane/plugins/sp-korvane/CLAUDE.md');
    expect(creates()[0].label).toBe('mine');
    const [first, second] = sessionStore.getState().sessions;
    sessionStore.setState({ sessions: [first, second].map((r) => ({ ...r, status: 'awaiting-input' as const })) });
    await vi.advanceTimersByTimeAsync(2000);
    const typed = calls.filter((c) => c.cmd === 'session_write');
    expect(typed.map((c) => c.args.id)).toEqual(typed.map(() => first.id));
    expect(typed.map((c) => c.args.data).join('')).toMatch(/^スマホ de Korvane のセットアップ状況を診断し/);
  });

  it('writes the codex instruction file before a codex launch', async () => {
    await launchSession({ cwd: '/w', agentKind: 'codex' });
    expect(calls.map((c) => c.cmd).slice(0, 2)).toEqual(['write_text_file', 'session_create']);
    expect(calls[0].args.path).toBe('/h/.codex/AGENTS.md');
  });

  it('shows the failure and leaves no trace', async () => {
    const { pendingDialogs } = await import('../common/dialogs');
    createAnswer = () => {
      throw new Error('spawn: no claude');
    };
    try {
      expect(await launchSession({ cwd: '/w' })).toBeUndefined();
      expect(pendingDialogs()).toContainEqual({ kind: 'alert', message: 'セッション起動に失敗しました\n\nspawn: no claude' });
      expect(sessionStore.getState().sessions).toEqual([]);
    } finally {
      createAnswer = (args) => ({ id: `s${calls.length}`, label: 'L', cwd: args.cwd, status: 'starting', agentKind: args.agentKind });
    }
  });

  it('ends when the folder dialog is cancelled', async () => {
    expect(await launchSession({})).toBeUndefined();
    expect(creates()).toEqual([]);
  });
});

describe('typing the first prompt', () => {
  it('waits for input, then writes 60-character pieces and a return', async () => {
    vi.useFakeTimers();
    await launchSession({ cwd: '/w' });
    const id = sessionStore.getState().mainId!;
    const typing = typeInitialPrompt(id, 'x'.repeat(150));
    sessionStore.getState().setStatus(id, 'awaiting-input', null);
    await vi.runAllTimersAsync();
    await typing;
    const writes = calls.filter((c) => c.cmd === 'session_write').map((c) => c.args);
    expect(writes.map((w) => w.data.length)).toEqual([60, 60, 30, 1]);
    expect(writes.at(-1)).toEqual({ id, data: '\r', origin: undefined });
  });

  it('types nothing when the agent never waits for input', async () => {
    vi.useFakeTimers();
    const typing = typeInitialPrompt('ghost', 'hello');
    await vi.advanceTimersByTimeAsync(timing.promptWaitMs + 1000);
    await typing;
    expect(calls.filter((c) => c.cmd === 'session_write')).toEqual([]);
  });
});

describe('session actions', () => {
  it('restarts with the same conversation and keeps main', async () => {
    const first = await launchSession({ cwd: '/w', label: 'L' });
    const conversation = conversationIds.lookup(first!.id);
    const next = await restartSession(first!.id);
    expect(calls.some((c) => c.cmd === 'session_kill' && c.args.id === first!.id)).toBe(true);
    expect(creates()[1].claudeArgs).toEqual(['--resume', conversation]);
    expect(sessionStore.getState().mainId).toBe(next!.id);
    expect(sessionStore.getState().sessions.map((s) => s.id)).toEqual([next!.id]);
  });

  it('restarts a session whose conversation is not known on a new one of its own, never the folder\'s newest', async () => {
    const first = await launchSession({ cwd: '/w', claudeArgs: ['--continue'] });
    expect(conversationIds.lookup(first!.id)).toBeUndefined();
    const next = await restartSession(first!.id);
    const args = creates()[1].claudeArgs;
    expect(args).not.toContain('--continue');
    expect(args[0]).toBe('--session-id');
    expect(conversationIds.lookup(next!.id)).toBe(args[1]);
  });

  it('closes a session and forgets its conversation', async () => {
    const info = await launchSession({ cwd: '/w' });
    await closeSession(info!.id);
    expect(conversationIds.lookup(info!.id)).toBeUndefined();
    expect(sessionStore.getState().sessions).toEqual([]);
  });

  it('moves focus in the grid and stops at an empty cell', async () => {
    for (let i = 0; i < 5; i++) await launchSession({ cwd: `/w${i}` });
    const ids = sessionStore.getState().sessions.map((s) => s.id);
    sessionStore.getState().setFocused(ids[2]);
    moveFocusInGrid('down');
    expect(sessionStore.getState().focusedId).toBe(ids[2]);
    moveFocusInGrid('left');
    expect(sessionStore.getState().focusedId).toBe(ids[1]);
  });

  it('ends grouping without a launch when every selected session has exited', async () => {
    const info = await launchSession({ cwd: '/w' });
    sessionStore.getState().setStatus(info!.id, 'exited', 0);
    sessionStore.getState().startGrouping();
    sessionStore.getState().toggleGroupSelect(info!.id);
    await groupIntoTeam('claude');
    expect(creates()).toHaveLength(1);
    expect(sessionStore.getState().grouping).toBe(false);
  });
});

describe('spawn requests', () => {
  it.each([
    [true, true, true],
    [true, false, false],
    [null, true, false],
    [false, true, false],
  ])('asked %s with the setting %s gives full access %s', (asked, setting, expected) => {
    settingsStore.setState({ codexFullAccess: setting });
    const opts = launchOptionsForSpawn({ cwd: '/w', agent: 'codex', label: null, codexFullAccess: asked, spawnedBy: 'p' });
    expect(opts).toEqual({ cwd: '/w', agentKind: 'codex', codexFullAccess: expected, spawnedBy: 'p' });
  });
});
