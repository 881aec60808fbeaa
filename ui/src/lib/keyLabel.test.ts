import { describe, expect, it } from 'vitest';
import { keyLabel } from './keyLabel';
import { rowsFor, screenMode } from './shortcutList';

describe('key labels', () => {
  it.each([
    ['⌘N', 'Ctrl+Shift+N', '⌘N'],
    ['⌘⇧D', 'Ctrl+Shift+Alt+D', '⌘⇧D'],
    ['⌥←', 'Alt+←', '⌥←'],
    ['スキップ (⌘.) と ⌘⇧← / ⌥→', 'スキップ (Ctrl+Shift+.) と Ctrl+Shift+Alt+← / Alt+→', 'スキップ (⌘.) と ⌘⇧← / ⌥→'],
    ['⌘⇧⌥←', 'Ctrl+Shift+Alt+←', '⌘⇧⌥←'],
    ['⇧↑ と ⇧↓', 'Shift+↑ と Shift+↓', '⇧↑ と ⇧↓'],
    ['送る (⌘⏎)', '送る (Ctrl+Shift+Enter)', '送る (⌘⏎)'],
  ])('%s reads %s on Linux and stays on macOS', (text, linux, mac) => {
    expect(keyLabel(text, 'linux')).toBe(linux);
    expect(keyLabel(text, 'windows')).toBe(linux);
    expect(keyLabel(text, 'mac')).toBe(mac);
  });
});

describe('the shortcut list', () => {
  const top = { parentId: null };
  it('follows the screen: welcome, tile, pinned, main', () => {
    expect(screenMode({ sessions: [{ parentId: 'x' }], viewMode: 'main', pinnedIds: [] })).toBe('welcome');
    expect(screenMode({ sessions: [top], viewMode: 'tile', pinnedIds: ['a'] })).toBe('tile');
    expect(screenMode({ sessions: [top], viewMode: 'main', pinnedIds: ['a'] })).toBe('pinned');
    expect(screenMode({ sessions: [top], viewMode: 'main', pinnedIds: [] })).toBe('main');
  });

  it('lists the rows of the mode without the minor ones', () => {
    const texts = (mode: Parameters<typeof rowsFor>[0]) => rowsFor(mode).map((r) => r.text);
    expect(texts('tile')).toContain('タイル時: ステイの表示 / 非表示');
    expect(texts('tile')).not.toContain('プレビューサイドバー (右レール) の開閉');
    expect(texts('pinned')).toContain('focus 切替 (main + pins)');
    expect(texts('welcome')).toEqual(['新規セッション', 'ショートカット一覧の開閉']);
    expect(texts('main')).not.toContain('フォーカス中のセッションを kill');
  });
});
