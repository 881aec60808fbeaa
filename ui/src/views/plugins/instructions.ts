// The instruction texts of the plugin workspaces (CLAUDE.md and README.md).

export const posthogClaude = () => '# PostHog Daily Report — korvane プラグイン\n';
export const posthogReadme = () => '# PostHog Daily Report (korvane plugin workspace)\n';
export const clickupClaude = () => '# ClickUp タスクボード — korvane プラグイン (MCP 連携)\n';
export const clickupReadme = () => '# ClickUp タスク (korvane plugin workspace)\n';
export const slackClaude = () => '# Slack — korvane プラグイン (MCP 連携)\n';
export const slackReadme = () => '# Slack (korvane plugin workspace)\n';
export const gmailClaude = () => '# Gmail 受信トレイ — korvane プラグイン (MCP 連携)\n';
export const gmailReadme = () => '# Gmail (korvane plugin workspace)\n';
export const gcalClaude = () => '# Google カレンダー — korvane プラグイン (MCP 連携)\n';
export const gcalReadme = () => '# Google カレンダー (korvane plugin workspace)\n';
export const notionClaude = () => '# Notion ノート — korvane プラグイン (MCP 連携)\n';
export const notionReadme = () => '# Notion (korvane plugin workspace)\n';
export const notesClaude = () => '# ノート — korvane プラグイン (Markdown / WYSIWYG エディタ)\n';
export const notesReadme = () => '# ノート (korvane plugin workspace)\n';
export const phoneClaude = () => '# スマホ de Korvane — セットアップガイド (korvane プラグイン)\n';
export const browserClaude = () => '# ブラウザプラグイン\n';
export const userPluginClaude = (name: string) => `# ${name} — korvane ユーザー作成プラグイン\n`;
