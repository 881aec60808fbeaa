import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost, settle } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { CanvasLibraryDialog } = await import('./CanvasLibraryButton');
const { sessionStore } = await import('../../stores/sessionStore');
const { onOverlayKey } = await import('../common/overlayStack');
const { sessionRecord } = await import('../../../test/testRecords');

let host: HTMLDivElement;
let root: Root;

const canvases = ['a', 'b', 'c'].map((id) => ({
  id,
  title: `Canvas ${id}`,
  file: `/h/korvane/canvases/${id}.html`,
  source_path: '',
  created_at: '',
  updated_at: '2026-01-02T03:04:00',
  session_label: id === 'a' ? 'shop' : null,
}));

beforeEach(() => {
  fakeShell.reset();
  sessionStore.setState(emptySessions());
  fakeShell.answer('canvas_list', () => canvases);
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

const escape = () => act(() => onOverlayKey(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));
const card = (id: string) => document.querySelector<HTMLElement>(`.cv-card[data-id="${id}"]`)!;
const clickCard = (id: string, init: MouseEventInit = {}) => act(() => card(id).dispatchEvent(new MouseEvent('click', { bubbles: true, ...init })));
const selectedIds = () => [...document.querySelectorAll<HTMLElement>('.cv-card.selected')].map((c) => c.dataset.id);

async function open(onClose = () => {}) {
  act(() => root.render(<CanvasLibraryDialog onClose={onClose} />));
  await settle();
}

describe('canvas list', () => {
  it('shows live thumbnails of the canvases through asset addresses', async () => {
    await open();
    expect(document.querySelector('.cv-count')?.textContent).toBe('3 枚');
    const frame = card('a').querySelector('iframe')!;
    expect(frame.getAttribute('src')).toBe('asset://localhost/%2Fh%2Fkorvane%2Fcanvases%2Fa.html');
    expect(frame.getAttribute('sandbox')).toBe('');
  });

  it('Ctrl click selects; once something is selected a plain click adds instead of opening', async () => {
    await open();
    clickCard('a', { ctrlKey: true });
    clickCard('c');
    expect(selectedIds()).toEqual(['a', 'c']);
    expect(document.querySelector('.cv-preview')).toBeNull();
    expect(document.querySelector('.cv-selection-bar')?.textContent).toContain('2 枚を選択');
  });

  it('Escape closes the preview, then clears the selection, then closes the dialog', async () => {
    const onClose = vi.fn();
    await open(onClose);
    clickCard('b');
    expect(document.querySelector('.cv-preview')).not.toBeNull();
    // "セッションで開く" needs a main session.
    expect(document.querySelector<HTMLButtonElement>('.cv-open-session')!.disabled).toBe(true);
    clickCard('a', { shiftKey: true });
    escape();
    expect(document.querySelector('.cv-preview')).toBeNull();
    expect(selectedIds()).toEqual(['a']);
    escape();
    expect(selectedIds()).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('opens a canvas as a tab of the main session and closes', async () => {
    sessionStore.setState({ sessions: [sessionRecord('m')], mainId: 'm' });
    const onClose = vi.fn();
    await open(onClose);
    clickCard('c');
    act(() => document.querySelector<HTMLButtonElement>('.cv-open-session')!.click());
    expect(sessionStore.getState().canvasTabs.m).toEqual([{ id: 'c', title: 'Canvas c', url: 'asset://localhost/%2Fh%2Fkorvane%2Fcanvases%2Fc.html' }]);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('deletes the selection one by one and stops at the first failure', async () => {
    fakeShell.answer('canvas_delete', ({ id }) => {
      if (id === 'b') throw new Error('busy');
    });
    await open();
    clickCard('a', { ctrlKey: true });
    clickCard('b');
    clickCard('c');
    act(() => [...document.querySelectorAll<HTMLButtonElement>('.cv-selection-bar button')][0].click());
    expect(document.querySelector('.cv-confirm')?.textContent).toContain('3 枚のキャンバスを削除しますか？');
    act(() => [...document.querySelectorAll<HTMLButtonElement>('.cv-confirm button')].find((b) => b.textContent === '削除する')!.click());
    await settle();
    expect(fakeShell.called('canvas_delete')).toEqual([{ id: 'a' }, { id: 'b' }]);
    expect(fakeShell.called('canvas_list')).toHaveLength(2);
    expect(selectedIds()).toEqual([]);
    expect(document.querySelector('.cv-confirm')).toBeNull();
  });

  it('a search that matches nothing shows the empty text', async () => {
    await open();
    const input = document.querySelector<HTMLInputElement>('.cv-search')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'zzz');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(document.querySelector('.cv-empty')?.textContent).toBe('まだ 1 枚もありません。調査結果を頼むと、ここに溜まっていきます。');
  });
});
