// The views of the page by name. A view that is not built yet has no entry: the place
// that would show it draws nothing, and the control that would open it is hidden, so
// no button opens an empty panel. Entries load on demand, each in a chunk of its own.

import { lazy, Suspense, type ComponentType } from 'react';

export type ViewName =
  | 'StallPill'
  | 'UsageReadout'
  | 'CanvasLibraryButton'
  | 'TeamGroupingButton'
  | 'OfficeButton'
  | 'MemoryHubButton'
  | 'ShortcutDrawer'
  | 'PairingDrawer'
  | 'SettingsDrawer'
  | 'UpdaterDialog'
  | 'ApprovalPrompt'
  | 'WhatsNewDialog'
  | 'MemoryOnboarding'
  | 'GroupingBar'
  | 'MediaViewer'
  | 'FileTree'
  | 'PluginIcon'
  | 'BranchSwitcher'
  | 'PluginView'
  | 'AgentUiView'
  | 'ChromePreview'
  | 'MarkdownViewer'
  | 'DevPreview'
  | 'ShellViewer'
  | 'EditorViewer'
  | 'RefreshCountdown'
  | 'ChromeCapture'
  | 'VisionLibrary'
  | 'PluginManagerDialog';

type Loader = () => Promise<{ default: ComponentType<any> } & Record<string, unknown>>;

const LOADERS: Partial<Record<ViewName, Loader>> = {
  ShortcutDrawer: () => import('./drawer/ShortcutDrawer'),
  SettingsDrawer: () => import('./drawer/SettingsDrawer'),
  PairingDrawer: () => import('./drawer/PairingDrawer'),
  UsageReadout: () => import('./usage/UsageReadout'),
  StallPill: () => import('./stall/StallPill'),
  ShellViewer: () => import('./viewers/ShellViewer'),
  MarkdownViewer: () => import('./viewers/MarkdownViewer'),
  MediaViewer: () => import('./media/MediaViewerOverlay'),
  ChromePreview: () => import('./chrome/ChromePreview'),
  ChromeCapture: () => import('./chrome/ChromeCapture'),
  DevPreview: () => import('./devpreview/DevPreview'),
  ApprovalPrompt: () => import('./approval/ApprovalPrompt'),
  AgentUiView: () => import('./agentui/AgentUiView'),
  PluginView: () => import('./plugins/PluginView'),
  PluginIcon: () => import('./plugins/PluginIcon'),
  RefreshCountdown: () => import('./plugins/RefreshCountdown'),
  EditorViewer: () => import('./viewers/EditorViewer'),
  BranchSwitcher: () => import('./pane/BranchSwitcher'),
  FileTree: () => import('./files/FileTree'),
  PluginManagerDialog: () => import('./plugins/PluginManagerDialog'),
  OfficeButton: () => import('./office/OfficeButton'),
  MemoryHubButton: () => import('./memory/MemoryHubButton'),
  MemoryOnboarding: () => import('./welcome/MemoryOnboarding'),
  CanvasLibraryButton: () => import('./canvas/CanvasLibraryButton'),
  // A section of the settings drawer.
  VisionLibrary: () => import('./vision/VisionLibrary'),
  TeamGroupingButton: () => import('./launcher/Watcher').then((m) => ({ default: m.TeamGroupingButton })),
  GroupingBar: () => import('./launcher/Watcher'),
  UpdaterDialog: () => import('./updater/UpdaterDialog'),
  WhatsNewDialog: () => import('./updater/WhatsNewDialog'),
};

let loaders = LOADERS;
// Tests register stand-ins or remove entries.
export function setViewLoaders(next: Partial<Record<ViewName, Loader>> | null): void {
  loaders = next ?? LOADERS;
  cache.clear();
}

export const viewBuilt = (name: ViewName): boolean => loaders[name] !== undefined;

// The module of a built view, for the functions it offers beside its component (the
// media viewer's opener, say); null while the view is not built.
export const viewModule = (name: ViewName): Promise<Record<string, unknown>> | null => loaders[name]?.() ?? null;

const cache = new Map<ViewName, ComponentType<any>>();

function lazyView(name: ViewName) {
  let view = cache.get(name);
  if (!view) {
    view = lazy(loaders[name]!);
    cache.set(name, view);
  }
  return view;
}

// Draws the named view when it is built, else nothing.
export function View({ name, ...props }: { name: ViewName } & Record<string, any>) {
  if (!viewBuilt(name)) return null;
  const Component = lazyView(name);
  return (
    <Suspense fallback={null}>
      <Component {...props} />
    </Suspense>
  );
}
