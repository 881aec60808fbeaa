import { afterEach, describe, expect, it, vi } from 'vitest';
import { FRAME_LIMITS, FrameRequestQueue, frameRequestBounds, messageSize, readFrameMessage, RefreshGate, RepeatFilter, workspaceFilePath } from './protocol';

const frame = { name: 'the frame the host made' };
const other = { name: 'another window' };
const png = 'data:image/png;base64,iVBORw0KGgo=';

describe('the host reads a frame message', () => {
  const cyclic: Record<string, unknown> = { type: 'korvane:ready' };
  cyclic.self = cyclic;
  let deep: Record<string, unknown> = { type: 'korvane:ready' };
  for (let i = 0; i < 20; i++) deep = { type: 'korvane:ready', inner: deep };

  it.each([
    ['from another window', other, { type: 'korvane:ready' }, { ok: false, reason: 'source' }],
    ['with no frame yet', null, { type: 'korvane:ready' }, { ok: false, reason: 'source' }],
    ['a bare string', frame, 'korvane:refresh', { ok: false, reason: 'shape' }],
    ['an array', frame, [{ type: 'korvane:ready' }], { ok: false, reason: 'shape' }],
    ['a type that is no string', frame, { type: 7 }, { ok: false, reason: 'shape' }],
    ['the relay form of the window', frame, { __korvaneIpc: '77\ndebug_log\n{}' }, { ok: false, reason: 'shape' }],
    ["the host's own message", frame, { type: 'korvane:messages', messages: [] }, { ok: false, reason: 'type' }],
    ["the loader's message", frame, { type: 'korvane-frame:document', html: '' }, { ok: false, reason: 'type' }],
    ['a page event', frame, { type: 'korvane:refresh-interval', pluginId: 'x', ms: 1 }, { ok: false, reason: 'type' }],
    ['a command name', frame, { type: 'plugin:window|destroy' }, { ok: false, reason: 'type' }],
    ['chat without text', frame, { type: 'korvane:chat-send' }, { ok: false, reason: 'shape' }],
    ['chat of blanks', frame, { type: 'chat-send', text: '  \n ' }, { ok: false, reason: 'empty' }],
    ['chat past the limit', frame, { type: 'korvane:chat-send', text: 'x'.repeat(FRAME_LIMITS.chatChars + 1) }, { ok: false, reason: 'size' }],
    ['a message past the byte limit', frame, { type: 'korvane:ready', pad: 'x'.repeat(FRAME_LIMITS.messageBytes / 2 + 1) }, { ok: false, reason: 'size' }],
    ['a cycle', frame, cyclic, { ok: false, reason: 'size' }],
    ['a message nested too deep', frame, deep, { ok: false, reason: 'size' }],
    ['a viewer request without pictures', frame, { type: 'korvane:open-viewer', images: [{ name: 'a' }, { src: 'javascript:alert(1)' }] }, { ok: false, reason: 'empty' }],
    ['chat', frame, { type: 'korvane:chat-send', text: '  グラフにして ' }, { ok: true, request: { kind: 'chat-send', text: 'グラフにして' } }],
    ['chat under an alias', frame, { type: 'user-message', text: 'a' }, { ok: true, request: { kind: 'chat-send', text: 'a' } }],
    ['ready', frame, { type: 'ready' }, { ok: true, request: { kind: 'ready' } }],
    ['refresh', frame, { type: 'korvane:refresh' }, { ok: true, request: { kind: 'refresh' } }],
    ['focus', frame, { type: 'korvane:focus' }, { ok: true, request: { kind: 'focus' } }],
    ['blur', frame, { type: 'korvane:blur' }, { ok: true, request: { kind: 'blur' } }],
    [
      "a key for the window's shortcuts, its flags strictly booleans",
      frame,
      { type: 'korvane:key', key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true, altKey: 'yes', extra: 1 },
      { ok: true, request: { kind: 'key', key: { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true, altKey: false, metaKey: false } } },
    ],
    ['a key without its code', frame, { type: 'korvane:key', key: 'K' }, { ok: false, reason: 'shape' }],
    [
      'viewer pictures, unnamed ones numbered, others dropped',
      frame,
      { type: 'korvane:view', images: [{ src: png }, { name: 'none' }, { name: 'b', url: 'asset://localhost/%2Fh%2Fb.png' }, { name: 'c', src: 'http://x/c.png' }] },
      { ok: true, request: { kind: 'open-viewer', items: [{ name: '画像 1', src: png }, { name: 'b', src: 'asset://localhost/%2Fh%2Fb.png' }] } },
    ],
    ['files before images', frame, { type: 'open-viewer', files: [{ name: 'f', dataUrl: png }], images: [{ name: 'i', src: png }] }, { ok: true, request: { kind: 'open-viewer', items: [{ name: 'f', src: png }] } }],
  ])('%s', (_what, source, data, verdict) => {
    expect(readFrameMessage(source, frame, data)).toEqual(verdict);
  });

  it('counts a message by what it holds, not by how it is shaped', () => {
    expect(messageSize({ a: 'xx' })).toBe(16 + 2 + 2 * 2 + 8);
    const wide = Object.fromEntries(Array.from({ length: 1000 }, (_, i) => [`k${i}`, null]));
    expect(messageSize(wide)).toBeGreaterThan(8000);
    expect(messageSize({ buf: new Uint8Array(1000) })).toBeGreaterThan(1000);
  });
});

describe('a page sending one request twice', () => {
  it('sends it once within 2.5 s, and again after', () => {
    const filter = new RepeatFilter();
    expect(filter.accept('a', 1000)).toBe(true);
    expect(filter.accept('a', 1100)).toBe(false);
    expect(filter.accept('b', 1200)).toBe(true);
    expect(filter.accept('b', 1200 + 2500)).toBe(true);
    expect(filter.accept('b', 1200 + 2500 + 3000)).toBe(true);
  });
});

describe('a page flooding its agent with requests', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('types one refresh at a time and none within the gap after the last, logging what it drops', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const gate = new RefreshGate();
    const gap = frameRequestBounds.refreshGapMs;
    expect(gate.accept(1000)).toBe(true);
    expect(Array.from({ length: 299 }, () => gate.accept(1001)).filter(Boolean)).toEqual([]);
    gate.settle();
    expect(gate.accept(1000 + gap - 1)).toBe(false);
    expect(gate.accept(1000 + gap)).toBe(true);
    expect(gate.accept(1000 + 3 * gap)).toBe(false);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('refresh request dropped'));
  });

  it('hands chat requests on one at a time, keeps a few waiting and drops the rest with a log line', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const queue = new FrameRequestQueue();
    const started: number[] = [];
    const finish: Array<() => void> = [];
    const task = (n: number) => () => {
      started.push(n);
      return new Promise<void>((r) => finish.push(r));
    };
    const accepted = Array.from({ length: 300 }, (_, n) => queue.push(task(n)));
    expect(accepted.filter(Boolean)).toHaveLength(1 + frameRequestBounds.chatQueueCap);
    expect(warn).toHaveBeenCalledTimes(300 - 1 - frameRequestBounds.chatQueueCap);
    expect(started).toEqual([0]);
    finish[0]();
    await vi.advanceTimersByTimeAsync(frameRequestBounds.chatGapMs - 1);
    expect(started).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toEqual([0, 1]);
    finish[1]();
    finish.length = 0;
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(frameRequestBounds.chatGapMs);
      finish.splice(0).forEach((f) => f());
    }
    expect(started).toEqual([0, 1, 2, 3]);
    await vi.advanceTimersByTimeAsync(frameRequestBounds.chatGapMs);
    expect(queue.push(task(9))).toBe(true);
    expect(started).toEqual([0, 1, 2, 3, 9]);
  });

  it('takes only a few requests a minute from a page that sends them steadily, slower than the queue drains', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const queue = new FrameRequestQueue();
    let handedOn = 0;
    const task = async () => void handedOn++;
    for (let sent = 0; sent < 40; sent++) {
      queue.push(task);
      await vi.advanceTimersByTimeAsync(1100);
    }
    expect(handedOn).toBe(frameRequestBounds.chatRatePerWindow);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('requests were taken in the last minute'));
    await vi.advanceTimersByTimeAsync(frameRequestBounds.chatRateWindowMs);
    expect(queue.push(task)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(handedOn).toBe(frameRequestBounds.chatRatePerWindow + 1);
  });
});

describe('a file named by a page or pages.json', () => {
  it.each([
    ['artifact.html', '/h/korvane/plugins/p/artifact.html'],
    ['notes/n1.md', '/h/korvane/plugins/p/notes/n1.md'],
    ['media/tab/001_a.png', '/h/korvane/plugins/p/media/tab/001_a.png'],
    ['../outside.html', null],
    ['notes/../../x', null],
    ['./artifact.html', null],
    ['/etc/passwd', null],
    ['notes//n1.md', null],
    ['.env', null],
    ['notes/.secret', null],
    ['a\\..\\b', null],
    ['C:x', null],
    ['a\0b', null],
    ['', null],
  ])('%j is %j', (file, path) => {
    expect(workspaceFilePath('/h/korvane/plugins/p/', file)).toBe(path);
  });

  it('is refused for a name that is no text', () => {
    expect(workspaceFilePath('/h/korvane/plugins/p', 42)).toBeNull();
    expect(workspaceFilePath('', 'a.html')).toBeNull();
  });
});
