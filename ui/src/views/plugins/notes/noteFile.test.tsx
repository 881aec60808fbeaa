import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, string>();
const writes: string[] = [];
const dirs: string[] = [];

vi.mock('../../../bridge/commands/workspace', () => ({
  readTextFile: vi.fn(async (path: string) => {
    if (!files.has(path)) throw new Error('open: No such file or directory (os error 2)');
    return files.get(path)!;
  }),
  writeTextFile: vi.fn(async (path: string, text: string) => {
    const parent = path.slice(0, path.lastIndexOf('/'));
    if (!dirs.includes(parent)) throw new Error('create tmp: No such file or directory (os error 2)');
    files.set(path, text);
    writes.push(path);
  }),
  createDir: vi.fn(async (path: string) => void dirs.push(path)),
}));

const { useNoteText, addToHistory } = await import('./noteFile');

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

const W = '/h/korvane/plugins/notes';
let api: ReturnType<typeof useNoteText>;
function Probe({ file }: { file: string }) {
  api = useNoteText(W, file, 'n1', 600);
  return null;
}

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  files.clear();
  writes.length = 0;
  dirs.length = 0;
  dirs.push(W, `${W}/notes`);
  host = document.createElement('div');
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

const history = () => (files.get(`${W}/.history/n1.jsonl`) ?? '').split('\n').filter(Boolean).map((l) => JSON.parse(l).md);

describe('note saving', () => {
  it('writes once per pause in typing, then records the version', async () => {
    files.set(`${W}/notes/n1.md`, 'start');
    vi.useFakeTimers();
    await act(async () => root.render(<Probe file="notes/n1.md" />));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(api.text).toBe('start');
    for (const t of ['a', 'ab', 'abc']) {
      act(() => api.change(t));
      await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
    }
    expect(writes).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(files.get(`${W}/notes/n1.md`)).toBe('abc');
    // The history folder did not exist: it is made on the first save.
    expect(dirs).toContain(`${W}/.history`);
    expect(history()).toEqual(['abc']);
  });

  it('carries out a pending save after the tab has closed', async () => {
    vi.useFakeTimers();
    await act(async () => root.render(<Probe file="notes/n1.md" />));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(api.text).toBe('');
    act(() => api.change('last words'));
    act(() => root.unmount());
    root = createRoot(host);
    await vi.advanceTimersByTimeAsync(600);
    expect(files.get(`${W}/notes/n1.md`)).toBe('last words');
  });

  it('leaves a history that exists but cannot be read as it is', async () => {
    const { readTextFile } = await import('../../../bridge/commands/workspace');
    vi.mocked(readTextFile).mockRejectedValueOnce(new Error('read: stream did not contain valid UTF-8'));
    await expect(addToHistory(W, 'n1', 'x')).rejects.toThrow('UTF-8');
    expect(writes).toEqual([]);
    // An id that would name another place keeps no history.
    await addToHistory(W, '../x', 'x');
    expect(writes).toEqual([]);
  });

  it('opens a note that exists but cannot be read with its error, and never saves over it', async () => {
    const { readTextFile } = await import('../../../bridge/commands/workspace');
    vi.mocked(readTextFile).mockRejectedValueOnce(new Error('read: stream did not contain valid UTF-8'));
    files.set(`${W}/notes/n1.md`, 'Shift-JIS text');
    vi.useFakeTimers();
    await act(async () => root.render(<Probe file="notes/n1.md" />));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect([api.text, api.error]).toEqual([undefined, 'read: stream did not contain valid UTF-8']);
    act(() => api.change('typed'));
    await act(async () => api.replaceNow('a restored version'));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(writes).toEqual([]);
    expect(files.get(`${W}/notes/n1.md`)).toBe('Shift-JIS text');
  });
});

