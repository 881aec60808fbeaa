// Views by name, so that one area can show another without importing it: a view area
// asks for a view here, and the registry (views/registry.tsx, loaded by the app) tells
// this module how to load each one. A name without a loader is a view that is not
// built: the place that would show it draws nothing and the control that would open it
// is hidden, so no button opens an empty panel.

import { Suspense, lazy, type ComponentType } from 'react';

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

export type ViewLoader = () => Promise<{ default: ComponentType<any> } & Record<string, unknown>>;
export type ViewLoaders = Partial<Record<ViewName, ViewLoader>>;

const cache = new Map<ViewName, ComponentType<any>>();
let registered: ViewLoaders = {};
let loaders: ViewLoaders = registered;

// Called once by the registry when the app loads.
export function registerViews(table: ViewLoaders): void {
  registered = table;
  loaders = table;
  cache.clear();
}

// Tests register stand-ins or remove entries; null goes back to the registered views.
export function setViewLoaders(next: ViewLoaders | null): void {
  loaders = next ?? registered;
  cache.clear();
}

export const viewBuilt = (name: ViewName): boolean => loaders[name] !== undefined;

// The module of a built view, for the functions it offers beside its component (the
// media viewer's opener, say); null while the view is not built.
export const viewModule = (name: ViewName): Promise<Record<string, unknown>> | null => loaders[name]?.() ?? null;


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
