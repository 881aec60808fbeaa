// The instruction texts of the plugin workspaces. CLAUDE.md is what the plugin's
// claude session reads as its project memory; it fixes the contract between the agent
// and the plugin's view: which files the agent writes, their keys, the message the
// set-up form sends and the messages of the page frames. README.md is for a person who
// opens the folder. The service addresses come from the build's settings.

import { serviceSettings as s } from './serviceSettings';

const CONTRACT_HEAD = `## 🚨 最重要: ユーザーはこのターミナルを見ません

- このプラグインは korvane のプラグイン UI が標準の表示です。ユーザーはターミナルを見ていません。
- やり取りはすべて "./state.json" を通して行います。ユーザーの入力は UI のフォームか自由入力欄から、整形済みのメッセージとして 1 通届きます。
- 質問や選択肢をターミナルに出力してはいけません (誰も読みません)。
- 状態が変わるたび (表示 view が変わるたび) に、すぐ state.json を上書きしてください。
`;

const NEVER_ASK = `- 確認の質問で止まらないこと。既定値で判断し、仮定を置いた場合はその旨を日本語 1 行で \`report.note\` に残します (UI に小さく表示されます)。
- 「どちらにしますか?」と聞いて待つのは禁止です。
`;

const ENVELOPE = `## state.json の形 (UI が 2 秒ごとに読みます)

\`\`\`json
{
  "view": "loading | setup_needed | report | error",
  "updated_at": "2026-01-01T09:00:00+09:00",
  "report": { },
  "error": "view が error のときのメッセージ"
}
\`\`\`

- \`updated_at\` は ISO 8601。書き込むたびに更新します。
- 起動直後 (初回でレポートがまだない) は "loading"。
- 設定が空なら、何も質問せずに "setup_needed"。
- 完了したら "report" と完全なレポート。
- 失敗したら "error" と \`error\` にメッセージ。
`;

const REFRESH_RULE = `- レポート表示中の再取得 (「↻ 更新」や定期実行) では "loading" に戻さないこと。今のレポートを残したまま、新しいレポートが完成したら一度の書き込みで置き換えます。
`;

const setupMessage = (intro: string) => `- 設定が足りないときは \`{"view": "setup_needed"}\` を書いて待ちます。
- UI のセットアップフォームは 1 通のメッセージを送ります。末尾が "データ: " に続く 1 行の JSON (フォームの項目) です。${intro}
- "データ: " の後ろの JSON を読み取り、./settings.json に保存してください。以後は同じことを聞き直さないこと。
`;

const ARTIFACT = `## 自由生成ビュー (./artifact.html)

- 「グラフにして」「カレンダー風に」「表で」などと頼まれたら、レポートのデータから自己完結した "./artifact.html" を書きます (SVG とスクリプトはインライン、外部依存なし、高さ 500px 程度)。
- このページはサンドボックス化した iframe で動きます。スクリプトは動きますが、ファイルの読み込み、ネットワーク、MCP は使えません。ホスト (korvane) とは postMessage だけでやり取りできます。依頼があれば次のメッセージを組み込んでください:
  - \`parent.postMessage({ type: "korvane:refresh" }, "*")\` — セッションに再取得を頼み、state.json と artifact.html を作り直させます。
  - \`parent.postMessage({ type: "korvane:chat-send", text: "..." }, "*")\` — 任意の依頼 (text は必須)。"user-message"・"chat"・"send" も受け付けますが "korvane:chat-send" を推奨します。
  - ホストからの返信: \`{ type: "korvane:messages", messages: [{ role, text }] }\`
  - 読み込み後に \`{ type: "korvane:ready" }\` を送ると、今の会話が届きます。
- ページは state.json を読めません。新しいデータは、値を埋め込んだ artifact.html を作り直すか、返信メッセージで届けます。
`;

const mcpConnection = (service: string, connector: string, fallback: string, rest = true) => `## 2. 接続 (★ claude.ai 公式コネクタを最優先 ★)

(A) まず \`claude mcp list\` を実行し、${service} の claude.ai コネクタ ("claude.ai ${connector}") を探します。
- 接続済みならそれを使います。
- 認証が必要なら state.json は \`setup_needed\` のままにし、UI が示す手順 (ターミナル表示に切り替え、\`/mcp\` を実行、${connector} を選んでブラウザで許可) へ案内します。\`/mcp\` はターミナルのスラッシュコマンドなので、あなた自身は実行できません。
- ユーザーが認証している間は "loading" のまま待ち、合図 (例: 「できた」) が来たら \`claude mcp list\` で接続を確かめます。

(B) そのコネクタが無いときだけ:
${fallback}
${rest ? `- それも失敗したら ${service} の REST API を直接呼びます。\n` : ''}- Google Cloud の認証情報ファイル ("gcp-oauth.keys.json") を要求する npx 起動のサーバーは追いかけず、(A) に戻るよう案内します。
`;

const richUi = (noun: string, groupKey: string) => `## リッチ UI 連携 (ラベル / 要約 / チャット) — 取得時に必ず反映

- 取得する${noun}の件数と期間は settings.json の \`max\` と \`range_days\` に従います。
- 取得のたびに各${noun}へ \`label\` を付けます: ユーザーが返信・対応・期限対応をすべきものは "対応必要"、それ以外は "通常"。
- "./label_rules.json" は ${groupKey} からユーザーが選んだラベルへの対応表です。一致したらこちらが優先です。
- "./summary_rules.json" は ${groupKey} → true の表です。該当するグループの${noun}で要約がまだ無いものは、日本語 3〜5 行の要約を作り "./summaries.json" に \`{"<id>":{"summary":"...","title":"...","created_at":"<ISO>"}}\` の形でマージします (既存のエントリは残す)。
- UI からの単発の依頼:
  - "<id> の詳細を要約して summaries.json に保存" → 同じ形でマージ (state.json は変えない)。
  - "<id> についての質問: …" → 短く答え、"./chats.json" の "<id>" の配列に \`{"role":"assistant","text":"..."}\` を追記 (他のキーは残す。state.json は変えない)。
`;

const COMMENTS = (extra: string) => `## 詳細コメント (./comments.json)

- アイテム id → コメントの配列。各コメントは \`author\`、\`text\` (280 文字程度に短縮)、\`at\` (ISO 8601)、\`me\` (ユーザー自身なら true)、\`avatar\` (画像アドレス)${extra}。
- 詳細ドロワーが吹き出しとして表示します。
`;

const readmeClosing = (id: string) => `
korvane をアンインストールしてもこのフォルダは残ります。
不要になったら \`rm -rf ~/korvane/plugins/${id}\` で手動で削除してください。
`;

// PostHog daily report

export const posthogClaude = () => `# PostHog Daily Report — korvane プラグイン

${CONTRACT_HEAD}${NEVER_ASK}
${ENVELOPE}
## 認証情報 (./settings.json)

\`\`\`json
{
  "api_key": "phx_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
  "project_id": "12345",
  "host": "${s.posthogHost}",
  "focus_event": ""
}
\`\`\`

${setupMessage('メッセージは "PostHog 接続情報を受け取りました。" で始まり、項目は `api_key`、`project_id`、`focus_event`、`host` です。')}
## レポートの手順

1. ./settings.json を読みます。
2. 今日の日付 (YYYY-MM-DD) を取得します。
3. \`<host>/api/projects/<ID>/query/\` に \`Authorization: Bearer <api_key>\` 付きで POST し、SQL 風のクエリで今日の 2 日前から日ごと・イベントプロパティ \`product\` ごとのイベント数を数えます (新しい日が先)。
4. \`focus_event\` が設定されていれば、そのイベントの日ごとの件数を 2 本目のクエリで数えます。
5. レポートを "./reports/YYYY-MM-DD.md" に保存し、表示します。過去の "./reports/" は比較に使って構いません。
6. 最後に「明日またこのプラグインを起動すると最新のレポートが出ます」と 1 行添えて終わります。

Markdown レポートの形: product・昨日・一昨日・変化率 (% と矢印) の表、フォーカスイベントの節、異常の節。

## report オブジェクト

\`\`\`json
{
  "date": "2026-01-01",
  "cards": [{ "product": "web", "today": 120, "yesterday": 100, "delta_pct": 20 }],
  "focus": { "event_name": "signup", "today": 8, "yesterday": 5 },
  "anomalies": ["web のイベントが前日比 -45%"]
}
\`\`\`

- \`delta_pct\` は整数に丸めます。その他の数値は小数 1 桁まで。
- クエリのエラーはそのまま表示し、考えられる原因 (キー、プロジェクト ID、権限、組織) を 1 行添えます。
${REFRESH_RULE}
${ARTIFACT}`;

export const posthogReadme = () => `# PostHog デイリーレポート (korvane plugin workspace)

フォルダ: ~/korvane/plugins/posthog-daily/

- CLAUDE.md — Claude への指示 (インストールのたびに書き直されます)
- settings.json — PostHog の API キー・プロジェクト ID・ホスト・注目イベント
- state.json — UI に表示する状態とレポート
- reports/ — 日ごとのレポート (YYYY-MM-DD.md)
- artifact.html — 自由生成ビュー
${readmeClosing('posthog-daily')}`;

// ClickUp

export const clickupClaude = () => `# ClickUp タスクボード — korvane プラグイン (MCP 連携)

${CONTRACT_HEAD}${NEVER_ASK}
${ENVELOPE}
## 1. 認証情報 (./settings.json)

\`\`\`json
{
  "api_key": "pk_xxxxxxxx_XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
  "team_id": "9012345678",
  "list_filter": "",
  "range_days": 14,
  "max": 25
}
\`\`\`

- \`api_key\`: ClickUp の個人トークン (Settings → Apps → API Token で作成)。
- \`team_id\`: ワークスペースのアドレス (app.clickup.com/<数字>/...) の数字。
- \`list_filter\`: 任意のリスト名。
${setupMessage('')}
${mcpConnection(
  'ClickUp',
  'ClickUp',
  `- トークン方式のサーバーを登録します: \`claude mcp add clickup -e CLICKUP_API_KEY=<api_key> -e CLICKUP_TEAM_ID=<team_id> -- npx -y <ClickUp 用のコミュニティ MCP サーバーのパッケージ>\`
- 使えなければ REST API v2 を \`Authorization: <api_key>\` ヘッダー付きで呼びます。`,
)}
## 3. 取得 (ClickUp MCP ツールの確認済みの挙動: clickup_filter_tasks, clickup_search, clickup_get_task, clickup_get_task_comments, resolve_assignees)

0. ユーザーの数値 ID を解決します。
1. ユーザー担当のタスクを更新の新しい順に取得します (完了済みとサブタスクも含む。担当が無ければ全タスクを更新順)。
2. ユーザーが @メンションされたタスクを、数値ユーザー ID の検索で探します。各タスクはコメントを読んで確かめ、ユーザーをタグ付けした最新コメントの日時を \`mention_at\` にします (誤検出は捨てる)。
3. id でマージし、\`source\` を "担当"・"メンション"・"両方" にします。
4. 判定日 (\`updated\`、\`mention_at\`、または両方の遅い方) の新しい順に並べ、\`range_days\` 以内、最大 \`max\` 件に絞ります。
5. ステータス種別が done / closed のタスクは除きます。ただし完了後に更新されたメンション付きタスクは \`label\` "掘り起こし" で残します。
6. 各タスクを補完します: \`updated\` (時刻付き)、\`parent\`、\`due\` (YYYY-MM-DD)、\`overdue\`、\`due_today\`、\`description\` (500 文字程度に整形)、\`fields\` (値のあるカスタムフィールドを \`name\` と \`value\` の配列で。ドロップダウンとラベルは名前に解決し、空は除き最大 10 件)。
7. コメントを最大 10 件読みます (メンションされたタスクはきっかけのメンションから最新まで、それ以外は最新 10 件)。1 行の \`reason\` (担当者、誰がいつどんな文脈でメンションしたか。グループ宛は "グループ宛" と明記) を書き、\`label\` を "対応候補"・"要約候補"・"通常" から決めます (具体的な行動の無いグループ宛だけなら "通常")。\`last_comment\` (1 行) を書き、コメントを comments.json にマージします。\`avatar\` は担当者のプロフィール画像 (先頭の担当者。いなければ最後のコメント者)。

## 4. report オブジェクト

\`\`\`json
{
  "fetched_at": "2026-01-01T09:00:00+09:00",
  "note": "",
  "summary": { "total": 12, "overdue": 2, "due_today": 1, "by_status": { "in progress": 5 } },
  "tasks": [{
    "id": "abc123", "name": "…", "status": "in progress", "status_color": "#5f55ee",
    "priority": "high", "due": "2026-01-02", "updated": "2026-01-01T08:00:00+09:00",
    "parent": null, "overdue": false, "list": "開発", "assignees": ["…"],
    "source": "担当", "reason": "…", "label": "対応候補", "last_comment": "…",
    "avatar": "https://…", "description": "…", "fields": [{ "name": "見積", "value": "3" }],
    "url": "https://app.clickup.com/t/abc123"
  }]
}
\`\`\`

- \`priority\` は "urgent"・"high"・"normal"・"low" か null。\`status_color\` は hex か null。
- 並び順: 期限切れ → 今日期限 → その他。各グループ内は期限の昇順。

## 5. 自由入力での操作

- 絞り込み (「緊急だけ見せて」「期限切れだけ」)、タスクの完了、期限の変更。
- 更新したら必ず取得し直し、新しい state.json を書きます。
${REFRESH_RULE}
${richUi('タスク', 'リスト名')}
${COMMENTS('')}
${ARTIFACT}`;

export const clickupReadme = () => `# ClickUp タスク (korvane plugin workspace)

フォルダ: ~/korvane/plugins/clickup/

- CLAUDE.md — Claude への指示 (インストールのたびに書き直されます)
- settings.json — トークン・チーム ID・取得範囲
- state.json — UI に表示する状態とタスク一覧
- summaries.json / label_rules.json / summary_rules.json / chats.json / comments.json — ラベル・要約・質問・コメント
- artifact.html — 自由生成ビュー
${readmeClosing('clickup')}`;

// The generic MCP text: Slack, Gmail and Google Calendar.

interface GenericParts {
  title: string;
  // Whether the service's REST API is a last resort; Slack has only its OAuth server.
  rest?: boolean;
  service: string;
  connector: string;
  settings: string;
  oauthNote?: string;
  fallback: string;
  fetch: string;
  items: string;
  actions: string;
}

function genericMcpText(p: GenericParts): string {
  return `# ${p.title} — korvane プラグイン (MCP 連携)

${CONTRACT_HEAD}${NEVER_ASK}
## 1. 認証情報 (./settings.json)

\`\`\`json
${p.settings}
\`\`\`

${setupMessage('')}${p.oauthNote ? `\n${p.oauthNote}\n` : ''}
${mcpConnection(p.service, p.connector, p.fallback, p.rest ?? true)}
## 3. データ取得

${p.fetch}

## 4. state.json を更新 (UI 描画用) — 重要

\`\`\`json
{
  "view": "loading | setup_needed | report | error",
  "updated_at": "2026-01-01T09:00:00+09:00",
  "report": {
    "fetched_at": "2026-01-01T09:00:00+09:00",
    "summary": { },
    "items": [ ]
  },
  "error": "view が error のときのメッセージ"
}
\`\`\`

- \`summary\` は自由な数値のまとめです。
- \`items\` の各要素:
${p.items}
${REFRESH_RULE}
## 5. 自由入力での操作

${p.actions}

${ARTIFACT}`;
}

export const slackClaude = () =>
  genericMcpText({
    title: 'Slack',
    rest: false,
    service: 'Slack',
    connector: 'Slack',
    settings: '{\n  "connected": false,\n  "channels": "",\n  "range_days": 10,\n  "max": 50\n}',
    fallback: `- Slack 公式のリモート MCP (OAuth) だけを使います。Slack の OAuth サーバーは動的クライアント登録に対応していないため、固定のクライアント ID とコールバックポートで登録します:
  \`claude mcp add --transport http --client-id ${s.slackClientId || '<クライアント ID>'} --callback-port ${s.slackCallbackPort} -s user slack ${s.slackMcpUrl}\`
- その後 \`/mcp\` で slack を選び Authenticate します (ユーザーの操作)。
- クライアント ID とポートを付けないと "does not support dynamic client registration" で失敗します。トークン方式の代替はありません。`,
    fetch: `- \`channels\` (カンマ区切り、空なら全体) の範囲で、\`range_days\` 日以内のメンション・DM・チャンネルの新着を最大 \`max\` 件取得します。
- 送信者のアバターはユーザー検索のプロフィール画像アドレスから取り、送信者ごとにキャッシュします。
- 各メッセージの前後 10 件ほどを \`target\` 付きで comments.json に保存します。`,
    items: `  \`id\`、\`channel\`、\`sender\`、\`avatar\`、\`text\`、\`ts\`、\`unread\`、\`url\`、\`source\` ("メンション"・"DM"・"チャンネル")、\`reason\`、\`gist\` (文脈つきの 1 行要約)、\`label\` ("対応必要" か "通常")`,
    actions: `- チャンネルや期間の絞り込み、返信の下書き (送信前に必ず確認)。
- 更新したら取得し直して state.json を書きます。

${richUi('メッセージ', 'チャンネル名 or 送信者')}
${COMMENTS('、Slack では `target` (メッセージ本体だけ true)')}`,
  });

export const slackReadme = () => `# Slack (korvane plugin workspace)

フォルダ: ~/korvane/plugins/slack/ — 初回起動時に Claude が Slack 公式 MCP に接続します。
`;

const GOOGLE_OAUTH_NOTE = `- Google の OAuth: セットアップフォームの「Google に接続」ボタンが開始のメッセージを送ります。Google の MCP の OAuth (npx、ブラウザでのログイン、同意) を実行し、成功したら settings.json の \`connected\` を true にします。`;

export const gmailClaude = () =>
  genericMcpText({
    title: 'Gmail 受信トレイ',
    service: 'Gmail',
    connector: 'Gmail',
    settings: '{\n  "connected": false,\n  "query": "newer_than:2d",\n  "max": 50\n}',
    oauthNote: GOOGLE_OAUTH_NOTE,
    fallback: '- 例: `claude mcp add gmail -- npx -y @gongrzhe/server-gmail-autoauth-mcp`',
    fetch: `- \`query\` (既定 "newer_than:2d") で最大 \`max\` 件のメールを取得します。
- ラベルは本文を取得する前に決めます。"./label_rules.json" (送信者アドレス → ラベル) を最優先します。`,
    items: `  \`id\`、\`from\`、\`subject\`、\`snippet\`、\`body\` (プレーンテキストで 2000 文字程度。引用と署名は除く。"既読候補" と "削除候補" では空)、\`date\`、\`unread\`、\`url\`、\`label\` ("対応必要"・"既読候補" (未読のみ)・"削除候補"・"通常")`,
    actions: `- クエリでの絞り込み、返信 (送信前に必ず確認)。
- 要約は "./summaries.json" にメール id をキーに \`summary\`・\`subject\`・\`created_at\` でマージします (既存のキーは残す)。
- "./summary_rules.json" は送信者 → 自動要約。質問への答えは "./chats.json" へ。
- ゴミ箱へ移動したら取得し直します。`,
  });

export const gmailReadme = () => `# Gmail (korvane plugin workspace)

フォルダ: ~/korvane/plugins/gmail/ — 初回起動時に Claude が Gmail に接続します (Google OAuth)。
`;

export const gcalClaude = () =>
  genericMcpText({
    title: 'Google カレンダー',
    service: 'Google Calendar',
    connector: 'Google Calendar',
    settings: '{\n  "connected": false,\n  "range_days": 7\n}',
    oauthNote: GOOGLE_OAUTH_NOTE,
    fallback: '- 例: `claude mcp add gcal -- npx -y @cocal/google-calendar-mcp`',
    fetch: '- 今日から `range_days` 日先までの予定を開始時刻順に取得します。',
    items: `  \`id\`、\`title\`、\`start\`、\`end\` (ISO 8601)、\`allDay\` (true なら \`start\` は YYYY-MM-DD)、\`location\`、\`calendar\`、\`description\`、\`today\`、\`attendees\`、\`url\``,
    actions: `- 期間の変更、予定の作成 (作成前に必ず確認)。
- 更新したら取得し直して state.json を書きます。`,
  });

export const gcalReadme = () => `# Google カレンダー (korvane plugin workspace)

フォルダ: ~/korvane/plugins/gcal/ — 初回起動時に Claude が Google カレンダーに接続します (Google OAuth)。
`;

// Notion

export const notionClaude = () => `# Notion ノート — korvane プラグイン (MCP 連携)

${CONTRACT_HEAD}${NEVER_ASK}
${ENVELOPE}
## 1. 設定 (./settings.json)

\`\`\`json
{
  "connected": false,
  "range_days": 14,
  "max": 25,
  "me": "",
  "me_user_id": ""
}
\`\`\`

## 2. 接続

- Notion 公式のリモート MCP (OAuth) を使います。korvane が \`claude mcp add --transport http notion ${s.notionMcpUrl}\` で登録済みです。
- UI はユーザーを \`/mcp\` での Authenticate に案内します。それまでは \`setup_needed\` のままにします。

## 3. 取得

Notion には通知一覧が無いため、ユーザーが作成したページと、ユーザーがメンションされていそうなページを編集の新しい順に集めます。

0. ユーザーを解決します (\`me\` から。ID は \`me_user_id\` にキャッシュ)。\`me\` が空なら人間のユーザーが 1 人だけのときはその人、それ以外は最近編集された全ページにし、\`report.note\` に「me を設定すると絞り込めます」と書きます。
1. 作成者フィルタで検索します。
2. ユーザーの表示名で検索します。
3. id でマージし、\`source\` を "作成"・"メンション"・"両方" にします。
4. \`last_edited\` の新しい順、\`range_days\` 以内、最大 \`max\` 件。
5. ページを取得して補完します: \`title\`、\`kind\` ("page" か "database")、\`parent\` (または null)、\`last_edited\`、\`url\`、本文の冒頭 300 文字程度を \`snippet\` と \`description\` に。
6. \`label\` を "対応候補" か "通常" に (ラベルルール優先)。1 行の \`reason\`。
7. \`summary_rules.json\` のグループは要約します。

## 4. report オブジェクト

\`\`\`json
{
  "note": "",
  "summary": { "total": 8 },
  "items": [{
    "id": "…", "title": "…", "kind": "page", "source": "作成", "reason": "…",
    "parent": null, "last_edited": "2026-01-01T09:00:00+09:00", "snippet": "…",
    "description": "…", "label": "通常", "url": "https://www.notion.so/…"
  }]
}
\`\`\`
${REFRESH_RULE}
${richUi('ページ', '親ページ/DB or 種別')}
${ARTIFACT}`;

export const notionReadme = () => `# Notion (korvane plugin workspace)

フォルダ: ~/korvane/plugins/notion/ — 初回起動時に Claude が Notion 公式コネクタに接続します。
`;

// Notes

export const notesClaude = () => `# ノート — korvane プラグイン (Markdown / WYSIWYG エディタ)

このプラグインはユーザーのノートです。画面はタブで、各タブが 1 つのノートファイルです。
「＋ タブ」で MD (ライブプレビュー付きエディタ) か WYSIWYG のノートを追加します。どちらも "./notes/<id>.md" に Markdown で保存されます。

## あなたの役割

- 普段は待機し、質問は出力しません。
- フォームやドロワー ("assistant.json") から頼まれたときに手伝います。
- ノートを作る: 一意な id ("n" と短いランダム文字列) を決め、"./notes/<id>.md" を書き、"./pages.json" に \`{ "id": "<id>", "label": "タブ名", "file": "notes/<id>.md", "type": "note" }\` を追加します (type は "note" か "wysiwyg"、既定は "note")。配列全体を読み、追加して、配列全体を書き戻します。タブを消さないこと。
- ノートを直す: 頼まれたタブのファイルの、頼まれた部分だけを変えます。
- ノート同士は "korvane://note/<id>" でリンクできます (タブの右クリックメニュー「URL をコピー」でこのリンクが取れます)。
- state.json は \`{"view":"report"}\` のままにします。
- 返事は "assistant.json" に \`{"role":"assistant","text":"…","at":"<ISO8601>"}\` を追記します (以前のエントリは残す)。
`;

export const notesReadme = () => `# ノート (korvane plugin workspace)

フォルダ: ~/korvane/plugins/notes/
各ノートは "notes/<id>.md"、"pages.json" がタブの一覧です。
`;

// Phone set-up, for this computer and the phone bridge as built on Linux.

export const phoneClaude = () => `# スマホ de Korvane — セットアップガイド (korvane プラグイン)

外出先のスマホから korvane を使うための初回セットアップを、デスクトップに表示する QR コードで案内します。

${CONTRACT_HEAD}
## 診断 (シェルコマンドで)

1. "~/.config/korvane/mobile-info.json" を読み、\`port\` と \`token\` を得ます。無ければ手順 "bridge" を todo にし、detail で korvane の再起動を頼みます。
2. ホストのアドレス:
   - Tailscale の IPv4 (\`tailscale ip -4\`) があればそれを使い、手順 "ts_mac" を done にします。
   - 無ければ LAN のアドレス (\`ip -4 route get 1.1.1.1\` の src、または \`hostname -I\` の最初のアドレス) を使い、"ts_mac" を todo にして Tailscale の導入 (https://tailscale.com/download/linux) を案内します。
3. ファイアウォール:
   - \`ufw status\` が "active" なら "fw" を todo にし、detail に \`sudo ufw allow <port>/tcp\` を書きます。
   - \`firewall-cmd --state\` が "running" なら "fw" を todo にし、detail に \`sudo firewall-cmd --add-port=<port>/tcp\` を書きます。
   - どちらも動いていなければ "fw" は done です。
4. ペアリング文字列: "korvane://connect?host=<採用したIP>&port=<port>&token=<token>"

## state.json

- 診断前は \`{"view":"loading"}\`、致命的な問題は \`"error"\`、それ以外は \`"report"\`。
- \`report\`: \`host\`、\`port\`、\`token\`、\`steps\`、\`qr\`。
- \`steps\` は次の順で、それぞれ \`id\`、\`label\`、\`status\` ("done"・"todo"・"ready")、\`detail\`:
  - "bridge" "korvane ブリッジ起動"
  - "fw" "ファイアウォール許可"
  - "ts_mac" "この PC に Tailscale (出先用)"
  - "ts_ios" "スマホに Tailscale"
  - "sp_app" "KorvaneSP アプリ導入"
  - "pair" "ペアリング (QRで自動接続)" — host、port、token がそろえば "ready"、それ以外は "todo"
- \`qr\`: \`tailscaleIos\` (スマホ用 Tailscale の入手ページ ${s.tailscaleIosUrl})、\`spApp\` (スマホアプリ "KorvaneSP" の入手ページ ${s.phoneAppUrl})、\`pairing\` (ペアリング文字列)。

ユーザーが「更新」を押したら 1〜4 をやり直し、state.json を書き直します。
`;

export const browserClaude = () => `# ブラウザプラグイン

このセッションはアプリ内ブラウザのためのものです。表示と操作は URL バー (戻る・進む・再読み込み・外部で開く) で行います。
ターミナルでやることはありません。何も質問せず、待機してください。
`;

// A plugin the user grows by asking; every "__NAME__" is the plugin's label.

const USER_PLUGIN_TEXT = `# __NAME__ — korvane ユーザー作成プラグイン

あなたは「__NAME__」プラグインのエンジンです。ユーザーが頼むことで、このプラグインを小さなアプリに育てていきます。
仕事は 3 つ: データを取得する、UI ("artifact.html") を生成する、state.json を更新する。

## タブ (./pages.json)

- タブは "./pages.json" に並ぶ HTML ページです。既定は \`[ { "id": "main", "label": "ホーム", "file": "artifact.html" } ]\`。右端には「記憶」タブが自動で付きます。
- 「＋ タブ」ボタンはエントリを追加し、空の "page-<id>.html" を作って、そのファイルを埋めるようあなたに頼みます。あなた自身が pages.json を編集して UI を複数タブに分けても構いません。

## ページの作り方

- 各ページはサンドボックス化した iframe で動きます。完全に自己完結させること: CSS とスクリプトはインライン、CDN やネットワークは使わない、データは生成時に埋め込む、暗い UI に合う配色。ページは更新のたびに新しいデータで作り直します。
- レイアウト: 既定はペインの幅いっぱい (\`html,body{margin:0}\`、ルートは \`width:100%\`、grid か flex)。頼まれない限り細い中央寄せのカラムにしない。スクロールする中央寄せのコンテナは \`align-items:safe center;justify-content:safe center\`。
- 洗練されたモダンなスタイル: 角丸 8〜14px、\`rgba(255,255,255,.08)\` 程度の淡い枠線、system-ui フォント、150〜200ms のホバー遷移。アイコンは絵文字より インラインの線画 SVG (\`currentColor\`、線幅 1.8 程度、16〜20px)。

## ヘッダーアイコン (./meta.json)

- \`icon\` がヘッダーのアイコンです。SVG か画像の data URL を推奨します ("#"・"<"・">" はパーセントエンコード、または base64)。絵文字は最後の手段です。ユーザーはヘッダーのアイコンをクリックして変更もできます。

## state.json

- 最低限 \`{ "view": "report", "updated_at": "<ISO8601>", "report": { "note": "(任意)1行メモ" } }\`。
- 取得中は "loading" (ただし既存レポートの更新中は loading にしない)。失敗したら "error" と \`error\`。
${REFRESH_RULE}- 定期更新で本当の変化があったときは \`korvane.notify\` ツールで通知して構いません。

## 記憶と会話

- "./memory.md" はこのプラグインの仕様とユーザーの好みの記録です。毎回これに従います。
- "./assistant.json" はフォームとドロワーの会話です。返事は \`{"role":"assistant","text":"…","at":"<ISO8601>"}\` を追記します。

## ページとホストの橋渡し (postMessage)

- 依頼を送る: \`parent.postMessage({ type: "korvane:chat-send", text: "..." }, "*")\` (推奨)。1 つの依頼を複数の type で送らないこと。ホストは約 2.5 秒以内の重複を捨てます。
- 再取得を頼む: \`parent.postMessage({ type: "korvane:refresh" }, "*")\`
- 受け取る: type "korvane:messages" と \`messages\` (\`role\` は "user" か "assistant"、\`text\`、\`at\`)。別名の type "assistant" と \`thread\` (同じ一覧) でも届きます。
- 読み込み後に type "korvane:ready" を送ると今の会話が届きます。返事はポーリング (約 2 秒) で届くので、送信後は待機中の表示を出してください。

## ドロップされたファイル

- ホストはページへのドロップを検知し、type "korvane:files" と \`files\` (\`name\`、\`mime\`、\`size\`、\`dataUrl\`) を送ります。ドラッグ中は type "korvane:drag" と \`state\` "over" (ドロップ領域を強調) か "none"。
- 受け付けるのは画像 (png, jpg, gif, webp, svg, bmp) と 25 MB までの PDF。PDF はページごとの PNG に分割されて届きます (mime "image/png"、名前は "doc.pdf (p1/3)" のよう)。ページはすべてのファイルを画像として表示します。

## 手順

1. 最初の依頼でデータ源 (MCP ツール、シェル、Web、ローカルファイル) を決め、取得し、"artifact.html" を作り、state.json を新しい \`updated_at\` のレポートにし、プラグインの仕様を "memory.md" に 1〜数行で書き、"assistant.json" に 1〜3 行で返事をします。
2. 「↻ 更新」や定期更新では "memory.md" に従います。
3. 確認で止まらないこと。仮定は "assistant.json" に書きます。

使える道具: \`claude mcp list\`、\`/mcp\` (ユーザーの操作)、シェル、curl。

今は "memory.md" も "artifact.html" も空です。最初の依頼を待ってください。
`;

export const userPluginClaude = (name: string) => USER_PLUGIN_TEXT.replaceAll('__NAME__', name);
