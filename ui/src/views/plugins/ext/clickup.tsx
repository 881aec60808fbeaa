// The task board plugin's view.

import { ConnectorSetup } from '../connector/ConnectorSetup';
import { ClickUpSidebar, ClickUpTasks, ClickUpTokenForm, TASK_REFRESH_PROMPT } from '../reports/ClickUpViews';
import { serviceSettings } from '../serviceSettings';
import { FetchSettingsBar } from '../triage/FetchSettingsBar';
import type { PluginViewHandler } from '../types';

export const handler: PluginViewHandler = {
  pluginId: 'clickup',
  title: 'ClickUp タスク',
  icon: '✓',
  iconUrl: '/plugin-icons/clickup.svg',
  refreshPrompt: TASK_REFRESH_PROMPT,
  renderSidebar: (state) => <ClickUpSidebar state={state} />,
  renderSetup: (session) => (
    <ConnectorSetup
      session={session}
      connector="ClickUp"
      what="タスク"
      server={{ name: 'clickup', url: serviceSettings.clickupMcpUrl }}
      fallback={<ClickUpTokenForm session={session} />}
    />
  ),
  tabBarExtra: (session) => <FetchSettingsBar session={session} days={14} max={25} />,
  expertTabs: [{ id: 'tasks', label: 'タスク', icon: '▤', render: (state, session) => <ClickUpTasks state={state} session={session} /> }],
};
