// The records of the plugin host: what the agent writes into its workspace, what a
// plugin view tells the host about itself, and the parts that other views lend the
// host (the assistant, the media viewer, page kinds).

import type { ComponentType, ReactNode } from 'react';
import type { SessionRecord } from '../../lib/sessionList';

// `<workspace>/state.json` as the agent writes it; the host never writes it.
export interface PluginState {
  view?: string;
  updated_at?: string | null;
  error?: string;
  report?: Record<string, unknown>;
  [key: string]: unknown;
}

// One entry of `<workspace>/pages.json`.
export interface PluginPage {
  id: string;
  label: string;
  file: string;
  type?: 'wysiwyg' | 'note' | 'html' | 'viewer' | 'audio' | string;
}

// A fixed tab of a built-in plugin's report page.
export interface ExpertTab {
  id: string;
  label: string;
  icon: ReactNode;
  render: (state: PluginState, session: SessionRecord) => ReactNode;
}

// What one plugin's view looks like, looked up by the plugin id.
export interface PluginViewHandler {
  pluginId: string;
  title: string;
  icon: string;
  iconUrl?: string;
  renderSidebar?: (state: PluginState | null, session: SessionRecord) => ReactNode;
  renderSetup?: (session: SessionRecord) => ReactNode;
  expertTabs?: ExpertTab[];
  tabBarExtra?: (session: SessionRecord, state: PluginState | null) => ReactNode;
  refreshPrompt?: string;
  isReportView?: (state: PluginState | null) => boolean;
  browser?: boolean;
  // The page of a `browser` handler, drawn in place of the plugin page.
  renderBrowser?: (session: SessionRecord) => ReactNode;
  isCustom?: boolean;
  notesMode?: boolean;
}

// The tab the page shows, as the request field and the assistant link it.
export interface ShownTab {
  id: string;
  label: string;
}

// A thread's subject (the assistant's `ThreadLink`).
export interface ThreadLink {
  kind?: 'tab';
  itemId: string;
  label: string;
  [key: string]: unknown;
}

export interface MediaItem {
  name: string;
  src: string;
}

// Parts of the plugin page that other views supply. Each is optional: while one is
// missing the host leaves its place empty (or, for the actions, logs and does nothing).
export interface PluginHostParts {
  FreeInput: ComponentType<{ session: SessionRecord; currentItem: ShownTab | null; onSent: () => void }>;
  AssistantToggle: ComponentType<{ session: SessionRecord }>;
  AssistantDrawer: ComponentType<{ session: SessionRecord }>;
  SidebarAudioStrip: ComponentType<{ session: SessionRecord }>;
  sendToAssistant: (session: SessionRecord, text: string, link?: ThreadLink) => Promise<void>;
  openMediaViewer: (items: MediaItem[]) => void;
}

// The body of a tab of one page kind ("note", "wysiwyg", "viewer", "audio"); "html"
// and pages without a kind are the host's own frames.
export interface PageKindProps {
  session: SessionRecord;
  page: PluginPage;
  workspace: string;
}
export type PageKindView = ComponentType<PageKindProps>;

// What a module of `plugins/ext/` may export. The host loads every such module with
// itself and takes these names from it.
export interface PluginExtension {
  handler?: PluginViewHandler;
  parts?: Partial<PluginHostParts>;
  pageKinds?: Record<string, PageKindView>;
}
