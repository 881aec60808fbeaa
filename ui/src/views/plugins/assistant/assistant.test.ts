import { beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, string>();
const calls: Array<{ cmd: string; args: any }> = [];
let sessions: Array<{ id: string; status: string }> = [];
let created = 0;
const stateListeners = new Set<(e: { id: string; status: string }) => void>();

vi.mock('../../../bridge/commands/workspace', () => ({
  readTextFile: vi.fn(async (path: string) => {
    if (!files.has(path)) throw new Error('No such file');
    return files.get(path)!;
  }),
  writeTextFile: vi.fn(async (path: string, text: string) => {
    files.set(path, text);
  }),
}));
vi.mock('../../../bridge/commands/sessions', () => ({
  sessionCreate: vi.fn(async (args: any) => {
    calls.push({ cmd: 'session_create', args });
    const id = `helper${++created}`;
    sessions.push({ id, status: 'starting' });
    // The helper comes up at once, before anyone could start listening afterwards.
    for (const l of stateListeners) l({ id, status: 'awaiting-input' });
    return { id, label: args.label, cwd: args.cwd, status: 'starting' };
  }),
  sessionList: vi.fn(async () => sessions),
  sessionKill: vi.fn(async (id: string) => {
    calls.push({ cmd: 'session_kill', args: { id } });
    sessions = sessions.filter((s) => s.id !== id);
  }),
  sessionWrite: vi.fn(async (id: string, data: string) => {
    calls.push({ cmd: 'session_write', args: { id, data } });
  }),
}));
vi.mock('../../../bridge/events', () => ({
  onSessionState: vi.fn(async (cb: (e: any) => void) => {
    stateListeners.add(cb);
    return () => stateListeners.delete(cb);
  }),
}));

const { askAboutItem, recordLocalAnswer, restoreArchivedThread, sendToAssistant, startNewThread } = await import('./assistant');
const { endChatHelpers, endOrphanedHelpers, resetChatHelpers } = await import('./helperPool');
const { archiveCurrent, emptyIndex, prefillDraft, requestPrompt, shortTitle } = await import('./threads');
const { promptTiming } = await import('../typePrompt');

const W = '/h/korvane/plugins/clickup';
const plugin = { id: 'p1', cwd: `${W}/` };
const json = (name: string) => JSON.parse(files.get(`${W}/${name}`) ?? 'null');
const typedInto = (id: string) =>
  calls
    .filter((c) => c.cmd === 'session_write' && c.args.id === id)
    .map((c) => c.args.data)
    .join('');

beforeEach(() => {
  files.clear();
  calls.length = 0;
  sessions = [];
  created = 0;
  resetChatHelpers();
  Object.assign(promptTiming, { startDelayMs: 0, sliceGapMs: 0, returnDelayMs: 0 });
});

describe('thread rules', () => {
  it.each([
    ['  買い物   リスト\nを  まとめて  ', '買い物 リスト を まとめて'],
    ['abcdefghijklmnopqrstuvwxyz0123', 'abcdefghijklmnopqrstuvwxyz…'],
    ['abcdefghijklmnopqrstuvwxyz', 'abcdefghijklmnopqrstuvwxyz'],
  ])('titles %j as %j', (text, title) => expect(shortTitle(text)).toBe(title));

  it('archives an untitled thread whose first message is empty as チャット', () => {
    const now = new Date('2024-01-01T00:00:00Z');
    const index = archiveCurrent(emptyIndex(), [{ role: 'user', text: '  ', at: '' }], now);
    expect(index.archive[0]).toMatchObject({ title: 'チャット', at: now.toISOString(), link: null });
    expect(index.archive[0].id).toMatch(/^t\d+_1$/);
    expect(archiveCurrent(emptyIndex(), [], now).archive).toEqual([]);
  });

  it('keeps line breaks of a request but no other control character', () => {
    expect(requestPrompt('a\r\nb\x1b[2J\rc\td').split('\n').slice(0, 4)).toEqual(['ユーザーからの依頼です:', '「a', 'b [2J', 'c\td」']);
  });

  it('quotes a prefill line by line and leaves an empty line to write on', () => {
    expect(prefillDraft('a\nb')).toBe('> a\n> b\n\n');
  });
});

describe('assistant', () => {
  it('records the request, titles the thread and types the prompt into its helper', async () => {
    await sendToAssistant(plugin, '  今週の   タスクを\n並べて  '.trim());
    await vi.waitFor(() => expect(typedInto('helper1').endsWith('\r')).toBe(true));
    expect(json('assistant.json')).toMatchObject([{ role: 'user', text: '今週の   タスクを\n並べて' }]);
    expect(json('threads.json')).toEqual({ active: { title: '今週の タスクを 並べて', link: null }, archive: [] });
    expect(files.get(`${W}/memory.md`)).toMatch(/- \d{4}-\d\d-\d\d \d\d:\d\d 🗨 依頼: 今週の/);
    expect(calls.filter((c) => c.cmd === 'session_create').map((c) => c.args)).toEqual([
      {
        cwd: plugin.cwd,
        cols: 100,
        rows: 24,
        label: '__chat_helper__',
        agentKind: 'claude',
        claudeArgs: ['--permission-mode', 'bypassPermissions', '--model', 'opus'],
      },
    ]);
    const typed = typedInto('helper1');
    expect(typed.startsWith('ユーザーからの依頼です:\n「今週の   タスクを\n並べて」\n')).toBe(true);
    expect(typed).toContain('./assistant.json');
    expect(typed.endsWith('\r')).toBe(true);
  });

  it.each([
    ['threads.json', 'not json'],
    ['assistant.json', '[{"role":"user","text":"half'],
  ])('leaves a %s that does not parse as it is and sends nothing', async (file, text) => {
    files.set(`${W}/${file}`, text);
    const before = new Map(files);
    await expect(sendToAssistant(plugin, 'hello')).rejects.toThrow(file);
    await expect(startNewThread(W)).rejects.toThrow(file);
    expect(files).toEqual(before);
    expect(calls.filter((c) => c.cmd === 'session_create')).toEqual([]);
  });

  it('starts one helper for two quick requests and gives it both', async () => {
    await Promise.all([sendToAssistant(plugin, 'first'), sendToAssistant(plugin, 'second')]);
    await vi.waitFor(() => expect(typedInto('helper1')).toContain('「second」'));
    expect(typedInto('helper1')).toContain('「first」');
    expect(calls.filter((c) => c.cmd === 'session_create')).toHaveLength(1);
  });

  it('ends the helper with its plugin session and replaces a dead one', async () => {
    await sendToAssistant(plugin, 'one');
    sessions[0].status = 'exited';
    await sendToAssistant(plugin, 'two');
    await vi.waitFor(() => expect(typedInto('helper2')).toContain('「two」'));
    await endChatHelpers('p1');
    await endChatHelpers('p10');
    expect(calls.filter((c) => c.cmd === 'session_kill').map((c) => c.args.id)).toEqual(['helper2']);
  });

  it('ends the helpers that a page before this one left running, and keeps its own', async () => {
    await sendToAssistant(plugin, 'one');
    await endOrphanedHelpers([
      { id: 'helper1', label: '__chat_helper__' },
      { id: 'old', label: '__chat_helper__' },
      { id: 'p1', label: 'clickup' },
    ]);
    expect(calls.filter((c) => c.cmd === 'session_kill').map((c) => c.args.id)).toEqual(['old']);
  });

  it('gives each item its own thread and keeps asking about one item in one', async () => {
    const opened = vi.fn();
    window.addEventListener('korvane:open-assistant', opened);
    const a = { itemId: 'A', label: 'task A' };
    const b = { itemId: 'B', label: 'task B', listName: 'L' };
    await askAboutItem(plugin, 'about A', a);
    await askAboutItem(plugin, 'more on A', a);
    expect(json('assistant.json').map((m: any) => m.text)).toEqual(['about A', 'more on A']);
    await askAboutItem(plugin, 'about B', b);
    const index = json('threads.json');
    expect(index.active).toEqual({ title: 'about B', link: b });
    expect(index.archive.map((t: any) => [t.title, t.link, t.messages.length])).toEqual([['about A', a, 2]]);
    expect(json('assistant.json').map((m: any) => m.text)).toEqual(['about B']);
    expect(opened).toHaveBeenCalledTimes(3);
    window.removeEventListener('korvane:open-assistant', opened);
  });

  it('records a prepared answer without the agent', async () => {
    const link = { itemId: 'X', label: 'task X' };
    await recordLocalAnswer(plugin, 'いつまで？', '金曜です', link);
    const [q, a] = json('assistant.json');
    expect([q.role, q.text, a.role, a.text]).toEqual(['user', 'いつまで？', 'assistant', '金曜です']);
    expect(q.at).toBe(a.at);
    expect(json('threads.json').active).toEqual({ title: 'いつまで？', link });
    expect(files.get(`${W}/memory.md`)).toContain('🗨 task X: いつまで？');
    expect(calls.some((c) => c.cmd === 'session_create')).toBe(false);
  });

  it('restores an archived thread, archiving the current one; an unknown id writes nothing', async () => {
    await sendToAssistant(plugin, 'old thread');
    await startNewThread(W);
    expect(files.get(`${W}/assistant.json`)).toBe('[]\n');
    await sendToAssistant(plugin, 'new thread');
    const [old] = json('threads.json').archive;
    expect(await restoreArchivedThread(W, 'missing')).toBe(false);
    expect(await restoreArchivedThread(W, old.id)).toBe(true);
    const index = json('threads.json');
    expect(index.active.title).toBe('old thread');
    expect(index.archive.map((t: any) => t.title)).toEqual(['new thread']);
    expect(json('assistant.json').map((m: any) => m.text)).toEqual(['old thread']);
  });
});
