// The media views in the plugin host: the browser plugin's page, the viewer and audio
// page kinds, the sidebar audio strip and the page-wide picture viewer.

import BrowserView from '../../browser/BrowserView';
import { AudioTab } from '../../audio/AudioTab';
import { SidebarAudioStrip } from '../../audio/SidebarAudioStrip';
import { MediaViewerTab } from '../../media/MediaViewerTab';
import { openMediaViewer } from '../../media/mediaViewerStore';
import type { PageKindView, PluginHostParts, PluginViewHandler } from '../types';

export const handler: PluginViewHandler = {
  pluginId: 'browser',
  title: 'ブラウザ',
  icon: '🌐',
  browser: true,
  isReportView: () => false,
  renderBrowser: (session) => <BrowserView session={session} />,
};

export const parts: Partial<PluginHostParts> = { SidebarAudioStrip, openMediaViewer };

export const pageKinds: Record<string, PageKindView> = {
  viewer: ({ session, page }) => <MediaViewerTab session={session} tabId={page.id} />,
  audio: ({ session, page }) => <AudioTab session={session} pageId={page.id} />,
};
