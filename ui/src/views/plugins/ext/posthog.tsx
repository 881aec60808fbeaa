// The analytics daily report plugin's view.

import { cardsTab, chartTab, PostHogSetup, PostHogSidebar, tableTab } from '../reports/PostHogViews';
import type { PluginViewHandler } from '../types';

export const handler: PluginViewHandler = {
  pluginId: 'posthog-daily',
  title: 'PostHog デイリーレポート',
  icon: '📊',
  iconUrl: '/plugin-icons/posthog.svg',
  renderSidebar: (state) => <PostHogSidebar state={state} />,
  renderSetup: (session) => <PostHogSetup session={session} />,
  expertTabs: [
    { id: 'cards', label: 'カード', icon: '▣', render: cardsTab },
    { id: 'table', label: 'テーブル', icon: '▦', render: tableTab },
    { id: 'chart', label: 'チャート', icon: '▱', render: chartTab },
  ],
};
