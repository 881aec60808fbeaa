import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PhoneBridgeClient } from './phoneBridge';

type Callback = (data: any) => void;

function fakeShell() {
  const callbacks = new Map<number, Callback>();
  let next = 1;
  const calls: Array<{ cmd: string; args: any }> = [];
  const answers = new Map<string, unknown>();
  return {
    calls,
    answers,
    callbacks,
    invoke: vi.fn(async (cmd: string, args: any) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return answers.get(cmd) ?? null;
    }),
    registerCallback(callback: Callback) {
      const id = next++;
      callbacks.set(id, callback);
      return id;
    },
    dropCallback(id: number) {
      callbacks.delete(id);
    },
  };
}

async function loadBackend(shell?: ReturnType<typeof fakeShell>) {
  vi.resetModules();
  (window as any).__KORVANE_SHELL__ = shell;
  // The wrappers of every subsystem, as the views import them.
  const parts = await Promise.all([
    import('./fallbacks'),
    import('./events'),
    import('./commands/sessions'),
    import('./commands/toolhost'),
    import('./commands/app'),
    import('./commands/desktop'),
    import('./commands/records'),
    import('./commands/phone'),
    import('./commands/workspace'),
    import('./commands/browser'),
  ]);
  return Object.assign({}, ...parts) as any;
}

afterEach(() => {
  delete (window as any).__KORVANE_SHELL__;
  delete (globalThis as any).__KORVANE_BRIDGE__;
});

describe('inside the desktop shell', () => {
  it('invokes by name with the keys and defaults of the page', async () => {
    const shell = fakeShell();
    const backend = await loadBackend(shell);
    expect(backend.isDesktopShell).toBe(true);
    await backend.sessionWrite('id-1', 'ls\r');
    await backend.agentuiAnswer('r1', false);
    await backend.canvasSave('/c.html');
    expect(shell.calls).toEqual([
      { cmd: 'session_write', args: { id: 'id-1', data: 'ls\r', inputOrigin: 'system' } },
      { cmd: 'agentui_answer', args: { reqId: 'r1', allow: false, message: 'ユーザーが許可しませんでした' } },
      { cmd: 'canvas_save', args: { path: '/c.html', title: null, sessionLabel: null } },
    ]);
  });

  it('maps snake_case answers and treats failures where the table says so', async () => {
    const shell = fakeShell();
    shell.answers.set('read_dir', [{ name: 'a', is_dir: true }]);
    shell.answers.set('mcp_server_name', '');
    shell.answers.set('app_channel', 'nightly');
    const backend = await loadBackend(shell);
    expect(await backend.readDir('/x')).toEqual([{ name: 'a', isDir: true }]);
    expect(await backend.mcpServerName()).toBe('korvane');
    expect(await backend.appChannel()).toBe('prod');
    await backend.appChannel();
    expect(shell.calls.filter((c) => c.cmd === 'app_channel')).toHaveLength(1);
    shell.invoke.mockRejectedValueOnce('boom');
    expect(await backend.watchList()).toEqual([]);
    shell.invoke.mockRejectedValueOnce('session not found');
    await expect(backend.sessionKill('x')).rejects.toBe('session not found');
  });

  it('hands channel bytes on in index order, as byte arrays', async () => {
    const shell = fakeShell();
    const backend = await loadBackend(shell);
    const seen: number[][] = [];
    await backend.sessionAttach('id-1', (bytes: Uint8Array) => seen.push([...bytes]));
    const { args } = shell.calls[0];
    expect(args.onOutput).toMatch(/^korvane-channel:\d+$/);
    const deliver = shell.callbacks.get(Number(args.onOutput.split(':')[1]))!;
    deliver({ index: 2, bytes: new Uint8Array([3]).buffer });
    deliver({ index: 1, bytes: [2] });
    expect(seen).toEqual([]);
    deliver({ index: 0, bytes: new Uint8Array([1]) });
    deliver({ index: 3, bytes: 'not bytes' });
    expect(seen).toEqual([[1], [2], [3], []]);
  });

  it('subscribes to the wrapped events and ends the subscription', async () => {
    const shell = fakeShell();
    const backend = await loadBackend(shell);
    const payloads: unknown[] = [];
    const stop = await backend.onSessionState((p: unknown) => payloads.push(p));
    const { handler } = shell.calls[0].args;
    expect(shell.calls[0]).toEqual({ cmd: 'plugin:event|listen', args: { event: 'session://state', handler } });
    shell.callbacks.get(handler)!({ event: 'session://state', id: handler, payload: { id: 's' } });
    stop();
    expect(payloads).toEqual([{ id: 's' }]);
    expect(shell.callbacks.has(handler)).toBe(false);
    expect(shell.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'session://state', eventId: handler } });
  });

  it("hands the window's file drags to the handler until it unsubscribes", async () => {
    const shell = fakeShell();
    (window as any).__KORVANE_SHELL__ = shell;
    const { currentWindow } = await import('./shell');
    const seen: unknown[] = [];
    const stop = await currentWindow.onDragDropEvent((e) => seen.push(e));
    const { handler } = shell.calls[0].args;
    expect(shell.calls[0]).toEqual({ cmd: 'plugin:event|listen', args: { event: 'window://drag-drop', handler } });
    const drop = { type: 'drop', paths: ['/tmp/a b.txt', '/tmp/データ'], position: { x: 200, y: 270 } };
    shell.callbacks.get(handler)!({ event: 'window://drag-drop', id: handler, payload: drop });
    stop();
    expect(seen).toEqual([drop]);
    expect(shell.callbacks.has(handler)).toBe(false);
    expect(shell.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'window://drag-drop', eventId: handler } });
  });
});

describe('outside the desktop shell', () => {
  it('gives fixed values, fails the unsupported and invokes the rest', async () => {
    const backend = await loadBackend(undefined);
    expect(backend.isDesktopShell).toBe(false);
    await expect(backend.sessionCreate({ cwd: '/', cols: 80, rows: 24 })).rejects.toThrow(
      'sessionCreate is not supported over the mobile bridge',
    );
    await expect(backend.renamePluginFile('a', 'b')).rejects.toThrow('renamePluginFile is not supported');
    await expect(backend.sessionKill('x')).resolves.toBeUndefined();
    expect(await backend.memoryOnboarded()).toBe(true);
    expect(await backend.historySessions([], 5)).toEqual([]);
    expect(await backend.visionPermissions()).toEqual({ screen_recording: true, accessibility: true });
    expect((await backend.memoryAsk('q')).is_error).toBe(true);
    expect(await backend.onSessionState(() => {})).toBeTypeOf('function');
    await expect(backend.sessionResize('x', 1, 1)).rejects.toThrow('shell object missing');
  });
});

class FakeSocket {
  static made: FakeSocket[] = [];
  sent: any[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(public url: string) {
    FakeSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  receive(message: object) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  open() {
    this.onopen?.();
    this.receive({ type: 'auth_ok' });
  }
}

describe('PhoneBridgeClient', () => {
  let waits: number[];
  let timers: Array<() => void>;
  const client = () =>
    new PhoneBridgeClient({
      config: () => ({ host: '10.0.0.2', wsPort: 8765, token: 't0k' }),
      createSocket: (url) => new FakeSocket(url) as unknown as WebSocket,
      setTimeout: (fn, ms) => {
        waits.push(ms);
        timers.push(fn);
        return 0;
      },
      setInterval: () => 1,
      clearInterval: () => {},
    });

  beforeEach(() => {
    FakeSocket.made = [];
    waits = [];
    timers = [];
  });

  it('authenticates, numbers requests from 1 and matches replies', async () => {
    const bridge = client();
    const read = bridge.request('read_file', { path: '/a' });
    const socket = FakeSocket.made[0];
    expect(socket.url).toBe('ws://10.0.0.2:8765');
    socket.open();
    await vi.waitFor(() => expect(socket.sent).toHaveLength(2));
    expect(socket.sent).toEqual([
      { type: 'auth', token: 't0k' },
      { type: 'read_file', reqId: 1, path: '/a' },
    ]);
    socket.receive({ type: 'read_file_ok', reqId: '1', contents: 'wrong id type' });
    socket.receive({ type: 'read_file_ok', reqId: 1, contents: 'text' });
    await expect(read).resolves.toBe('text');
    const write = bridge.request('write_to', { sessionId: 's', data: 'x' });
    await vi.waitFor(() => expect(socket.sent).toHaveLength(3));
    expect(socket.sent[2]).toEqual({ type: 'write_to', reqId: 2, sessionId: 's', data: 'x' });
    socket.receive({ type: 'error', reqId: 2 });
    await expect(write).rejects.toThrow('bridge error');
  });

  it('fails pending calls on close, empties list waiters and backs off 1, 2, 4 s until auth_ok', async () => {
    const bridge = client();
    const read = bridge.request('read_file', { path: '/a' });
    const list = bridge.list();
    FakeSocket.made[0].open();
    await vi.waitFor(() => expect(FakeSocket.made[0].sent).toHaveLength(3));
    FakeSocket.made[0].onclose!();
    await expect(read).rejects.toThrow('ws closed');
    await expect(list).resolves.toEqual([]);
    for (let i = 1; i <= 3; i++) {
      timers.shift()!();
      FakeSocket.made[i].onclose!();
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000]);
    timers.shift()!();
    FakeSocket.made[4].open();
    FakeSocket.made[4].onclose!();
    expect(waits.at(-1)).toBe(1000);
  });

  it('fails without configuration', async () => {
    await expect(new PhoneBridgeClient().list()).rejects.toThrow(
      'bridge config missing (window.__KORVANE_BRIDGE__)',
    );
  });
});
