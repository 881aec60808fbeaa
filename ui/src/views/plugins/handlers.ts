// Which view each plugin gets. The table below holds what the host itself knows of the
// built-in plugins (title, icon, kind); a module in `ext/` that exports a `handler`
// for an id replaces that row, and its `parts` and `pageKinds` fill the host's slots.
// Ids with no row are plugins the user made.

import { createElement } from 'react';
import { pluginLabelFromId } from './catalogue';
import { NotesPreview } from './NotesPreview';
import type { PageKindView, PluginExtension, PluginHostParts, PluginViewHandler } from './types';

export const DEFAULT_REFRESH_PROMPT = '最新の情報を取得し直して state.json を更新してください。';
export const USER_PLUGIN_REFRESH_PROMPT =
  'CLAUDE.md と ./memory.md に従い、データを取得し直して ./artifact.html と ./state.json を更新してください。質問・選択肢は出さないこと。';
export const NOTES_REFRESH_PROMPT =
  'ノートプラグインです。CLAUDE.md に従い、依頼があればノート (notes/*.md と pages.json) を作成・編集してください。質問・選択肢は出さないこと。';

const always = () => true;
const never = () => false;

const BASE_HANDLERS: PluginViewHandler[] = [
  { pluginId: 'posthog-daily', title: 'PostHog デイリーレポート', icon: '📊', iconUrl: '/plugin-icons/posthog.svg' },
  { pluginId: 'clickup', title: 'ClickUp タスク', icon: '✓', iconUrl: '/plugin-icons/clickup.svg' },
  { pluginId: 'slack', title: 'Slack', icon: '💬', iconUrl: '/plugin-icons/slack.svg?v=2' },
  { pluginId: 'gmail', title: 'Gmail 受信トレイ', icon: '✉️', iconUrl: '/plugin-icons/gmail.svg' },
  { pluginId: 'gcal', title: 'Google カレンダー', icon: '📅', iconUrl: '/plugin-icons/gcal.svg' },
  { pluginId: 'notion', title: 'Notion ノート', icon: '📝', iconUrl: '/plugin-icons/notion.svg' },
  { pluginId: 'sp-korvane', title: 'スマホ de Korvane', icon: '📱' },
  {
    pluginId: 'notes',
    title: 'ノート',
    icon: '🗒️',
    isCustom: true,
    notesMode: true,
    isReportView: always,
    refreshPrompt: NOTES_REFRESH_PROMPT,
    renderSidebar: (_state, session) => createElement(NotesPreview, { session }),
  },
  { pluginId: 'browser', title: 'ブラウザ', icon: '🌐', browser: true, isReportView: never },
];

const extensions = Object.values(import.meta.glob<PluginExtension>('./ext/*.{ts,tsx}', { eager: true }));

const handlers = new Map<string, PluginViewHandler>(BASE_HANDLERS.map((h) => [h.pluginId, h]));
export const hostParts: Partial<PluginHostParts> = {};
export const pageKinds: Record<string, PageKindView> = {};

// Folds one extension in; the host does this for every module of `ext/`, tests for
// their stand-ins.
export function extendHost(ext: PluginExtension): void {
  if (ext.handler) handlers.set(ext.handler.pluginId, { ...handlers.get(ext.handler.pluginId), ...ext.handler });
  Object.assign(hostParts, ext.parts ?? {});
  Object.assign(pageKinds, ext.pageKinds ?? {});
}
for (const ext of extensions) extendHost(ext);

export const userPluginHandler = (id: string): PluginViewHandler => ({
  pluginId: id,
  title: pluginLabelFromId(id),
  icon: '🧩',
  isCustom: true,
  isReportView: always,
  refreshPrompt: USER_PLUGIN_REFRESH_PROMPT,
});

export const handlerFor = (id: string): PluginViewHandler => handlers.get(id) ?? userPluginHandler(id);
export const builtinHandler = (id: string): PluginViewHandler | undefined => handlers.get(id);

export const refreshPromptOf = (h: PluginViewHandler) => h.refreshPrompt ?? DEFAULT_REFRESH_PROMPT;
