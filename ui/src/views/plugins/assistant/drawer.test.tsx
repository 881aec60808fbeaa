import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openHost, closeHost } from '../../../../test/mount';

const files = new Map<string, string>();

vi.mock('../../../bridge/commands/workspace', () => ({
  readTextFile: vi.fn(async (path: string) => {
    if (!files.has(path)) throw new Error('No such file');
    return files.get(path)!;
  }),
  writeTextFile: vi.fn(async (path: string, text: string) => void files.set(path, text)),
}));

const { AssistantDrawer } = await import('./AssistantDrawer');
const { AssistantToggle } = await import('./AssistantToggle');
const { composingEnter } = await import('./ChatTextArea');
const { sessionStore } = await import('../../../stores/sessionStore');

const W = '/h/korvane/plugins/notes';
const session = { id: 's1', cwd: W } as any;
let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  files.clear();
  localStorage.clear();
  sessionStore.setState({ sessions: [session], pluginUi: {} });
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

describe('assistant drawer', () => {
  it('opens on request and takes a quoted prefill with the caret on the last line', async () => {
    await act(async () => root.render(<AssistantDrawer session={session} />));
    expect(host.querySelector('.assistant-drawer')).toBeNull();
    await act(async () => void window.dispatchEvent(new CustomEvent('korvane:open-assistant')));
    expect(host.querySelector('.assistant-title-text')?.textContent).toBe('新しいチャット');
    await act(async () => void window.dispatchEvent(new CustomEvent('korvane:assistant-prefill', { detail: { text: 'a\nb' } })));
    const field = host.querySelector<HTMLTextAreaElement>('.assistant-composer textarea')!;
    expect(field.value).toBe('> a\n> b\n\n');
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe(field.value.length);
    expect(localStorage.getItem('korvane:draft:assistant:s1')).toBe('> a\n> b\n\n');
  });

  it('shows the waiting answer, the link bar and the history of the thread', async () => {
    files.set(`${W}/assistant.json`, JSON.stringify([{ role: 'user', text: 'q', at: '' }]));
    files.set(
      `${W}/threads.json`,
      JSON.stringify({
        active: { title: '', link: { itemId: 'i1', label: 'Task', listName: 'L', parent: 'P', status: 'open', statusColor: '#123456' } },
        archive: [{ id: 't1_2', title: 'earlier', link: { itemId: 'x', label: 'X' }, at: '2024-01-01T00:00:00Z', messages: [{}, {}] }],
      }),
    );
    sessionStore.getState().setPluginUi('s1', { assistantOpen: true });
    await act(async () =>
      root.render(
        <>
          <AssistantToggle session={session} />
          <AssistantDrawer session={session} />
        </>,
      ),
    );
    await vi.waitFor(() => expect(host.querySelector('.role-pending')?.textContent).toBe('応答を待っています…'));
    expect(host.querySelector('.assistant-toggle-dot')).not.toBeNull();
    expect(host.querySelector('.assistant-toggle button')?.getAttribute('title')).toBe('アシスタントのやり取りを閉じる');
    expect(host.querySelector('.assistant-title-text')?.textContent).toBe('Task');
    expect(host.querySelector('.assistant-link-trail')?.textContent).toBe('L › P');
    const opened = vi.fn();
    window.addEventListener('korvane:open-detail', opened);
    await act(async () => void host.querySelector<HTMLElement>('.assistant-link')!.click());
    expect(opened.mock.calls[0][0].detail).toEqual({ itemId: 'i1' });
    window.removeEventListener('korvane:open-detail', opened);
    await act(async () => void host.querySelector<HTMLElement>('.assistant-title')!.click());
    expect(host.querySelector('.assistant-history-item')?.textContent).toContain('📌 X');
    expect(host.querySelector('.assistant-history-item')?.textContent).toContain('2件');
  });

  it.each([
    [{ isComposing: true }, 0, false],
    [{ keyCode: 229 }, 0, false],
    [{ keyCode: 13 }, 950, false],
    [{ keyCode: 13 }, 900, true],
  ])('Enter %j after a composition ended at %i sends: %s', (e, ended, sends) => {
    expect(composingEnter(e, ended, 1000)).toBe(!sends);
  });
});
