// The media views in the plugin host: the browser plugin's page, the viewer and audio
// page kinds, the sidebar audio strip and the page-wide picture viewer.

import { useStore } from 'zustand';
import type { SessionRecord } from '../../../lib/sessionList';
import { sessionStore } from '../../../stores/sessionStore';
import BrowserView from '../../browser/BrowserView';
import { AudioTab } from '../../audio/AudioTab';
import { SidebarAudioStrip } from '../../audio/SidebarAudioStrip';
import { MediaViewerTab } from '../../media/MediaViewerTab';
import { openMediaViewer } from '../../media/mediaViewerStore';
import { PluginSidebarCard } from '../parts';
import type { PageKindView, PluginHostParts, PluginViewHandler } from '../types';

// The session's thumbnail shows the page as last captured, and the plugin's card until
// there is a picture.
function BrowserCover({ session }: { session: SessionRecord }) {
  const cover = useStore(sessionStore, (s) => s.browserCovers[session.id]);
  if (typeof cover === 'string' && cover.startsWith('data:image/')) return <img className="browser-cover" src={cover} alt="ブラウザの画面" draggable={false} />;
  return <PluginSidebarCard icon={handler.icon} title={handler.title} />;
}

export const handler: PluginViewHandler = {
  pluginId: 'browser',
  title: 'ブラウザ',
  icon: '🌐',
  browser: true,
  isReportView: () => false,
  renderBrowser: (session) => <BrowserView session={session} />,
  renderSidebar: (_state, session) => <BrowserCover session={session} />,
};

export const parts: Partial<PluginHostParts> = { SidebarAudioStrip, openMediaViewer };

export const pageKinds: Record<string, PageKindView> = {
  viewer: ({ session, page }) => <MediaViewerTab session={session} tabId={page.id} />,
  audio: ({ session, page }) => <AudioTab session={session} pageId={page.id} />,
};
