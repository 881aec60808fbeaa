// What each session's pane keeps: its tabs and dock, the paths and layouts of its
// viewers, its canvases, the draft in its input and the last line sent.

import { viewerKey } from '../lib/sessionList';
import {
  type CanvasTab,
  type DevPreview,
  type Map_,
  type SessionFields,
  type SetFields,
  without,
  withEntry,
} from './sessionFields';

export const DOCK_LAYOUTS = ['split-right', 'split-bottom', 'fullscreen', 'floating'] as const;
export type DockLayout = (typeof DOCK_LAYOUTS)[number];
export const MAX_CANVAS_TABS = 10;

type MapField = {
  [K in keyof SessionFields]: SessionFields[K] extends Map_<any> ? (SessionFields[K] extends Set<any> ? never : K) : never;
}[keyof SessionFields];

export interface PaneOps {
  setPaneTab(id: string, tab: unknown): void;
  setDockSplit(id: string, part: Record<string, unknown>): void;
  setDockLayout(id: string, layout: string): void;
  cycleDockLayout(id: string): void;
  toggleDockCollapsed(id: string): void;
  setLastInput(id: string, text: string): void;
  setDraft(id: string, text: string): void;
  setChromeTabBinding(id: string, value: { windowTitle: string; tabUrl: string } | null): void;
  setMarkdownPath(id: string, value: string | null): void;
  setEditorPath(id: string, value: string | null): void;
  setDevPreview(id: string, value: DevPreview | null): void;
  setDevPreviewUrl(id: string, url: string): void;
  setTerminalViewerLayout(id: string, value: unknown): void;
  setEditorLayout(id: string, value: unknown): void;
  closeCicPreview(id: string): void;
  revealCicPreview(id: string): void;
  setViewerCollapsed(id: string, kind: string, collapsed: boolean): void;
  setPluginUi(id: string, part: Record<string, unknown>): void;
  setBrowserCover(id: string, dataUrl: string): void;

  openCanvasTab(id: string, tab: CanvasTab, layout?: string | null): void;
  closeCanvasTab(id: string, canvasId: string): void;
  swapConversationCanvases(id: string, fromKey: string | null, toKey: string | null): void;
}

export function paneOps(set: SetFields): PaneOps {
  const setMap = <K extends MapField>(field: K, id: string, value: unknown, deleteOnNull: boolean) =>
    set((s) => {
      const map = s[field] as Map_<unknown>;
      if (deleteOnNull && value == null) return map === without(map, id) ? {} : { [field]: without(map, id) };
      return { [field]: withEntry(map, id, value) } as Partial<SessionFields>;
    });

  return {
    setPaneTab: (id, tab) => setMap('paneTab', id, tab, false),
    setDockSplit: (id, part) =>
      set((s) => ({ dockSplits: withEntry(s.dockSplits, id, { ...(s.dockSplits[id] ?? {}), ...part }) })),
    setDockLayout: (id, layout) => set((s) => ({ dockLayouts: withEntry(s.dockLayouts, id, layout) })),
    cycleDockLayout: (id) =>
      set((s) => {
        const at = DOCK_LAYOUTS.indexOf((s.dockLayouts[id] ?? 'split-right') as DockLayout);
        return { dockLayouts: withEntry(s.dockLayouts, id, DOCK_LAYOUTS[(at + 1) % DOCK_LAYOUTS.length]) };
      }),
    toggleDockCollapsed: (id) => set((s) => ({ dockCollapsed: withEntry(s.dockCollapsed, id, !s.dockCollapsed[id]) })),
    setLastInput: (id, text) => setMap('lastInputs', id, text, false),
    setDraft: (id, text) =>
      set((s) => {
        if (text === '') return id in s.drafts ? { drafts: without(s.drafts, id) } : {};
        return s.drafts[id] === text ? {} : { drafts: withEntry(s.drafts, id, text) };
      }),
    setChromeTabBinding: (id, v) => setMap('chromeTabBindings', id, v, true),
    setMarkdownPath: (id, v) => setMap('markdownPaths', id, v, true),
    setEditorPath: (id, v) => setMap('editorPaths', id, v, true),
    setDevPreview: (id, v) => setMap('devPreviews', id, v, true),
    setDevPreviewUrl: (id, url) =>
      set((s) => {
        const preview = s.devPreviews[id];
        return preview ? { devPreviews: withEntry(s.devPreviews, id, { ...preview, url }) } : {};
      }),
    setTerminalViewerLayout: (id, v) => setMap('terminalViewerLayouts', id, v, false),
    setEditorLayout: (id, v) => setMap('editorLayouts', id, v, false),
    closeCicPreview: (id) => setMap('cicHidden', id, true, false),
    revealCicPreview: (id) => set((s) => (id in s.cicHidden ? { cicHidden: without(s.cicHidden, id) } : {})),
    setViewerCollapsed: (id, kind, collapsed) => setMap('viewerCollapsed', viewerKey(id, kind), collapsed, false),
    setBrowserCover: (id, v) => setMap('browserCovers', id, v, false),
    setPluginUi: (id, part) => set((s) => ({ pluginUi: withEntry(s.pluginUi, id, { ...(s.pluginUi[id] ?? {}), ...part }) })),

    openCanvasTab(id, tab, layout) {
      set((s) => {
        const tabs = s.canvasTabs[id] ?? [];
        let list = tabs.some((t) => t.id === tab.id) ? tabs.map((t) => (t.id === tab.id ? tab : t)) : [...tabs, tab];
        if (list.length > MAX_CANVAS_TABS) list = list.slice(list.length - MAX_CANVAS_TABS);
        const preview: DevPreview = {
          url: tab.url,
          canvasTitle: tab.title,
          canvasId: tab.id,
          layout: layout ?? s.devPreviews[id]?.layout ?? 'split-right',
        };
        return {
          canvasTabs: withEntry(s.canvasTabs, id, list),
          devPreviews: withEntry(s.devPreviews, id, preview),
          viewerCollapsed: withEntry(s.viewerCollapsed, viewerKey(id, 'dev'), false),
        };
      });
    },

    closeCanvasTab(id, canvasId) {
      set((s) => {
        const tabs = s.canvasTabs[id] ?? [];
        const at = tabs.findIndex((t) => t.id === canvasId);
        if (at < 0) return {};
        const list = tabs.filter((t) => t.id !== canvasId);
        const next: Partial<SessionFields> = { canvasTabs: withEntry(s.canvasTabs, id, list) };
        const preview = s.devPreviews[id];
        if (!preview || preview.canvasId !== canvasId) return next;
        if (list.length === 0) {
          next.devPreviews = without(s.devPreviews, id);
          return next;
        }
        const shown = list[Math.min(at, list.length - 1)];
        next.devPreviews = withEntry(s.devPreviews, id, {
          ...preview,
          url: shown.url,
          canvasTitle: shown.title,
          canvasId: shown.id,
        });
        return next;
      });
    },

    swapConversationCanvases(id, fromKey, toKey) {
      set((s) => {
        let canvasByConv = s.canvasByConv;
        if (fromKey) {
          canvasByConv = withEntry(canvasByConv, fromKey, {
            tabs: s.canvasTabs[id] ?? [],
            activeId: s.devPreviews[id]?.canvasId ?? null,
            layout: s.devPreviews[id]?.layout ?? 'split-right',
          });
        }
        const saved = toKey ? canvasByConv[toKey] : undefined;
        if (!saved || saved.tabs.length === 0) {
          return { canvasByConv, canvasTabs: without(s.canvasTabs, id), devPreviews: without(s.devPreviews, id) };
        }
        const shown = saved.tabs.find((t) => t.id === saved.activeId) ?? saved.tabs[0];
        return {
          canvasByConv,
          canvasTabs: withEntry(s.canvasTabs, id, saved.tabs),
          devPreviews: withEntry(s.devPreviews, id, {
            url: shown.url,
            canvasTitle: shown.title,
            canvasId: shown.id,
            layout: saved.layout || 'split-right',
          }),
        };
      });
    },
  };
}
