// The shortcut list: the table of keys in key-text form, and which rows and tips the
// list shows for the current screen.

import { currentPlatform, type Platform } from './platform';

export type ScreenMode = 'welcome' | 'main' | 'pinned' | 'tile';

export interface ShortcutRow {
  keys: string[];
  // The keys outside macOS where they are not the same keys relabelled.
  keysElsewhere?: string[];
  text: string;
  scopes: Array<'welcome' | 'session'>;
  minor: boolean;
  modes?: ScreenMode[];
}

const S: ShortcutRow['scopes'] = ['session'];
const WS: ShortcutRow['scopes'] = ['welcome', 'session'];

export const SHORTCUTS: ShortcutRow[] = [
  { keys: ['⌘N'], text: '新規セッション', scopes: WS, minor: false },
  { keys: ['⌘D'], text: '複製 (同じ cwd・複製元と同じエージェント)', scopes: S, minor: false },
  { keys: ['⌘⇧D'], text: 'エージェント (Claude / Codex) を選んで複製', scopes: S, minor: false },
  { keys: ['⌘W'], text: 'フォーカス中のセッションを kill', scopes: S, minor: true },
  { keys: ['⌘R'], text: '履歴を開く (/resume を送信、Claude の履歴ピッカー表示)', scopes: S, minor: false },
  { keys: ['⌘T'], text: 'シェルターミナルを pane 内に開閉 (同じ cwd)', scopes: S, minor: true },
  { keys: ['⌘B'], text: 'ファイルツリー (左サイド) の開閉', scopes: S, minor: false },
  { keys: ['⌘G'], text: 'レールを要対応のセッション (とその親) に絞る / 元に戻す', scopes: S, minor: false },
  { keys: ['⌘L'], text: 'プレビューサイドバー (右レール) の開閉', scopes: S, minor: false, modes: ['main', 'pinned'] },
  { keys: ['⌘M'], text: '自動入れ替え切替 (指示送信後に次の指示待ちへ自動移動)', scopes: WS, minor: true },
  { keys: ['⌘P'], text: 'ピン留め切替 (focus 対象)', scopes: S, minor: false },
  { keys: ['⌘⇧P'], text: '今のセッションをピン留めして、新しいセッションを開く', scopes: S, minor: false },
  { keys: ['⌘L'], text: 'タイル時: ステイの表示 / 非表示', scopes: S, minor: false, modes: ['tile'] },
  { keys: ['⌘.'], text: 'main をスキップ → 次の指示待ち', scopes: S, minor: true },
  { keys: ['⌘S'], text: 'ステイ切替 (レールに固定・⌘←→ の循環・自動入れ替えの対象外)', scopes: S, minor: true },
  { keys: ['⌘←', '⌘→'], text: 'main を前後に切替', scopes: S, minor: false, modes: ['main', 'pinned', 'tile'] },
  { keys: ['⌘↑', '⌘↓'], text: 'タイル表示モード切替', scopes: S, minor: false },
  { keys: ['⌥←', '⌥→'], text: 'focus 切替 (main + pins)', scopes: S, minor: false, modes: ['pinned'] },
  { keys: ['⌥←', '⌥→', '⌥↑', '⌥↓'], text: '隣のタイルへ focus を移動', scopes: S, minor: false, modes: ['tile'] },
  { keys: ['⇧↑', '⇧↓'], text: 'フォーカス中の xterm を 1 行スクロール', scopes: S, minor: true },
  { keys: ['⌘⇧↑', '⌘⇧↓'], keysElsewhere: ['⇧PageUp', '⇧PageDown'], text: 'フォーカス中の xterm を 1 ページスクロール', scopes: S, minor: true },
  { keys: ['⌘⇧↑'], text: 'ウィンドウを画面いっぱいに (作業領域最大化)', scopes: WS, minor: true },
  { keys: ['⌘⇧←', '⌘⇧→'], keysElsewhere: ['⌘⇧Home', '⌘⇧End'], text: 'ウィンドウを左/右 半分にフィット', scopes: WS, minor: true },
  { keys: ['⌘⇧⌥←', '⌘⇧⌥→'], keysElsewhere: ['⌘⇧←', '⌘⇧→'], text: 'ウィンドウを左/右 2/3 にフィット', scopes: WS, minor: true },
  { keys: ['⌘K'], text: 'ショートカット一覧の開閉', scopes: WS, minor: false },
  { keys: ['⌘+', '⌘−'], text: 'ターミナル文字サイズの拡大 / 縮小', scopes: S, minor: true },
  { keys: ['⌘0'], text: 'ターミナル文字サイズを既定値に戻す', scopes: S, minor: true },
];

export const MODE_NAMES: Record<ScreenMode, string> = {
  welcome: 'セッションがまだ無い時',
  main: 'メイン表示',
  pinned: 'ピン留め中',
  tile: '全タイル表示',
};

export const TIPS: Record<ScreenMode, string[]> = {
  welcome: [
    '⌘N のピッカーには「セッション履歴」がある。前に codex で開いた場所は、そこから開けば codex のまま復帰できる。',
    'ディレクトリを選ぶ前に Claude / Codex を切り替えられる。既定は設定で決められる。',
  ],
  main: [
    '⌘← → は「main を入れ替える」操作。手が止まっているセッションを順に見て回る時に速い。',
    'ヘッダーの循環矢印 (⌘M) を ON にすると、指示を送るたびに次の指示待ちへ自動で移る。送って→次へ、を繰り返す時に手が空く。',
    '後で見たいセッションは ⌘S でステイ。レールに固定され、⌘← → の巡回からも外れるので流れていかない。',
  ],
  pinned: [
    '⌥← → と ⌘← → は別物。⌥ は「今どれを触るか (focus)」、⌘ は「どれを大きく出すか (main)」を変える。',
    'ピンとメインの境界はドラッグで幅を変えられる。ピン側を広げれば 2 つを同じ大きさで見比べられる。',
    'ピン留めしている間は ⌘← → の巡回対象から外れる。並べて見張りたいものを固定する用途。',
  ],
  tile: [
    'タイル中の ⌘← → は「どれを main にするか」。⌥ 矢印なら main は変えずに隣のタイルへ focus だけ動く。',
    '⌘L でステイの表示 / 非表示。ステイは 4 つで 1 タイル (2×2) に畳まれるので、数が多くても場所を取らない。',
    'タイルをクリックすると、そのセッションを main にしてメイン表示へ戻る。',
  ],
};

export function screenMode(s: { sessions: Array<{ parentId: string | null }>; viewMode: string; pinnedIds: string[] }): ScreenMode {
  if (!s.sessions.some((r) => !r.parentId)) return 'welcome';
  if (s.viewMode === 'tile') return 'tile';
  if (s.pinnedIds.length > 0) return 'pinned';
  return 'main';
}

export function keysOf(row: ShortcutRow, platform: Platform = currentPlatform()): string[] {
  return platform !== 'mac' && row.keysElsewhere ? row.keysElsewhere : row.keys;
}

export function rowsFor(mode: ScreenMode): ShortcutRow[] {
  const scope = mode === 'welcome' ? 'welcome' : 'session';
  return SHORTCUTS.filter((r) => r.scopes.includes(scope) && !r.minor && (!r.modes || r.modes.includes(mode)));
}
