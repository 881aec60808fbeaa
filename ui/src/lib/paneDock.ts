// The session pane's dock: which viewer tabs it shows, which one is active, its
// layouts and the clamps of its divider.

import type { SessionRecord } from './sessionList';

export interface DockPreview {
  url: string;
  canvasTitle?: string;
  canvasId?: string;
}

export interface DockTabsInput {
  viewersShown: boolean;
  plugin: boolean;
  pluginMode: 'ui' | 'term';
  devPreview: DockPreview | undefined;
  canvasTabs: Array<{ id: string; title: string }>;
  markdownPath: string | undefined;
  editorPath: string | undefined;
  auxId: string | null;
  agentUiOpen: boolean;
  cicActive: boolean;
}

export type DockTabKind = 'plugin' | 'dev' | 'canvas' | 'md' | 'editor' | 'aux' | 'agentui' | 'cic';

export interface DockTab {
  key: string;
  kind: DockTabKind;
  label: string;
  title: string;
  closable: boolean;
  canvasId?: string;
}

const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export function dockTabs(d: DockTabsInput): DockTab[] {
  const tabs: DockTab[] = [];
  if (d.viewersShown && d.plugin && d.pluginMode !== 'term') {
    tabs.push({ key: 'plugin', kind: 'plugin', label: 'UI', title: 'プラグインの画面', closable: false });
  }
  if (d.viewersShown && d.devPreview) {
    const canvasTitle = d.devPreview.canvasTitle;
    if (!canvasTitle) {
      tabs.push({ key: 'dev', kind: 'dev', label: 'プレビュー', title: d.devPreview.url, closable: true });
    }
    for (const c of d.canvasTabs) {
      const name = c.title.trim() || 'キャンバス';
      tabs.push({ key: `canvas:${c.id}`, kind: 'canvas', label: name, title: name, closable: true, canvasId: c.id });
    }
    if (d.canvasTabs.length === 0 && canvasTitle) {
      tabs.push({ key: 'dev', kind: 'dev', label: canvasTitle, title: d.devPreview.url, closable: true });
    }
  }
  if (d.viewersShown && d.markdownPath) {
    tabs.push({ key: 'md', kind: 'md', label: fileName(d.markdownPath), title: d.markdownPath, closable: true });
  }
  if (d.viewersShown && d.editorPath) {
    tabs.push({ key: 'editor', kind: 'editor', label: fileName(d.editorPath), title: `${d.editorPath} (編集)`, closable: true });
  }
  if (d.viewersShown && d.auxId) {
    tabs.push({ key: 'aux', kind: 'aux', label: 'ターミナル', title: 'このセッションの作業用ターミナル (⌘T)', closable: true });
  }
  if (d.agentUiOpen) {
    tabs.push({ key: 'agentui', kind: 'agentui', label: 'UI モード', title: '端末ではなく korvane が描く画面 (stream-json)', closable: true });
  }
  if (d.viewersShown && d.cicActive) {
    tabs.push({ key: 'cic', kind: 'cic', label: 'Chrome', title: 'Chrome (CIC) のプレビュー', closable: true });
  }
  return tabs;
}

// The chosen tab; with none chosen, the first, except that among the canvases it is the
// one the preview shows (a restored session comes back showing its active canvas).
export function activeTabKey(tabs: DockTab[], chosen: unknown, shownCanvasId?: string | null): string | null {
  const picked = tabs.find((t) => t.key === chosen);
  if (picked) return picked.key;
  const first = tabs[0];
  if (first?.kind === 'canvas') return tabs.find((t) => t.kind === 'canvas' && t.canvasId === shownCanvasId)?.key ?? first.key;
  return first?.key ?? null;
}

// The key that has just appeared, not counting the first drawing. When several appear at
// once (a restored session's canvases), the preferred one (the canvas shown) wins.
export function newTabKey(previous: string[] | null, current: string[], preferred?: string | null): string | null {
  if (previous === null) return null;
  const fresh = current.filter((k) => !previous.includes(k));
  return fresh.find((k) => k === preferred) ?? fresh[0] ?? null;
}

export const LAYOUT_LABELS: Record<string, string> = {
  'split-right': '右固定',
  'split-bottom': '上固定',
  fullscreen: '全画面',
  floating: 'ウィンドウ',
  drawer: 'ドロワー',
};

export const CHROME_PREVIEW_MS = 180_000;

export const chromePreviewActive = (s: SessionRecord, now: number, hidden: boolean) =>
  s.usesCic && (s.lastCicAtMs === null || now - s.lastCicAtMs < CHROME_PREVIEW_MS) && !hidden;

export const contextClass = (pct: number) => (pct >= 85 ? 'danger' : pct >= 60 ? 'warn' : 'ok');

export const splitClamp = (size: number, body: number) => Math.min(Math.max(Math.round(size), 28), Math.floor(0.7 * body));

export function viewersShown(o: { office: boolean; ownerId: string | null; id: string; mainId: string | null }): boolean {
  return o.office ? o.ownerId === o.id : o.ownerId === null && o.mainId === o.id;
}

export interface DockRect {
  x: number;
  y: number;
  width: number;
  height: number;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const dockRect = (x: number, y: number, width: number, height: number): DockRect => ({
  x,
  y,
  width,
  height,
  left: x,
  top: y,
  right: x + width,
  bottom: y + height,
});

export function sameRect(a: DockRect | null, b: DockRect | null): boolean {
  if (a === null || b === null) return a === b;
  return (['x', 'y', 'width', 'height'] as const).every((k) => Math.abs(a[k] - b[k]) < 0.5);
}
