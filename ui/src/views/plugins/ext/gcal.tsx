// The calendar plugin's view: a live clock above the week grid and the event list.

import { ConnectorSetup } from '../connector/ConnectorSetup';
import { CalendarCompact, CalendarEvents, CalendarWeek } from '../services/CalendarViews';
import type { PluginViewHandler } from '../types';

export const handler: PluginViewHandler = {
  pluginId: 'gcal',
  title: 'Google カレンダー',
  icon: '📅',
  iconUrl: '/plugin-icons/gcal.svg',
  renderSidebar: (state) => <CalendarCompact state={state} />,
  renderSetup: (session) => <ConnectorSetup session={session} connector="Google Calendar" what="今週の予定" />,
  expertTabs: [
    { id: 'calendar', label: 'カレンダー', icon: '▦', render: (state, session) => <CalendarWeek state={state} session={session} /> },
    { id: 'events', label: 'リスト', icon: '▤', render: (state, session) => <CalendarEvents state={state} session={session} /> },
  ],
};
