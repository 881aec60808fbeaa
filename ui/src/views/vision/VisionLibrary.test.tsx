import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost, settle } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: VisionLibrary } = await import('./VisionLibrary');

let host: HTMLDivElement;
let root: Root;
let library: Record<string, unknown>;

const template = (name: string, hits = 0, last_score: number | null = null) => ({ name, file: `/t/${name}.png`, w: 40, h: 20, hits, last_center: null, last_score });

beforeEach(() => {
  fakeShell.reset();
  library = { 設定: template('設定'), Apply: template('Apply', 2, 0.5) };
  fakeShell.answer('vision_list_learned', () => library);
  fakeShell.answer('vision_permissions', () => ({ screen_recording: true, accessibility: true }));
  fakeShell.answer('read_image_data_url', () => 'data:image/png;base64,AA==');
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

const button = (text: string, scope: ParentNode = host) => [...scope.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
const cardOf = (name: string) => host.querySelector<HTMLElement>(`.vl-card[data-name="${name}"]`)!;
const type = (input: HTMLInputElement, value: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });

async function mount() {
  act(() => root.render(<VisionLibrary />));
  await settle();
}

describe('vision library', () => {
  it('lists the learned images by name with their hits and last score, and says X11 needs no permission', async () => {
    await mount();
    expect([...host.querySelectorAll('.vl-card-name')].map((n) => n.textContent)).toEqual(['Apply', '設定']);
    expect(cardOf('Apply').querySelector('.vl-card-size')?.textContent).toBe('40×20px ・ ヒット 2回 ・ 前回 score 0.50');
    expect(host.querySelector('.vl-permission')?.textContent).toContain('X11 では');
  });

  it('every control is enabled before the permissions are known; only the clipboard ones when capture fails', async () => {
    let answer: (v: unknown) => void = () => {};
    fakeShell.answer('vision_permissions', () => new Promise((r) => (answer = r)));
    await mount();
    expect([...host.querySelectorAll('button')].filter((b) => b.disabled)).toEqual([]);
    await act(async () => answer({ screen_recording: false, accessibility: true }));
    await settle();
    expect(button('範囲を選んで覚える').disabled).toBe(true);
    expect(button('テスト当て', cardOf('Apply')).disabled).toBe(true);
    expect(button('クリップボードから覚える').disabled).toBe(false);
    expect(host.querySelector('.vl-permission.warn')).not.toBeNull();
    // The clipboard still works.
    fakeShell.answer('vision_read_clipboard', () => ({ path: '/tmp/clip.png', preview: 'data:image/jpeg;base64,AA==', width: 3, height: 4 }));
    act(() => button('クリップボードから覚える').click());
    await settle();
    type(host.querySelector<HTMLInputElement>('.vl-name')!, ' 保存ボタン ');
    act(() => button('覚える').click());
    await settle();
    expect(fakeShell.called('vision_learn_image')).toEqual([{ name: '保存ボタン', path: '/tmp/clip.png' }]);
    expect(host.querySelector('.vl-status')?.textContent).toBe('「保存ボタン」を覚えました (3×4px)');
  });

  it('a rename to the same name sends nothing; delete asks twice and leaving disarms it', async () => {
    await mount();
    act(() => button('名前変更', cardOf('Apply')).click());
    act(() => button('保存', cardOf('Apply')).click());
    await settle();
    expect(fakeShell.called('vision_rename_learned')).toEqual([]);
    const del = () => cardOf('Apply').querySelector<HTMLButtonElement>('.vl-delete')!;
    act(() => del().click());
    expect(del().textContent).toBe('本当に削除?');
    act(() => del().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(del().textContent).toBe('削除');
    act(() => del().click());
    act(() => del().click());
    await settle();
    expect(fakeShell.called('vision_delete_learned')).toEqual([{ name: 'Apply' }]);
  });

  it('a successful test reloads the list, so the hits and the last score change', async () => {
    fakeShell.answer('vision_find_learned', () => {
      library = { ...library, Apply: template('Apply', 3, 0.987) };
      return { score: 0.98712, click_x: 120, click_y: 45 };
    });
    await mount();
    act(() => button('テスト当て', cardOf('Apply')).click());
    await settle();
    expect(cardOf('Apply').querySelector('.vl-card-test')?.textContent).toBe('一致 score=0.987 → クリック座標(120, 45)');
    expect(cardOf('Apply').querySelector('.vl-card-size')?.textContent).toBe('40×20px ・ ヒット 3回 ・ 前回 score 0.99');
  });

  it('a cancelled region capture reports without the Error prefix', async () => {
    fakeShell.answer('vision_capture_interactive', () => {
      throw new Error('キャンセルされました');
    });
    await mount();
    act(() => button('範囲を選んで覚える').click());
    await settle();
    expect(host.querySelector('.vl-status')?.textContent).toBe('キャンセルされました');
  });
});
