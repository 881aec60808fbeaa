// The Gmail plugin's view: the inbox with labels, bulk actions, bodies and summaries
// on request, and a chat per mail.

import { ConnectorSetup } from '../connector/ConnectorSetup';
import { GmailMailView, GmailSettingsBar } from '../services/GmailView';
import { GMAIL_REFRESH_PROMPT } from '../services/mailRules';
import { GmailSidebar } from '../services/MessageViews';
import type { PluginViewHandler } from '../types';

export const handler: PluginViewHandler = {
  pluginId: 'gmail',
  title: 'Gmail 受信トレイ',
  icon: '✉️',
  iconUrl: '/plugin-icons/gmail.svg',
  refreshPrompt: GMAIL_REFRESH_PROMPT,
  renderSidebar: (state) => <GmailSidebar state={state} />,
  renderSetup: (session) => <ConnectorSetup session={session} connector="Gmail" what="受信トレイ" />,
  tabBarExtra: (session) => <GmailSettingsBar session={session} />,
  expertTabs: [{ id: 'mail', label: 'メール', icon: '▤', render: (state, session) => (state.report ? <GmailMailView state={state} session={session} /> : null) }],
};
