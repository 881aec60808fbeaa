// Every view of the page and how it loads, each in a chunk of its own. Only the app
// imports this file; areas ask for each other's views through common/View.

import { registerViews, type ViewLoaders } from './common/View';

const LOADERS: ViewLoaders = {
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

registerViews(LOADERS);
