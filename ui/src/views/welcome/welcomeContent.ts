// What the welcome screen says: the release history, the recommended shortcuts and the
// request that registers korvane_mcp with the user's claude.

import { instructionBlockLines } from '../../lib/instructionBlock';

export interface Release {
  version: string;
  date: string;
  items: { title: string; desc?: string }[];
}

export const RELEASES: Release[] = [
  { version: '0.18.0', date: '2026-07-17', items: [{ title: '意見・要望をいつでも送れる', desc: 'ヘッダーのボタンから、そのまま開発チームに届きます。' }] },
  { version: '0.17.0', date: '2026-07-17', items: [{ title: 'キャンバス一覧', desc: 'エージェントが出した調査結果を ✦ からいつでも開き直せます。' }] },
  {
    version: '0.16.0',
    date: '2026-07-17',
    items: [
      { title: '記憶ハブ', desc: 'プロジェクトをまたいだ記憶を一か所で見て、司書に質問できます。' },
      { title: '自動保存のルール', desc: 'どのディレクトリで作業しても、ルールに沿って記憶が残ります。' },
      { title: '人間関係グラフ', desc: '人物の記憶とそのつながりを図で見られます。' },
      { title: '自作タブ', desc: '司書に頼んで、記憶を好きな形で表示するタブを作れます。' },
      { title: '初回の記憶づくり', desc: '今の状態から最初の記憶をまとめて作れます。' },
    ],
  },
  {
    version: '0.10.0',
    date: '2026-06-02',
    items: [
      { title: '画像メモリ', desc: '画面のボタンを見た目で覚えて、あとで探してクリックできます。' },
      { title: '画面 OCR と文字検索' },
      { title: '範囲キャプチャ', desc: 'ドラッグで選んだ範囲を覚えたり読んだりできます。' },
      { title: 'クリップボード画像の取り込み' },
    ],
  },
  {
    version: '0.9.0',
    date: '2026-06-02',
    items: [
      { title: 'スマホと繋ぐ', desc: 'QR コードでペアリングして、スマホからセッションを見て操作できます。' },
      { title: 'LAN からの接続を選べる' },
      { title: 'スマホから新しいセッション' },
      { title: 'プラグインのファイルをスマホで開く' },
      { title: '接続の安定性を改善' },
    ],
  },
  {
    version: '0.8.0',
    date: '2026-06-02',
    items: [
      { title: 'プラグイン', desc: 'ワークスペースごとに専用の画面を持つ Claude セッションを起動できます。' },
      { title: 'プラグイン管理' },
      { title: 'アシスタントチャット' },
      { title: 'プラグインの音声入力' },
      { title: 'プラグインの自動更新' },
    ],
  },
  {
    version: '0.7.0',
    date: '2026-06-01',
    items: [
      { title: 'Git パネル', desc: 'ブランチ・差分・コミットを横で確認できます。' },
      { title: 'ファイルツリー' },
      { title: 'エディタで開く' },
      { title: '画像・PDF ビューア' },
      { title: 'ブランチ切り替え' },
    ],
  },
  {
    version: '0.6.0',
    date: '2026-06-01',
    items: [
      { title: 'Codex に対応', desc: 'Claude と Codex を並べて使えます。' },
      { title: 'チームでまとめる' },
      { title: 'レビューの自動依頼' },
      { title: 'エージェントの使い分けルール' },
    ],
  },
  {
    version: '0.5.0',
    date: '2026-06-01',
    items: [
      { title: '使用量の表示', desc: 'プランの残りとレート制限をヘッダーで確認できます。' },
      { title: '停止の通知' },
      { title: '自動入れ替え' },
      { title: 'オフィス表示' },
    ],
  },
  {
    version: '0.4.0',
    date: '2026-05-31',
    items: [
      { title: 'ピン留めと並べて表示' },
      { title: '全タイル表示' },
      { title: 'プレビューサイドバー' },
      { title: 'セッションの復元', desc: '再起動してもセッションが戻ります。' },
    ],
  },
  {
    version: '0.3.0',
    date: '2026-05-30',
    items: [{ title: 'Markdown ビューア' }, { title: '開発プレビュー', desc: '要素ピッカーでエージェントに場所を伝えられます。' }, { title: 'ブラウザ表示' }],
  },
  {
    version: '0.2.0',
    date: '2026-05-29',
    items: [{ title: 'korvane MCP', desc: 'エージェント同士でセッションを見たり起動したりできます。' }, { title: 'デスクトップ通知' }],
  },
  {
    version: '0.1.1',
    date: '2026-05-25',
    items: [
      { title: '最初のリリース', desc: '複数の Claude Code セッションを 1 ウィンドウで見張れます。' },
      { title: '入力待ち・承認待ちの検出' },
      { title: 'ショートカット' },
      { title: 'ダーク / ライトテーマ' },
    ],
  },
];

// Written in key-text form; shown in the platform's labels.
export const RECOMMENDED_SHORTCUTS: [string[], string][] = [
  [['⌘N'], '新しいセッションを起動'],
  [['⌘D'], '今のセッションを複製'],
  [['⌘←', '⌘→'], '同じ階層のとなりへ移動'],
  [['⌘↓'], '子セッションへ入る'],
  [['⌘↑'], '親へ戻る (一番上なら全タイル表示)'],
  [['⌘L'], '右のプレビューサイドバー開閉'],
];

const BACKQUOTE = '`';

export function mcpSetupRequest(name: string, path: string, block: string[] = instructionBlockLines()): string {
  const fence = BACKQUOTE.repeat(3);
  return [
    '以下を実行して korvane MCP を設定し、最後に動作確認をしてください:',
    '',
    `1. ${BACKQUOTE}claude mcp add --scope user ${name} ${path}${BACKQUOTE} を実行`,
    `2. ${BACKQUOTE}claude mcp list${BACKQUOTE} で ${name} が ✓ Connected か確認`,
    '3. ~/.claude/CLAUDE.md に下の HEREDOC ブロックを追記 (既存内容は保持)。markdown 内のマーカーで管理されてるので再実行時は重複しないように内側だけ更新:',
    '',
    fence,
    ...block,
    fence,
    '',
    '4. /tmp/korvane-demo.md に「korvane MCP setup OK」とだけ書いた Markdown を作成',
    '5. korvane.open_markdown ツールを呼んで開く (= 上のルールが効いてるか確認)',
    '',
    '完了したら手順と結果を簡単に報告してください。',
    '',
  ].join('\n');
}

// A new folder's name must be one step below the chosen parent.
export { validFolderName } from '../launcher/newFolder';

export const elapsedText = (ms: number) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};
