// The block of agent instructions kept between two markers in the agents' global
// instruction files, and the splice that replaces it in place.

import { readJson } from './storage';

export const BEGIN_MARKER = '<!-- korvane:begin -->';
export const END_MARKER = '<!-- korvane:end -->';

export const IMPORTANT_WORDS = [
  'リリース', 'デプロイ', '本番', 'マイグレーション', 'スキーマ変更', '認証', '認可', '権限', '課金', '決済',
  '個人情報', '秘密鍵', '取り返しのつかない', '破壊的',
  'release', 'deploy', 'migration', 'schema', 'auth', 'payment', 'billing', 'secret',
];

export type ReviewMode = 'always' | 'important' | 'off';
export interface InstructionPolicy {
  reviewMode: ReviewMode;
  reviewAgent: 'claude' | 'codex';
  summaryAsCanvas: boolean;
}

// The policy fields the block depends on, read as the agent-policy record reads them.
export function readInstructionPolicy(): InstructionPolicy {
  const raw = readJson('korvane.agent.policy.v1', {});
  const r = (typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  const mode = r.reviewMode;
  const reviewMode: ReviewMode =
    mode === 'always' || mode === 'important' || mode === 'off' ? mode : r.alwaysReview === false ? 'off' : 'important';
  return {
    reviewMode,
    reviewAgent: r.reviewAgent === 'claude' ? 'claude' : 'codex',
    summaryAsCanvas: typeof r.summaryAsCanvas === 'boolean' ? r.summaryAsCanvas : true,
  };
}

const REVIEW_PLACEHOLDER = '\0review-section\0';
const SUMMARY_PLACEHOLDER = '\0summary-line\0';

const TEMPLATE = [
  '## korvane integration',
  '',
  '環境変数 `KORVANE_SESSION_ID` があるときは korvane の中で動いている。次のツールを優先すること:',
  '',
  '- 調査結果・レポート・比較・分析・ダッシュボード → `korvane.open_canvas(path)` (既定。下のキャンバスの節を参照)',
  '- ファイルや Markdown を開く・見せる・プレビューする → `korvane.open_markdown(path)`。`Bash(open ...)` や `osascript` に逃げない',
  '- URL・Web ページ・ユーザーの Web アプリを見せる・プレビューする → `korvane.open_dev_preview(url, layout?)`。外部ブラウザは使わない',
  '- ユーザーへの通知 → `korvane.notify(title, body)`',
  '',
  'Bash の `open` を使ってよいのは `KORVANE_SESSION_ID` が無いときだけ。',
  '',
  '### キャンバス (調査結果の既定の出し方)',
  '',
  SUMMARY_PLACEHOLDER,
  'ユーザーに見せる結果は Markdown ではなくキャンバスにする。キャンバスは `korvane.open_canvas(path)` でセッションの横に表示される自己完結の HTML 1 枚で、この環境では「キャンバス」と呼ぶ (エージェント自身の artifacts ではない)。',
  '',
  '- キャンバスにするもの: 調査・分析・比較・レポート・数値のまとめ・ダッシュボード・提案の一覧',
  '- Markdown のままにするもの: リポジトリにコミットする文書、ユーザーが編集する下書き、コードや手順 (`open_markdown` の出番)',
  '- 会話に長文を貼らない。3 行を超える結果はキャンバスにする',
  '- 既定は 1 枚。スライドはユーザーが「詳しく」「1枚ずつ」と言ったときだけ',
  '- korvane は起動のたびに `~/korvane/canvases/` にテンプレートを書き出す。CSS を一から書かず、コピーして中身を差し替える: `_template_1page.html` (既定。1 画面: 上に結論、下にパネル・表・数値タイル)、`_template.html` (スライド。詳しくと言われたときだけ)',
  '- 書いたら `korvane.open_canvas("/abs/path.html")` を呼ぶ。既定のレイアウトは右固定でターミナルは左の細い帯になる。`layout` で `split-bottom` なども選べる',
  '- 見た目の既定: 縦スクロールなしの 1 画面 (`100vh`)、大きな結論と少ない文章、第 1 階層は一目で分かるもの (大きな数字・状態の色・1 行の結論) だけ、根拠と詳細は第 2 階層 (パネル・表・注記)、縮める前に削る、外部参照なし (CDN・Web フォント・画像)、絵文字なし、アイコンはインライン SVG',
  '',
  REVIEW_PLACEHOLDER,
  '',
  '### 子セッションの承認待ち',
  '',
  '`session_send` で子に任せたら `session_wait` で結果を回収する。結果が `awaiting-approval` で `inputOrigin=agent` のときは放置しない: 親が安全性を判断し、その特権的な手順を自分で行うか、代案を添えて子に断りを送るか、ブロッカーとしてユーザーに報告する。`inputOrigin=human` はユーザーが子に直接指示したものなので、承認はユーザーに任せる。',
  '',
  '### 子セッションの後片付け (親の責務)',
  '',
  '- 作業が終わった子は `session_kill` で閉じる (セッションは復元できるので、結果を回収したら残さない)',
  '- 同じ部署の空いているセッションを再利用するか、終わったものを閉じてから新しく起動する',
  '- 並行作業が目的でない限り、同じ cwd に子を 2 つ起動しない',
  '- 子の入力欄にユーザーの下書きが残っていても別セッションを起動する理由にはならない。下書きの内容をユーザーに伝え、どこに置くべきか提案してから閉じる',
  '',
  '### 画面を見て操作する (korvane Vision)',
  '',
  'Vision と操作のツールがあるので、スクリーンショットや GUI 作業を諦めない。',
  '',
  '- 見る: `korvane.screenshot()`、`korvane.screen_ocr()`、`korvane.screen_find_text(query)`',
  '- 操作する: `korvane.click(x, y)`、`double_click`、`move_mouse`、`drag`、`scroll`、`type_text(text)`、`key_combo(combo)`',
  '- 覚える: 文字で見つからないものは `korvane.screen_learn(name, x, y, w, h)` と `screen_find_learned(name)`',
  '- 座標は論理ポイント。`screenshot` は物理的な幅・高さ・倍率を返すので、ピクセル座標は倍率で割ってからクリックする。`screen_find_text` の `click_x`・`click_y` は換算済み',
  '',
  '### 進捗ステータス (サイドバー表示用)',
  '',
  '`KORVANE_SESSION_ID` があるときは `<cwd>/.korvane/status-$KORVANE_SESSION_ID.json` を最新に保つ。',
  '',
  '- 依頼ごとに、ツールを使う前に一度書く (`activity` にこれからやること、`phase` は "planning" か今のフェーズ、`progress` は 0)',
  '- 大きな区切りごと、完了時 (`phase` "done"、`result`、`progress` 1、レビュー待ちは `waiting`)、ブロックされたときやユーザー待ちのとき (`phase` "blocked") に更新する。毎ステップは書かない',
  '- スキーマ: `activity` (今やっていること 1 句)、`phase` ("planning" / "implementing" / "testing" / "done" / "blocked")、`progress` (0〜1)、`result` (done のときだけ 1 句、それ以外は null)、`scope` (担当範囲。master セッション向け)、`waiting` (外部待ちの配列。日付は本文に。無ければ省略か null。作業が終わっても残す)、`updated_at` (ISO 8601)',
  '- 例: `{"activity":"テストを修正中","phase":"testing","progress":0.7,"result":null,"updated_at":"2026-06-04T16:40:00Z"}`',
  '- 先に `.korvane/` を作る (例: `mkdir -p .korvane`)',
  '- ファイル名は必ず `status-<自分のセッションid>.json`。共有の `status.json` には書かない',
  '- 初回、git リポジトリなら `.git/info/exclude` に `.korvane/` を 1 行足す (コミットしない)',
  '- プラグインのワークスペース (`~/korvane/plugins/`) にはステータスファイルを書かない (そちらは `state.json` を使う)',
];

function summaryLines(onCanvas: boolean): string[] {
  if (!onCanvas) {
    return [
      'まとめを毎回キャンバスにはしない (korvane の設定 > キャンバス で OFF)。ユーザーが「キャンバスで」と言った時と、下の「キャンバスにするもの」に当たる時だけ作る。',
      '',
    ];
  }
  return [
    '**返答そのものをキャンバスにする** (korvane の設定 > キャンバス で ON)。まとめだけでなく、報告・状況確認・単発の答えも含む。',
    '会話は流れて消えるが、キャンバスは開き直せるため。',
    '判定は数で行う: 数値・状態・項目を 3 つ以上含む返答は HTML 1 枚にして `korvane.open_canvas` で開く。',
    '会話に残すのは結論 1 行と次の一手 1 行だけ。',
    '例外は「はい / いいえ」で終わる返答だけ。',
    'リリース・修正・確認の報告には特にこれを当てはめる。',
    '迷ったらキャンバスにする。',
    '',
  ];
}

function reviewLines(policy: InstructionPolicy): string[] {
  const reviewer = policy.reviewAgent === 'claude' ? 'Claude' : 'Codex';
  const head = ['### レビューの基本方針', ''];
  if (policy.reviewMode === 'off') {
    return [
      ...head,
      `- **自動ではレビューを挟まない** (ポリシーによる)。ユーザーが明示的に頼んだときだけ ${reviewer} にレビューを頼む。自分からレビューを足さない。`,
    ];
  }
  if (policy.reviewMode === 'always') {
    return [
      ...head,
      `- 設計や実装を終えたら **必ず一度レビューを挟む** (ポリシーの「常にレビュー」)。レビュー担当は ${reviewer} (設計なら設計レビュー、実装なら実装レビュー)。エージェントのルールがあればそれに従う (例: master と設計は Claude、レビューは Codex)。`,
    ];
  }
  return [
    ...head,
    `- レビューは **重要な変更のときだけ** (ポリシーの「重要な変更のみ」)。レビュー担当は ${reviewer} (設計なら設計レビュー、実装なら実装レビュー)。`,
    '',
    `- 重要かどうかを自分の感覚で決めない。**依頼や変更内容が次の語に当てはまるか**で判定する: ${IMPORTANT_WORDS.join(' / ')}`,
    '- 当てはまるときは必ずレビューを挟み、指摘に対応してから完了とする。',
    '- 当てはまらない小さな変更 (表示の調整・誤字・コメント・ローカルの実験) はレビューなしで進める。すべての変更をレビューに回さない。',
  ];
}

export function instructionBlockLines(policy: InstructionPolicy = readInstructionPolicy()): string[] {
  const lines = TEMPLATE.flatMap((line) =>
    line === SUMMARY_PLACEHOLDER ? summaryLines(policy.summaryAsCanvas) : line === REVIEW_PLACEHOLDER ? reviewLines(policy) : [line],
  );
  return [BEGIN_MARKER, ...lines, END_MARKER];
}

export function buildInstructionBlock(policy?: InstructionPolicy): string {
  return instructionBlockLines(policy).join('\n');
}

// Where both markers stand in order: the block between them; null when not so.
function markers(text: string): { begin: number; end: number } | null {
  const begin = text.indexOf(BEGIN_MARKER);
  const end = text.indexOf(END_MARKER);
  return begin >= 0 && end > begin ? { begin, end } : null;
}

export const hasBlockInPlace = (text: string) => markers(text) !== null;

// The new file text, or null when nothing would change.
export function spliceInstructionBlock(text: string, block: string = buildInstructionBlock()): string | null {
  const at = markers(text);
  const next = at
    ? text.slice(0, at.begin) + block + text.slice(at.end + END_MARKER.length)
    : text.replace(/\s+$/u, '') + '\n\n' + block + '\n';
  return next === text ? null : next;
}

export const isMissingFileError = (error: unknown) => {
  const text = String(error instanceof Error ? error.message : error);
  return /\bos error 2\b/.test(text) || /no such file/i.test(text);
};
