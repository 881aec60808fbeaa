import { beforeEach, describe, expect, it } from 'vitest';
import { buildAgentArgs, gridNeighbour, pluginIdOfPath, resumeModeOf, slicePrompt } from './launchArgs';
import { ConversationIds, CONVERSATION_IDS_KEY, CwdHistory, sessionHistory } from './histories';

beforeEach(() => localStorage.clear());

describe('agent arguments', () => {
  it.each([
    ['claude', ['--resume', '--verbose'], { mode: 'continue' }],
    ['claude', ['-r', 'abc'], { mode: 'resume', id: 'abc' }],
    ['claude', ['--session-id', 'x', '-c'], { mode: 'resume', id: 'x' }],
    ['claude', ['--verbose'], { mode: 'none' }],
    ['codex', ['resume'], { mode: 'continue' }],
    ['codex', ['resume', 'id1'], { mode: 'resume', id: 'id1' }],
    ['codex', ['resume', '--', 'id1'], { mode: 'resume', id: 'id1' }],
    ['codex', ['--resume', 'id1'], { mode: 'none' }],
  ] as const)('%s %j is %j', (kind, args, mode) => {
    expect(resumeModeOf(kind, args)).toEqual(mode);
  });

  it('gives claude a fresh conversation id unless it resumes or continues', () => {
    expect(buildAgentArgs({ kind: 'claude', plugin: false, fullAccess: false, claudeArgs: [], uuid: () => 'u1' })).toEqual({
      args: ['--session-id', 'u1'],
      conversationId: 'u1',
    });
    expect(buildAgentArgs({ kind: 'claude', plugin: false, fullAccess: false, claudeArgs: ['--resume', '--verbose'] })).toEqual({
      args: ['--resume', '--verbose'],
      conversationId: null,
    });
    expect(buildAgentArgs({ kind: 'claude', plugin: true, fullAccess: true, claudeArgs: [], uuid: () => 'u2' }).args).toEqual([
      '--permission-mode',
      'bypassPermissions',
      '--session-id',
      'u2',
    ]);
    expect(buildAgentArgs({ kind: 'codex', plugin: false, fullAccess: true, claudeArgs: [] }).args).toEqual([
      '--dangerously-bypass-approvals-and-sandbox',
    ]);
  });

  it('slices a prompt by whole characters', () => {
    expect(slicePrompt('x'.repeat(150)).map((p) => p.length)).toEqual([60, 60, 30]);
    const pieces = slicePrompt('a'.repeat(59) + '😀b');
    expect(pieces).toEqual(['a'.repeat(59) + '😀', 'b']);
  });

  it('finds plugin workspaces and grid neighbours', () => {
    expect(pluginIdOfPath('/h/korvane/plugins/notes/')).toBe('notes');
    expect(pluginIdOfPath('/h/korvane/plugins')).toBe(null);
    expect(gridNeighbour(5, 2, 'down')).toBe(null);
    expect(gridNeighbour(5, 1, 'down')).toBe(4);
    expect(gridNeighbour(5, 0, 'left')).toBe(null);
  });
});

describe('histories', () => {
  it('keeps the last 300 conversation ids, refreshed on record', () => {
    const ids = new ConversationIds();
    for (let i = 0; i < 301; i++) ids.record(`s${i}`, `c${i}`);
    expect(ids.lookup('s0')).toBeUndefined();
    ids.record('s1', 'again');
    const stored = Object.keys(JSON.parse(localStorage.getItem(CONVERSATION_IDS_KEY)!));
    expect(stored).toHaveLength(300);
    expect(stored.at(-1)).toBe('s1');
    ids.record('', 'x');
    expect(ids.all().has('x')).toBe(false);
  });

  it('keeps 20 folders newest first and counts uses', () => {
    const h = new CwdHistory();
    let told = 0;
    h.subscribe(() => told++);
    for (let i = 0; i < 21; i++) h.add(`/p/f${i}`, undefined, 1000 + i);
    h.add('/p/f20/', undefined, 5000);
    h.add('/p/f20/', 'named', 6000);
    const list = h.list();
    expect(list).toHaveLength(20);
    expect(list[0]).toEqual({ cwd: '/p/f20/', label: 'named', lastUsedAt: 6000, count: 2 });
    expect(list.some((e) => e.cwd === '/p/f0')).toBe(false);
    expect(told).toBe(23);
  });

  it('groups the session history by folder', () => {
    sessionHistory.add({ id: '1', cwd: '/a', label: 'old', agent: 'claude', startedAt: 1 });
    sessionHistory.add({ id: '2', cwd: '/b', label: 'b', agent: 'claude', startedAt: 2 });
    sessionHistory.add({ id: '3', cwd: '/a', label: 'new', agent: 'codex', startedAt: 3 });
    sessionHistory.add({ id: '1', cwd: '/a', label: 'old', agent: 'claude', startedAt: 1 });
    const groups = sessionHistory.groupByFolder(sessionHistory.list());
    expect(groups.map((g) => [g.cwd, g.label, g.entries.length])).toEqual([
      ['/a', 'new', 2],
      ['/b', 'b', 1],
    ]);
  });
});
