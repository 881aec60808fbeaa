// The session store's state, and the copy-on-write helpers its operations share: each
// change makes new maps, lists and sets, and leaves one that did not change as it was,
// so a view that reads it does not draw again.

import type { SessionRecord } from '../lib/sessionList';
import type { WatchEntry } from '../bridge/types';

export interface CanvasTab {
  id: string;
  url: string;
  title: string;
}
export interface DevPreview {
  url: string;
  layout: string;
  canvasTitle?: string;
  canvasId?: string;
}
export interface SavedCanvases {
  tabs: CanvasTab[];
  activeId: string | null;
  layout: string;
}

export type Map_<T> = Record<string, T>;

export interface SessionFields {
  sessions: SessionRecord[];
  mainId: string | null;
  focusedId: string | null;
  pinnedIds: string[];
  collapsedPinIds: string[];
  skippedIds: Set<string>;
  stayIds: Set<string>;
  stayOrder: string[];
  teamOf: Map_<string>;
  grouping: boolean;
  groupSelection: Set<string>;
  mainAt: Map_<number>;
  statusSince: Map_<number>;
  lastInputs: Map_<string>;
  drafts: Map_<string>;
  watches: WatchEntry[];
  paneTab: Map_<unknown>;
  dockLayouts: Map_<string>;
  dockCollapsed: Map_<boolean>;
  dockSplits: Map_<Record<string, unknown>>;
  markdownPaths: Map_<string>;
  markdownLayouts: Map_<unknown>;
  editorPaths: Map_<string>;
  editorLayouts: Map_<unknown>;
  terminalViewerLayouts: Map_<unknown>;
  cicLayouts: Map_<unknown>;
  cicHidden: Map_<boolean>;
  chromeWindowIds: Map_<number>;
  chromeTabBindings: Map_<{ windowTitle: string; tabUrl: string }>;
  devPreviews: Map_<DevPreview>;
  canvasTabs: Map_<CanvasTab[]>;
  canvasByConv: Map_<SavedCanvases>;
  viewerCollapsed: Map_<boolean>;
  browserCovers: Map_<unknown>;
  officeViewerOwnerId: string | null;
  overlayCount: number;
  overlayDetected: boolean;
  termSliverPx: number;
  termSliverWPx: number;
  viewMode: 'main' | 'tile';
  autoTiled: boolean;
  followMode: boolean;
  fileTreeOpen: boolean;
  railOpen: boolean;
  railFontPx: number;
  pinColWidth: number;
  fileTreeWidth: number;
  railAlertsOnly: boolean;
  drawerMode: string | null;
  drawerWidth: number;
  railWidth: number;
  pluginTermNonce: Map_<number>;
  pluginUi: Map_<Record<string, unknown>>;
}

// The store's own `set` and `get`, as the groups of operations outside the store see them.
export type SetFields = (change: Partial<SessionFields> | ((s: SessionFields) => Partial<SessionFields>)) => void;
export type GetFields = () => SessionFields;

export function without<T>(map: Map_<T>, id: string): Map_<T> {
  if (!(id in map)) return map;
  const { [id]: _, ...rest } = map;
  return rest;
}
export const withEntry = <T>(map: Map_<T>, id: string, value: T): Map_<T> => ({ ...map, [id]: value });
export const withoutItem = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : list);
export function withoutMember(set: Set<string>, id: string): Set<string> {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
}
