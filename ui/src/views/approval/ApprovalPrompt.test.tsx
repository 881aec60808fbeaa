import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: ApprovalPrompt } = await import('./ApprovalPrompt');
const { inputText } = await import('./approvals');
const { onOverlayKey } = await import('../common/overlayStack');
const { sessionStore } = await import('../../stores/sessionStore');

let host: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  fakeShell.reset();
  ({ host, root } = openHost());
  await act(async () => {
    root.render(<ApprovalPrompt />);
    await flush();
  });
});
afterEach(() => {
  closeHost(host, root);
});

const ask = (reqId: string, toolName = 'Bash', input: unknown = { command: 'ls' }) =>
  act(() => fakeShell.emit('agentui://approval', { reqId, toolName, input }));
const done = (reqId: string) => act(() => fakeShell.emit('agentui://approval-done', { reqId }));
// The dialog is drawn into the body, not into the root's element.
const box = () => document.querySelector('.approval-box');
const head = () => box()?.querySelector('.approval-head')?.textContent;
const note = () => box()?.querySelector('.approval-note')?.textContent;
const press = (text: string) => {
  const button = [...box()!.querySelectorAll('button')].find((b) => b.textContent === text)!;
  act(() => button.click());
};

describe('ApprovalPrompt', () => {
  it('shows requests one at a time, oldest first, each once, and answers each as worded', async () => {
    expect(box()).toBeNull();
    await ask('r1', 'Bash', { command: 'rm -rf build' });
    await ask('r1', 'Bash', { command: 'rm -rf build' });
    await ask('r2', 'Write', { file_path: '/tmp/x' });
    expect(box()!.getAttribute('role')).toBe('dialog');
    expect(box()!.getAttribute('aria-modal')).toBe('true');
    expect(host.contains(box())).toBe(false);
    expect(head()).toBe('Bash を実行してよいですか');
    expect(box()!.querySelector('strong')!.textContent).toBe('Bash');
    expect(box()!.querySelector('.approval-input')!.textContent).toBe('{\n "command": "rm -rf build"\n}');
    expect(note()).toBe('答えるまでセッションは止まっています。 ほかに 1 件待っています。');
    expect([...box()!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['許可しない', '許可する']);
    expect(box()!.querySelector('button:last-child')!.className).toContain('approval-allow');
    // Native views step aside while it is open.
    expect(sessionStore.getState().overlayCount).toBe(1);

    press('許可する');
    expect(head()).toBe('Write を実行してよいですか');
    expect(note()).toBe('答えるまでセッションは止まっています。');
    press('許可しない');
    expect(box()).toBeNull();
    expect(sessionStore.getState().overlayCount).toBe(0);
    expect(fakeShell.called('agentui_answer')).toEqual([
      { reqId: 'r1', allow: true, message: null },
      { reqId: 'r2', allow: false, message: 'ユーザーが許可しませんでした' },
    ]);
  });

  it('a request settled elsewhere leaves the queue wherever it stands', async () => {
    await ask('a');
    await ask('b');
    await ask('c');
    expect(note()).toContain('ほかに 2 件待っています。');
    await done('b');
    expect(note()).toContain('ほかに 1 件待っています。');
    await done('a');
    expect(head()).toBe('Bash を実行してよいですか');
    press('許可する');
    expect(fakeShell.called('agentui_answer')).toEqual([{ reqId: 'c', allow: true, message: null }]);
    await done('zzz');
    expect(box()).toBeNull();
  });

  it('only an answer ends it: not a press outside the box, not Escape; a failed answer still leaves', async () => {
    fakeShell.answer('agentui_answer', () => {
      throw new Error('state lock');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await ask('r1');
    act(() => void document.querySelector('.approval-overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    act(() => void onOverlayKey(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));
    expect(box()).not.toBeNull();
    press('許可しない');
    await act(() => flush());
    expect(box()).toBeNull();
    warn.mockRestore();
  });

  it.each([
    ['missing input', undefined, '{}'],
    ['plain text', 'hi', '"hi"'],
    ['long input cut at 800 characters, no marker', { text: 'あ'.repeat(900) }, '{\n "text": "' + 'あ'.repeat(788)],
  ])('input: %s', (_, input, shown) => {
    expect(inputText(input)).toBe(shown);
    expect(Array.from(inputText(input)).length).toBeLessThanOrEqual(800);
  });
});
