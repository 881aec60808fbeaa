// The rules of a plugin page's tab bar, apart from its drawing: the tab list, the
// default pages, new page ids and cycling.

import type { ExpertTab, PluginPage, PluginViewHandler } from './types';

export type HostTabKind = 'page' | 'add' | 'features' | 'memory' | 'expert' | 'artifact';

export interface HostTab {
  id: string;
  label: string;
  icon: string;
  kind: HostTabKind;
  page?: PluginPage;
  expert?: ExpertTab;
}

export const ADD_TAB = '__add';
export const FEATURES_TAB = '__features';
export const MEMORY_TAB = '__memory';
export const ARTIFACT_TAB = '__artifact';

export const PAGE_KIND_NAMES: Record<string, string> = {
  wysiwyg: 'リッチテキスト',
  note: 'マークダウン',
  html: 'キャンバス',
  viewer: 'ビューア',
  audio: 'オーディオ',
};

export const PAGE_KIND_TITLES: Record<string, string> = {
  wysiwyg: '見たまま編集 (Notion 風 / 中身は Markdown)',
  note: 'Markdown エディタ + ライブプレビュー',
  html: '自作 HTML (Claude が生成)',
  viewer: '画像/PDF をドロップして見るネイティブビューア',
  audio: '音声をドロップして A-Bループ等で再生するプレイヤー',
};

export const pageKindsFor = (notesMode: boolean) => (notesMode ? ['wysiwyg', 'note'] : ['wysiwyg', 'note', 'html', 'viewer', 'audio']);

export function defaultPages(notesMode: boolean): PluginPage[] {
  return notesMode
    ? [{ id: 'n1', label: 'ノート', file: 'notes/n1.md', type: 'wysiwyg' }]
    : [{ id: 'main', label: 'ホーム', file: 'artifact.html' }];
}

const isPage = (v: unknown): v is PluginPage => {
  if (!v || typeof v !== 'object') return false;
  const p = v as Record<string, unknown>;
  return typeof p.id === 'string' && typeof p.label === 'string' && (p.file === undefined || typeof p.file === 'string');
};

// pages.json as the tab bar uses it: absent, empty or not a list gives the defaults.
export function pagesOrDefault(value: unknown, notesMode: boolean): PluginPage[] {
  if (!Array.isArray(value) || value.length === 0) return defaultPages(notesMode);
  const pages = value.filter(isPage).map((p) => ({ ...p, file: p.file ?? '' }));
  return pages.length > 0 ? pages : defaultPages(notesMode);
}

export function tabList(handler: PluginViewHandler, pages: PluginPage[]): HostTab[] {
  if (handler.isCustom) {
    return [
      ...pages.map((page) => ({ id: page.id, label: page.label, icon: '▤', kind: 'page' as const, page })),
      { id: ADD_TAB, label: '＋ タブ', icon: '', kind: 'add' },
      ...(handler.notesMode ? [] : [{ id: FEATURES_TAB, label: '機能', icon: '', kind: 'features' as const }]),
      { id: MEMORY_TAB, label: '記憶', icon: '', kind: 'memory' },
    ];
  }
  return [
    ...(handler.expertTabs ?? []).map((expert) => ({ id: expert.id, label: expert.label, icon: '', kind: 'expert' as const, expert })),
    { id: MEMORY_TAB, label: '記憶', icon: '', kind: 'memory' },
    { id: ARTIFACT_TAB, label: 'Artifact', icon: '✦', kind: 'artifact' },
  ];
}

// The 32-bit string hash of pages and threads: times 31 plus each UTF-16 unit.
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

export const newPageId = (name: string, pageCount: number) => `p${Math.abs(stringHash(`${name}${pageCount}`))}`;

// The page a new tab of `kind` gets: viewer and audio pages keep their files in a media
// folder, canvases are an HTML file, notes a Markdown file under notes/.
export function newPage(kind: string, name: string, id: string): PluginPage {
  if (kind === 'viewer' || kind === 'audio') return { id, label: name, file: '', type: kind };
  if (kind === 'html') return { id, label: name, file: `page-${id}.html`, type: 'html' };
  return { id, label: name, file: `notes/${id}.md`, type: kind };
}

// How many further page counts are tried for a free id before giving up.
const ID_TRIES = 1000;

// The id of a new page: the one of its name and the page count, unless a page already
// has it or `fileTaken` says its file is already there (a page deleted before may have
// left the count where it was); then the first free one of the counts after it.
export async function freePageId(name: string, pages: PluginPage[], fileTaken: (id: string) => Promise<boolean>): Promise<string> {
  const ids = new Set(pages.map((p) => p.id));
  for (let count = pages.length; count < pages.length + ID_TRIES; count++) {
    const id = newPageId(name, count);
    if (!ids.has(id) && !(await fileTaken(id))) return id;
  }
  throw new Error(`no free page id for ${name}`);
}

// The tab `dir` steps from the shown one, round both ends; null with fewer than two.
export function cycledTab(tabs: HostTab[], shownId: string | null, dir: number): string | null {
  const ring = tabs.filter((t) => t.kind !== 'add');
  if (ring.length < 2) return null;
  const at = Math.max(0, ring.findIndex((t) => t.id === shownId));
  return ring[(((at + dir) % ring.length) + ring.length) % ring.length].id;
}

export function canvasPlaceholder(name: string): string {
  const safe = name.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  return `<!doctype html>
<html lang="ja"><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;font-family:system-ui,-apple-system,"Noto Sans JP",sans-serif;color:#cdd9e0}
body{display:flex;align-items:center;justify-content:center;text-align:center}
.box{opacity:.6;padding:24px;line-height:1.8}
</style></head><body><div class="box">「${safe}」タブを準備中…<br>上の入力欄で内容を頼んでください。</div></body></html>
`;
}

export const newCanvasPrompt = (name: string, file: string) =>
  `新しいタブ「${name}」(file: ${file}) を作りました。pages.json にも登録済みです。このタブに表示すべき内容を CLAUDE.md/memory.md/ユーザーの依頼から判断し、${file} に自己完結HTMLで生成してください。不明なら次の依頼を待つプレースホルダのままで構いません。質問・選択肢は出さないこと。`;

export function deleteQuestion(page: PluginPage): string {
  const kept = page.type === 'viewer' || page.type === 'audio';
  return `タブ「${page.label}」を削除します。\n${kept ? '(保存したファイルは media フォルダに残ります)' : `このタブの内容 (${page.file}) は完全に削除され、二度と元に戻せません。`}\n\n削除しますか？`;
}
