import { describe, expect, it } from 'vitest';
import { activeTabKey, chromePreviewActive, dockTabs, newTabKey, splitClamp, viewersShown, type DockTabsInput } from './paneDock';
import { sessionRecord } from '../../test/testRecords';

const none: DockTabsInput = {
  viewersShown: true,
  plugin: false,
  pluginMode: 'term',
  devPreview: undefined,
  canvasTabs: [],
  markdownPath: undefined,
  editorPath: undefined,
  auxId: null,
  agentUiOpen: false,
  cicActive: false,
};

describe('dock tabs', () => {
  it('lists every viewer in the fixed order with its label and title', () => {
    const tabs = dockTabs({
      ...none,
      plugin: true,
      pluginMode: 'ui',
      devPreview: { url: 'u', canvasTitle: 'c1', canvasId: 'a' },
      canvasTabs: [
        { id: 'a', title: ' 売上 ' },
        { id: 'b', title: '  ' },
      ],
      markdownPath: '/w/docs/README.md',
      editorPath: '/w/src/a.ts',
      auxId: 'sh',
      agentUiOpen: true,
      cicActive: true,
    });
    expect(tabs.map((t) => [t.key, t.label, t.title])).toEqual([
      ['plugin', 'UI', 'プラグインの画面'],
      ['canvas:a', '売上', '売上'],
      ['canvas:b', 'キャンバス', 'キャンバス'],
      ['md', 'README.md', '/w/docs/README.md'],
      ['editor', 'a.ts', '/w/src/a.ts (編集)'],
      ['aux', 'ターミナル', 'このセッションの作業用ターミナル (⌘T)'],
      ['agentui', 'UI モード', '端末ではなく korvane が描く画面 (stream-json)'],
      ['cic', 'Chrome', 'Chrome (CIC) のプレビュー'],
    ]);
    expect(tabs.find((t) => t.key === 'plugin')!.closable).toBe(false);
  });

  it('shows a plain preview as "プレビュー" and a canvas without tabs by its title', () => {
    expect(dockTabs({ ...none, devPreview: { url: 'http://x' } }).map((t) => [t.key, t.label, t.title])).toEqual([
      ['dev', 'プレビュー', 'http://x'],
    ]);
    expect(dockTabs({ ...none, devPreview: { url: 'a', canvasTitle: 'report' } }).map((t) => t.label)).toEqual(['report']);
  });

  it('shows nothing but the headless view where viewers are not shown', () => {
    const hidden = { ...none, viewersShown: false, markdownPath: '/a.md', auxId: 'x', cicActive: true };
    expect(dockTabs(hidden)).toEqual([]);
    expect(dockTabs({ ...hidden, agentUiOpen: true }).map((t) => t.key)).toEqual(['agentui']);
  });

  it('keeps the chosen tab when it exists and makes a new key active, not on the first drawing', () => {
    const tabs = dockTabs({ ...none, markdownPath: '/a.md', auxId: 'x' });
    expect(activeTabKey(tabs, 'aux')).toBe('aux');
    expect(activeTabKey(tabs, 'gone')).toBe('md');
    expect(activeTabKey([], 'md')).toBeNull();
    expect(newTabKey(null, ['md'])).toBeNull();
    expect(newTabKey(['md'], ['md', 'canvas:c'])).toBe('canvas:c');
    expect(newTabKey(['md', 'aux'], ['md'])).toBeNull();
  });

  it('shows viewers for the main session, or for the office owner inside the office', () => {
    expect(viewersShown({ office: false, ownerId: null, id: 'a', mainId: 'a' })).toBe(true);
    expect(viewersShown({ office: false, ownerId: null, id: 'p', mainId: 'a' })).toBe(false);
    expect(viewersShown({ office: false, ownerId: 'a', id: 'a', mainId: 'a' })).toBe(false);
    expect(viewersShown({ office: true, ownerId: 'p', id: 'p', mainId: 'a' })).toBe(true);
  });

  it('drops the Chrome preview 180 s after the last Chrome use', () => {
    const s = sessionRecord('c', { usesCic: true, lastCicAtMs: 1_000 });
    expect(chromePreviewActive(s, 1_000 + 179_999, false)).toBe(true);
    expect(chromePreviewActive(s, 1_000 + 180_000, false)).toBe(false);
    expect(chromePreviewActive({ ...s, lastCicAtMs: null }, 5e9, false)).toBe(true);
    expect(chromePreviewActive(s, 1_000, true)).toBe(false);
  });

  it.each([
    [5000, 1000, 700],
    [10, 1000, 28],
    [350.6, 1000, 351],
  ])('a split of %i in a %i px body is %i', (size, body, expected) => {
    expect(splitClamp(size, body)).toBe(expected);
  });
});
