import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: BranchSwitcher, BRANCH_POLL_MS } = await import('./BranchSwitcher');
const { pendingDialogs } = await import('../common/dialogs');

vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  fakeShell.reset();
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
  vi.useRealTimers();
});

async function show(cwd = '/w/repo') {
  await act(async () => {
    root.render(<BranchSwitcher cwd={cwd} />);
    await flush();
  });
}
const button = () => host.querySelector<HTMLButtonElement>('.pane-git-btn');
const menuItems = () => [...document.querySelectorAll('.pane-git-item')].map((b) => [b.textContent, b.getAttribute('title')]);
const press = async (el: Element | null) => {
  await act(async () => {
    (el as HTMLElement).click();
    await flush();
  });
};
const info = (over: object = {}) => ({ branch: 'main', dirty: false, detached: false, branches: ['main'], ...over });

describe('BranchSwitcher', () => {
  it.each([
    ['one branch', info(), 'ブランチ: main ・変更なし', false],
    ['dirty, with others', info({ dirty: true, branches: ['dev', 'main'] }), 'ブランチ: main ・未コミットの変更あり\nクリックで切り替え', true],
    ['detached', info({ branch: 'a1b2c3d', detached: true, branches: ['main'] }), 'detached HEAD ・変更なし\nクリックで切り替え', true],
  ])('%s: tooltip, caret and menu', async (_, answer, tooltip, caret) => {
    fakeShell.answer('git_info', () => answer);
    await show();
    expect(button()!.getAttribute('title')).toBe(tooltip);
    expect(host.querySelector('.pane-git-branch')!.textContent).toBe(answer.branch);
    expect(!!host.querySelector('.pane-git-caret')).toBe(caret);
    expect(!!host.querySelector('.pane-git-dot')).toBe(answer.dirty);
    expect(button()!.className).toBe(answer.dirty ? 'pane-git-btn dirty' : 'pane-git-btn');
    await press(button());
    expect(document.querySelector('.pane-git-menu') !== null).toBe(caret);
  });

  it('draws nothing outside a work tree or when the poll fails, and appears once it answers', async () => {
    vi.useFakeTimers();
    let answer: unknown = null;
    fakeShell.answer('git_info', () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    await show('/tmp/plain');
    expect(host.innerHTML).toBe('');
    answer = new Error('boom');
    await act(async () => {
      vi.advanceTimersByTime(BRANCH_POLL_MS);
      await flush();
    });
    expect(host.innerHTML).toBe('');
    answer = info();
    await act(async () => {
      vi.advanceTimersByTime(BRANCH_POLL_MS);
      await flush();
    });
    expect(host.querySelector('.pane-git-branch')?.textContent).toBe('main');
  });

  it('switches through the menu; a refused checkout alerts and the shown branch is what git reports', async () => {
    let current = 'main';
    fakeShell.answer('git_info', () => info({ branch: current, dirty: true, branches: ['feature', 'main'] }));
    fakeShell.answer('git_checkout', ({ branch }) => {
      if (branch === 'feature') throw new Error('error: Your local changes to the following files would be overwritten by checkout:\n\ta.txt');
      current = branch;
    });
    await show();
    await press(button());
    expect(menuItems()).toEqual([['feature', 'feature に切り替え']]);
    await press(document.querySelector('.pane-git-item'));
    expect(fakeShell.called('git_checkout')).toEqual([{ cwd: '/w/repo', branch: 'feature' }]);
    expect(pendingDialogs().at(-1)).toEqual({
      kind: 'alert',
      message: 'ブランチ切替に失敗しました\n\nerror: Your local changes to the following files would be overwritten by checkout:\n\ta.txt',
    });
    expect(host.querySelector('.pane-git-branch')!.textContent).toBe('main');
    expect(document.querySelector('.pane-git-menu')).toBeNull();
    expect(button()!.disabled).toBe(false);
  });

  it('the open menu closes on Escape and on a press outside, not on one inside', async () => {
    fakeShell.answer('git_info', () => info({ branches: ['a', 'main'] }));
    await show();
    await press(button());
    act(() => void document.querySelector('.pane-git-menu')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(document.querySelector('.pane-git-menu')).not.toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(document.querySelector('.pane-git-menu')).toBeNull();
    await press(button());
    act(() => void document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(document.querySelector('.pane-git-menu')).toBeNull();
  });
});
