// The Notion plugin's view: the pages the user made or was mentioned in, as a triage list.

import { ConnectorSetup } from '../connector/ConnectorSetup';
import { serviceSettings } from '../serviceSettings';
import { NOTION_REFRESH_PROMPT } from '../services/calendarRules';
import { NotionPagesTab, NotionSidebar, NotionTokenForm } from '../services/CalendarViews';
import { FetchSettingsBar } from '../triage/FetchSettingsBar';
import type { PluginViewHandler } from '../types';

export const handler: PluginViewHandler = {
  pluginId: 'notion',
  title: 'Notion ノート',
  icon: '📝',
  iconUrl: '/plugin-icons/notion.svg',
  refreshPrompt: NOTION_REFRESH_PROMPT,
  renderSidebar: (state) => <NotionSidebar state={state} />,
  renderSetup: (session) => (
    <ConnectorSetup
      session={session}
      connector="Notion"
      what="最近のページ/DB"
      server={{ name: 'notion', url: serviceSettings.notionMcpUrl }}
      fallback={<NotionTokenForm session={session} />}
    />
  ),
  tabBarExtra: (session) => <FetchSettingsBar session={session} days={14} max={25} />,
  expertTabs: [{ id: 'pages', label: 'ページ', icon: '▤', render: (state, session) => <NotionPagesTab state={state} session={session} /> }],
};
