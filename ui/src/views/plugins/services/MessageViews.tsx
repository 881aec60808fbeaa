// The Slack and Gmail plugins' compact cards and the Slack message list.

import { useMemo } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { PluginSidebarCard, timeOfDay } from '../parts';
import type { PluginState } from '../types';
import { TriageListView } from '../triage/TriageListView';
import type { TriageConfig } from '../triage/rules';
import { gmailMails, gmailNotice, slackItem, slackMessages, slackNotice, unreadCount, type CompactNotice } from './mailRules';

export const SLACK_CONFIG: TriageConfig = {
  what: 'メッセージ',
  labels: ['対応必要'],
  showUnread: true,
  commentsFile: 'comments.json',
  layout: 'chat',
};

function MessageCard({ title, icon, iconUrl, unread, notice, updatedAt }: { title: string; icon: string; iconUrl: string; unread: number; notice: CompactNotice | null; updatedAt?: string | null }) {
  const updated = timeOfDay(updatedAt);
  return (
    <PluginSidebarCard
      icon={icon}
      iconUrl={iconUrl}
      title={title}
      stat={{ value: unread, unit: '未読', tone: unread > 0 ? 'alert' : 'ok' }}
      notice={notice ? { text: notice.text, tag: notice.tag, tone: notice.tone } : undefined}
      footer={updated ? `更新 ${updated}` : undefined}
    />
  );
}

export function SlackSidebar({ state }: { state: PluginState | null }) {
  const messages = slackMessages(state?.report);
  return <MessageCard title="Slack" icon="💬" iconUrl="/plugin-icons/slack.svg?v=2" unread={unreadCount(state?.report, messages)} notice={slackNotice(messages)} updatedAt={state?.updated_at} />;
}

export function GmailSidebar({ state }: { state: PluginState | null }) {
  const mails = gmailMails(state?.report);
  return <MessageCard title="Gmail" icon="✉️" iconUrl="/plugin-icons/gmail.svg" unread={unreadCount(state?.report, mails)} notice={gmailNotice(mails)} updatedAt={state?.updated_at} />;
}

export function SlackMessages({ state, session }: { state: PluginState; session: SessionRecord }) {
  const items = useMemo(() => slackMessages(state.report).map(slackItem), [state.report]);
  if (!state.report) return null;
  return <TriageListView session={session} items={items} config={SLACK_CONFIG} updatedAt={state.updated_at ?? null} />;
}
