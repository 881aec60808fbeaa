import { describe, expect, it } from 'vitest';
import { keyLabel } from './keyLabel';
import { keysOf, rowsFor, screenMode, SHORTCUTS, type ScreenMode } from './shortcutList';

describe('key labels', () => {
  it.each([
    ['⌘N', 'Ctrl+Shift+N', '⌘N'],
    ['⌘⇧D', 'Ctrl+Shift+Alt+D', '⌘⇧D'],
    ['⌥←', 'Shift+Alt+←', '⌥←'],
    ['スキップ (⌘.) と ⌘⇧← / ⌥→', 'スキップ (Ctrl+Shift+.) と Ctrl+Shift+Alt+← / Shift+Alt+→', 'スキップ (⌘.) と ⌘⇧← / ⌥→'],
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

  // Two rows may share a key only where they are listed on different screens.
  it.each(['linux', 'mac'] as const)('gives no key to two actions of one screen on %s', (platform) => {
    const modes: ScreenMode[] = ['welcome', 'main', 'pinned', 'tile'];
    for (const mode of modes) {
      const scope = mode === 'welcome' ? 'welcome' : 'session';
      const owners = new Map<string, string>();
      for (const row of SHORTCUTS.filter((r) => r.scopes.includes(scope) && (!r.modes || r.modes.includes(mode)))) {
        for (const key of keysOf(row, platform).map((k) => keyLabel(k, platform))) {
          if (platform === 'mac' && key === '⌘⇧↑') continue; // macOS keeps its own pair of meanings
          expect(owners.get(key), `${key} in ${mode}`).toBeUndefined();
          owners.set(key, row.text);
        }
      }
    }
  });

  it('names the Linux window keys', () => {
    const shown = (text: string) => SHORTCUTS.find((r) => r.text === text)!;
    const linux = (text: string) => keysOf(shown(text), 'linux').map((k) => keyLabel(k, 'linux'));
    expect(linux('ウィンドウを左/右 半分にフィット')).toEqual(['Ctrl+Shift+Alt+Home', 'Ctrl+Shift+Alt+End']);
    expect(linux('ウィンドウを左/右 2/3 にフィット')).toEqual(['Ctrl+Shift+Alt+←', 'Ctrl+Shift+Alt+→']);
    expect(linux('フォーカス中の xterm を 1 ページスクロール')).toEqual(['Shift+PageUp', 'Shift+PageDown']);
    expect(linux('focus 切替 (main + pins)')).toEqual(['Shift+Alt+←', 'Shift+Alt+→']);
  });
});
