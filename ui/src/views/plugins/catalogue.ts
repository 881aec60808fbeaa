// The plugins that ship with the interface, the definition of a plugin the user made,
// the lookups from a session's folder to its plugin, installing and the plugin's
// memory log. A plugin is a folder under ~/korvane/plugins in which one claude session
// works while the page shows the plugin's view; the two talk only through files there.

import { pluginEnsureWorkspace, pluginListInstalled, pluginUninstall } from '../../bridge/commands/workspace';
import { mcpAddHttp, mcpServerExists } from '../../bridge/commands/toolhost';
import { pluginIdOfPath } from '../../lib/launchArgs';
import { jsonText } from '../../lib/jsonFile';
import { pathIn, readWorkspaceText, writeWorkspaceText } from './files';
import { serviceSettings } from './serviceSettings';
import * as texts from './instructions';
import { isMissingFileError } from '../../lib/instructionBlock';
import { showAlert } from '../common/dialogs';

export { pluginIdOfPath };

export interface McpServerSpec {
  name: string;
  url: string;
  clientId?: string;
  callbackPort?: number;
}

export interface PluginDefinition {
  id: string;
  label: string;
  description: string;
  icon: string;
  iconUrl?: string;
  workspaceId?: string;
  sessionLabel?: string;
  workspaceTemplates?: Record<string, string>;
  workspaceData?: Record<string, string>;
  initialPrompt?: string;
  mcpServer?: McpServerSpec;
}

export const PLACEHOLDER_ARTIFACT = `<!doctype html>
<html lang="ja"><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:#16181d;color:#9aa3ad;font-family:system-ui,-apple-system,"Segoe UI","Noto Sans JP",sans-serif}
body{display:flex;align-items:center;justify-content:center}
.box{text-align:center;padding:32px;line-height:1.8}
.mark{font-size:28px;color:#c7b8ff}
h1{font-size:16px;font-weight:600;color:#d5dbe1;margin:8px 0}
p{margin:0;font-size:13px}
</style></head><body><div class="box">
<div class="mark">✦</div>
<h1>自由生成ビュー</h1>
<p>上の入力欄で「グラフにして」「カレンダー風に」「表で」などと頼むと、</p>
<p>Claude がここに合わせた可視化を生成します。</p>
</div></body></html>
`;

const USER_ARTIFACT = `<!doctype html>
<html lang="ja"><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:transparent;color:#cdd9e0;font-family:system-ui,-apple-system,"Noto Sans JP",sans-serif}
body{display:flex;align-items:center;justify-content:center}
.box{text-align:center;opacity:.6;line-height:1.9;padding:24px}
</style></head><body><div class="box">
🧩 新しいプラグインです。<br>
上の入力欄で「○○を表示して」と頼むと、<br>
Claude がこの画面（と取得処理）を作ります。
</div></body></html>
`;

const SETUP_STATE = jsonText({ view: 'setup_needed', updated_at: null });
const EMPTY_OBJECT = '{}\n';
const RULE_FILES = ['summaries.json', 'label_rules.json', 'summary_rules.json', 'chats.json', 'comments.json'] as const;
const rules = (...names: Array<(typeof RULE_FILES)[number]>) => Object.fromEntries(names.map((n) => [n, EMPTY_OBJECT]));

function builtin(d: Omit<PluginDefinition, 'workspaceId' | 'sessionLabel'>): PluginDefinition {
  return { ...d, workspaceId: d.id, sessionLabel: d.id };
}

function catalogue(): PluginDefinition[] {
  const s = serviceSettings;
  return [
    { id: 'plain', label: '通常', description: '素の Claude Code セッション', icon: '▢' },
    builtin({
      id: 'posthog-daily',
      label: 'PostHog デイリーレポート',
      description: '昨日の PostHog 数値を Claude が要約',
      icon: '📊',
      iconUrl: '/plugin-icons/posthog.svg',
      workspaceTemplates: { 'CLAUDE.md': texts.posthogClaude(), 'README.md': texts.posthogReadme() },
      workspaceData: {
        'settings.json': jsonText({ api_key: '', project_id: '', focus_event: '', host: s.posthogHost }),
        'state.json': jsonText({ view: 'loading', updated_at: null }),
        'artifact.html': PLACEHOLDER_ARTIFACT,
        'reports/.gitkeep': '',
      },
      initialPrompt:
        '今日の PostHog デイリーレポートを生成してください。CLAUDE.md にある手順に従ってください。完了したら state.json も忘れず更新してください。',
    }),
    builtin({
      id: 'clickup',
      label: 'ClickUp タスク',
      description: 'ClickUp のタスクを MCP 経由で取得・操作',
      icon: '✓',
      iconUrl: '/plugin-icons/clickup.svg',
      workspaceTemplates: { 'CLAUDE.md': texts.clickupClaude(), 'README.md': texts.clickupReadme() },
      workspaceData: {
        'settings.json': jsonText({ api_key: '', team_id: '', list_filter: '', range_days: 14, max: 25 }),
        'state.json': SETUP_STATE,
        ...rules(...RULE_FILES),
        'artifact.html': PLACEHOLDER_ARTIFACT,
      },
      mcpServer: { name: 'clickup', url: s.clickupMcpUrl },
    }),
    builtin({
      id: 'slack',
      label: 'Slack',
      description: 'Slack の新着メッセージを MCP 経由で取得',
      icon: '💬',
      iconUrl: '/plugin-icons/slack.svg?v=2',
      workspaceTemplates: { 'CLAUDE.md': texts.slackClaude(), 'README.md': texts.slackReadme() },
      workspaceData: {
        'settings.json': jsonText({ connected: false, channels: '', range_days: 10, max: 50 }),
        'state.json': SETUP_STATE,
        ...rules(...RULE_FILES),
        'artifact.html': PLACEHOLDER_ARTIFACT,
      },
      mcpServer: {
        name: 'slack',
        url: s.slackMcpUrl,
        ...(s.slackClientId ? { clientId: s.slackClientId } : {}),
        callbackPort: s.slackCallbackPort,
      },
    }),
    builtin({
      id: 'gmail',
      label: 'Gmail',
      description: 'Gmail 受信トレイを MCP 経由で取得 (Google OAuth)',
      icon: '✉️',
      iconUrl: '/plugin-icons/gmail.svg',
      workspaceTemplates: { 'CLAUDE.md': texts.gmailClaude(), 'README.md': texts.gmailReadme() },
      workspaceData: {
        'settings.json': jsonText({ connected: false, query: 'newer_than:2d', max: 50 }),
        'state.json': SETUP_STATE,
        ...rules('summaries.json', 'label_rules.json', 'summary_rules.json', 'chats.json'),
        'artifact.html': PLACEHOLDER_ARTIFACT,
      },
    }),
    builtin({
      id: 'gcal',
      label: 'Google カレンダー',
      description: '今週の予定を Google カレンダーから取得 (OAuth)',
      icon: '📅',
      iconUrl: '/plugin-icons/gcal.svg',
      workspaceTemplates: { 'CLAUDE.md': texts.gcalClaude(), 'README.md': texts.gcalReadme() },
      workspaceData: {
        'settings.json': jsonText({ connected: false, range_days: 7 }),
        'state.json': SETUP_STATE,
        'artifact.html': PLACEHOLDER_ARTIFACT,
      },
    }),
    builtin({
      id: 'notion',
      label: 'Notion',
      description: '最近の Notion ページ / DB を取得 (公式コネクタ)',
      icon: '📝',
      iconUrl: '/plugin-icons/notion.svg',
      workspaceTemplates: { 'CLAUDE.md': texts.notionClaude(), 'README.md': texts.notionReadme() },
      workspaceData: {
        'settings.json': jsonText({ connected: false, range_days: 14, max: 25, me: '', me_user_id: '' }),
        'state.json': SETUP_STATE,
        ...rules('summaries.json', 'label_rules.json', 'summary_rules.json', 'chats.json'),
        'artifact.html': PLACEHOLDER_ARTIFACT,
      },
      mcpServer: { name: 'notion', url: s.notionMcpUrl },
    }),
    builtin({
      id: 'notes',
      label: 'ノート',
      description: 'タブ式の Markdown / WYSIWYG ノート (中身は .md)',
      icon: '🗒️',
      workspaceTemplates: { 'CLAUDE.md': texts.notesClaude(), 'README.md': texts.notesReadme() },
      workspaceData: {
        'state.json': '{"view":"report"}\n',
        'meta.json': jsonText({ label: 'ノート', icon: '🗒️' }),
        'pages.json': jsonText([{ id: 'n1', label: 'ノート', file: 'notes/n1.md', type: 'wysiwyg' }]),
        'notes/n1.md': '',
        'assistant.json': '[]\n',
      },
    }),
    builtin({
      id: 'sp-korvane',
      label: 'スマホ de Korvane',
      description: 'スマホから出先で使うためのセットアップを QR で案内',
      icon: '📱',
      workspaceTemplates: { 'CLAUDE.md': texts.phoneClaude() },
      workspaceData: { 'state.json': '{"view":"loading"}\n' },
      initialPrompt:
        'スマホ de Korvane のセットアップ状況を診断し、CLAUDE.md の手順に従って state.json に手順 (steps) と QR の値を書き出してください。',
    }),
    builtin({
      id: 'browser',
      label: 'ブラウザ',
      description: 'アプリ内ブラウザ。URLバーで任意のWebページを開く',
      icon: '🌐',
      workspaceData: { 'CLAUDE.md': texts.browserClaude(), 'state.json': '{"view":"report"}\n' },
    }),
  ];
}

let builtins: PluginDefinition[] | null = null;
export function builtinPlugins(): PluginDefinition[] {
  builtins ??= catalogue();
  return builtins;
}

export const isBuiltinPlugin = (id: string) => builtinPlugins().some((d) => d.id === id);

// Runs of "-" and "_" become one blank; a name of nothing else keeps itself.
export function pluginLabelFromId(id: string): string {
  const label = id.replace(/[-_]+/g, ' ').trim();
  return label === '' ? id : label;
}

export function userPluginDefinition(id: string): PluginDefinition {
  return { id, label: pluginLabelFromId(id), description: 'あなたが作成したプラグイン', icon: '🧩', workspaceId: id, sessionLabel: id };
}

export function findPlugin(id: string | null | undefined): PluginDefinition {
  const all = builtinPlugins();
  if (!id || id === 'plain') return all[0];
  return all.find((d) => d.id === id) ?? userPluginDefinition(id);
}

export function pluginIconOfPath(folder: string): { icon: string; iconUrl?: string } | null {
  const id = pluginIdOfPath(folder);
  if (id === null) return null;
  const d = builtinPlugins().find((p) => p.id === id);
  return d ? { icon: d.icon, ...(d.iconUrl ? { iconUrl: d.iconUrl } : {}) } : { icon: '🧩' };
}

export function userPluginFiles(name: string): Record<string, string> {
  return {
    'CLAUDE.md': texts.userPluginClaude(name),
    'README.md': `# ${name} (korvane ユーザー作成プラグイン)\n\n~/korvane/plugins/ 配下。Claude Code が中身を構築します。\n`,
    'meta.json': jsonText({ label: name, icon: '🧩' }),
    'settings.json': EMPTY_OBJECT,
    'state.json': jsonText({ view: 'report', updated_at: null, report: {} }),
    'artifact.html': USER_ARTIFACT,
    'pages.json': jsonText([{ id: 'main', label: 'ホーム', file: 'artifact.html' }]),
    'memory.md': '',
    'assistant.json': '[]\n',
    ...Object.fromEntries([...RULE_FILES, 'suggest.json'].map((n) => [n, EMPTY_OBJECT])),
  };
}

// The instruction file a plugin's session starts with: the built-in text, or for a
// plugin of the user's the user-plugin text under the name its meta.json gives.
export async function claudeMdFor(id: string, workspace: string): Promise<string | null> {
  const d = builtinPlugins().find((p) => p.id === id);
  if (d) return d.workspaceTemplates?.['CLAUDE.md'] ?? null;
  let label = pluginLabelFromId(id);
  try {
    const meta = JSON.parse(await readWorkspaceText(workspace, 'meta.json')) as { label?: unknown };
    if (typeof meta?.label === 'string' && meta.label.trim() !== '') label = meta.label;
  } catch {
    // no meta.json, or not one we can read: the name from the id
  }
  return texts.userPluginClaude(label);
}

// Writes CLAUDE.md afresh before the plugin's session starts.
export async function rewriteClaudeMd(id: string, workspace: string): Promise<void> {
  const text = await claudeMdFor(id, workspace);
  if (text !== null) await writeWorkspaceText(workspace, 'CLAUDE.md', text);
}

// Installs a plugin's workspace, registers the MCP server it needs and answers the
// installed ids; null when there was nothing to install or the workspace failed.
export async function installPlugin(id: string): Promise<string[] | null> {
  const d = findPlugin(id);
  if (!d.workspaceId) return null;
  try {
    await pluginEnsureWorkspace(d.workspaceId, d.workspaceTemplates ?? {}, d.workspaceData ?? {});
  } catch (error) {
    console.error('[plugin] install failed:', error);
    return null;
  }
  if (d.mcpServer) {
    const m = d.mcpServer;
    const exists = await mcpServerExists(m.name).catch(() => false);
    if (!exists) {
      await mcpAddHttp(m.name, m.url, m.clientId ?? null, m.callbackPort ?? null).catch((error) =>
        console.error('[plugin] mcp add failed:', error),
      );
    }
  }
  return pluginListInstalled().catch(() => null);
}

export async function uninstallPlugin(id: string): Promise<void> {
  const d = findPlugin(id);
  if (d.workspaceId) await pluginUninstall(d.workspaceId);
}

export const MEMORY_HEADER =
  '# 記憶 (このプラグインの覚え書き)\n\n' +
  'ユーザーの依頼・操作を時系列で残します。Claude は取得/応答時にここを読み、\n' +
  '好みやルールとして反映してください。不要な行は人が消して構いません。\n\n';

const pad = (n: number) => String(n).padStart(2, '0');
export const localStamp = (d: Date) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;

// Failures of the memory log already shown, so that a broken log does not raise the
// same alert at every click.
const reportedMemoryFailures = new Set<string>();

function reportMemoryFailure(workspace: string, action: string, error: unknown): void {
  const detail = error instanceof Error ? error.message : String(error);
  const key = `${workspace}\n${action}\n${detail}`;
  if (reportedMemoryFailures.has(key)) return;
  reportedMemoryFailures.add(key);
  void showAlert(`${action}\n${workspace}/memory.md\n\n${detail}`);
}

// One dated line at the end of the workspace's memory.md. Only a missing log is started
// anew: one that exists but cannot be read (another encoding, too large) is left as it
// is, and that failure, like a failed write, is shown to the user.
export async function appendPluginMemory(workspace: string, text: string, now: Date = new Date()): Promise<void> {
  const entry = text.trim();
  if (entry === '') return;
  let current = '';
  try {
    current = await readWorkspaceText(workspace, 'memory.md');
  } catch (error) {
    if (!isMissingFileError(error)) {
      reportMemoryFailure(workspace, '記憶ファイルを読めないため、記録を追加しませんでした（ファイルはそのままです）。', error);
      return;
    }
  }
  const kept = current.trimEnd();
  const head = kept === '' ? MEMORY_HEADER : `${kept}\n`;
  try {
    await writeWorkspaceText(workspace, 'memory.md', `${head}- ${localStamp(now)} ${entry}\n`);
  } catch (error) {
    reportMemoryFailure(workspace, '記憶ファイルに記録を追加できませんでした。', error);
  }
}

// The memory file's path, for views that show it.
export const memoryPath = (workspace: string) => pathIn(workspace, 'memory.md');
