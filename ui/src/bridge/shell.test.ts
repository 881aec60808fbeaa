import { afterEach, describe, expect, it, vi } from 'vitest';

type Callback = (data: any) => void;

function fakeShell() {
  const callbacks = new Map<number, Callback>();
  let next = 1;
  const calls: Array<{ cmd: string; args: any }> = [];
  let releaseListen: () => void = () => {};
  const listening = new Promise<void>((resolve) => (releaseListen = resolve));
  return {
    calls,
    callbacks,
    releaseListen: () => releaseListen(),
    invoke: vi.fn(async (cmd: string, args: any) => {
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') await listening;
      return null;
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

async function loadShell(shell: ReturnType<typeof fakeShell>) {
  vi.resetModules();
  (window as any).__KORVANE_SHELL__ = shell;
  return import('./shell');
}

afterEach(() => {
  delete (window as any).__KORVANE_SHELL__;
});

describe('window focus', () => {
  it("follows the window's focus events, not the page's blur", async () => {
    const shell = fakeShell();
    const { currentWindow } = await loadShell(shell);
    const seen: boolean[] = [];
    const stop = currentWindow.onFocusChanged((focused) => seen.push(focused));
    shell.releaseListen();
    await new Promise((resolve) => setTimeout(resolve));
    expect(shell.callbacks.size).toBe(1);
    expect(shell.calls[0]).toMatchObject({ cmd: 'plugin:event|listen', args: { event: 'window://focus-changed' } });
    const [deliver] = shell.callbacks.values();
    deliver({ event: 'window://focus-changed', id: 1, payload: false });
    deliver({ event: 'window://focus-changed', id: 1, payload: true });
    expect(seen).toEqual([false, true]);
    stop();
    await vi.waitFor(() => expect(shell.callbacks.size).toBe(0));
  });

  it('ends a subscription that lands after it was given up', async () => {
    const shell = fakeShell();
    const { currentWindow } = await loadShell(shell);
    const stop = currentWindow.onFocusChanged(() => {});
    stop();
    shell.releaseListen();
    await vi.waitFor(() => expect(shell.calls.map((c) => c.cmd)).toContain('plugin:event|unlisten'));
    expect(shell.callbacks.size).toBe(0);
  });
});
