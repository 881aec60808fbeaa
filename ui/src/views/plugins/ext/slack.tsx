// The Slack plugin's view: new messages as a triage list, fetched through the
// service's remote MCP server.

import { ConnectorSetup } from '../connector/ConnectorSetup';
import { serviceSettings } from '../serviceSettings';
import { SLACK_REFRESH_PROMPT } from '../services/mailRules';
import { SlackMessages, SlackSidebar } from '../services/MessageViews';
import { FetchSettingsBar } from '../triage/FetchSettingsBar';
import type { PluginViewHandler } from '../types';

// The service's OAuth server registers no clients of its own: without the client id of
// an app registration in the build, the connection is the agent's hosted connector.
const slackServer = serviceSettings.slackClientId
  ? { name: 'slack', url: serviceSettings.slackMcpUrl, clientId: serviceSettings.slackClientId, callbackPort: serviceSettings.slackCallbackPort }
  : undefined;

export const handler: PluginViewHandler = {
  pluginId: 'slack',
  title: 'Slack',
  icon: '💬',
  iconUrl: '/plugin-icons/slack.svg?v=2',
  refreshPrompt: SLACK_REFRESH_PROMPT,
  renderSidebar: (state) => <SlackSidebar state={state} />,
  renderSetup: (session) => (
    <ConnectorSetup
      session={session}
      connector="Slack"
      what="新着メッセージ"
      server={slackServer}
    />
  ),
  tabBarExtra: (session) => <FetchSettingsBar session={session} days={10} max={50} />,
  expertTabs: [{ id: 'messages', label: 'メッセージ', icon: '▤', render: (state, session) => <SlackMessages state={state} session={session} /> }],
};
