// The rules of the note tabs: their files, the 24-hour version history kept beside
// them, the per-tab font and look, links between notes and the Markdown cheat sheet.

import { readKey, writeKey } from '../../../lib/storage';
import type { PluginPage } from '../types';

export const MARKDOWN_SAVE_MS = 600;
export const RICH_SAVE_MS = 700;
export const HISTORY_WINDOW_MS = 86_400_000;

// The note's path relative to the workspace.
export const noteFileOf = (page: Pick<PluginPage, 'id' | 'file'>) => (page.file ? page.file : `notes/${page.id}.md`);
export const noteNameOf = (file: string) => file.slice(file.lastIndexOf('/') + 1) || file;

// The rich editor writes an empty paragraph as a line "<br />", which is HTML in a file
// that holds Markdown; there it is a blank line. Lines of fenced code stay as they are.
export function plainMarkdown(markdown: string): string {
  let fence: string | null = null;
  return markdown
    .split('\n')
    .map((line) => {
      const opened = /^\s*(`{3,}|~{3,})/.exec(line);
      if (fence === null && opened) fence = opened[1];
      else if (fence !== null && opened && opened[1][0] === fence[0] && opened[1].length >= fence.length && line.trim() === opened[1]) fence = null;
      else if (fence === null && /^\s*<br\s*\/?>\s*$/.test(line)) return '';
      return line;
    })
    .join('\n');
}

// Font stacks that exist on Linux: the CJK faces of the Noto family stand where the
// desktop the notes were first written for had its own Japanese faces.
export const NOTE_FONTS = [
  { id: 'sans', label: 'ゴシック', stack: 'system-ui, "Noto Sans CJK JP", "IPAexGothic", "DejaVu Sans", sans-serif' },
  { id: 'serif', label: '明朝', stack: '"Noto Serif CJK JP", "IPAexMincho", "DejaVu Serif", serif' },
  { id: 'rounded', label: '丸ゴシック', stack: '"M PLUS Rounded 1c", "Kosugi Maru", "Noto Sans CJK JP", system-ui, sans-serif' },
  { id: 'mono', label: '等幅', stack: 'ui-monospace, "Noto Sans Mono CJK JP", "DejaVu Sans Mono", monospace' },
] as const;

export const fontStackOf = (id: string) => (NOTE_FONTS.find((f) => f.id === id) ?? NOTE_FONTS[0]).stack;

export type NoteTheme = 'light' | 'dark';
export type NoteSetting = 'font' | 'theme';
const SETTING_DEFAULTS: Record<NoteSetting, string> = { font: 'sans', theme: 'dark' };

export const noteSettingKey = (folder: string, tabId: string, name: NoteSetting) => `korvane:note:${folder}:${tabId}:${name}`;
export const readNoteSetting = (folder: string, tabId: string, name: NoteSetting) =>
  readKey(noteSettingKey(folder, tabId, name)) ?? SETTING_DEFAULTS[name];
export const writeNoteSetting = (folder: string, tabId: string, name: NoteSetting, value: string) =>
  writeKey(noteSettingKey(folder, tabId, name), value);

export const NOTE_LINK_PREFIX = 'korvane://note/';
export const noteLink = (tabId: string) => `${NOTE_LINK_PREFIX}${tabId}`;
export function noteIdOfLink(address: string | null | undefined): string | null {
  if (!address || !address.startsWith(NOTE_LINK_PREFIX)) return null;
  const id = address.slice(NOTE_LINK_PREFIX.length);
  return id === '' ? null : id;
}

// The history file of a tab, or null for an id that could name another place.
export const historyFileOf = (workspace: string, tabId: string) =>
  /^[A-Za-z0-9_-]+$/.test(tabId) ? `${workspace.replace(/\/+$/, '')}/.history/${tabId}.jsonl` : null;

export interface HistoryEntry {
  at: string;
  md: string;
}

function parseEntry(line: string): HistoryEntry | null {
  try {
    const v = JSON.parse(line) as unknown;
    if (!v || typeof v !== 'object') return null;
    const { at, md } = v as Record<string, unknown>;
    if (typeof at !== 'string' || typeof md !== 'string') return null;
    return { at, md };
  } catch {
    return null;
  }
}

// A line that does not parse, or whose time does not, counts as too old.
const recent = (e: HistoryEntry | null, now: number): e is HistoryEntry => {
  if (!e) return false;
  const t = Date.parse(e.at);
  return !Number.isNaN(t) && now - t <= HISTORY_WINDOW_MS;
};

// The lines of the file that stay, oldest first, as they were written.
function keptLines(text: string, now: number): string[] {
  return text.split('\n').filter((line) => line.trim() !== '' && recent(parseEntry(line), now));
}

// The file's new text after a save of `md`, or null when its last version is the same.
export function historyWithVersion(text: string, md: string, now: number): string | null {
  const kept = keptLines(text, now);
  const last = kept.length > 0 ? parseEntry(kept[kept.length - 1]) : null;
  if (last && last.md === md) return null;
  kept.push(JSON.stringify({ at: new Date(now).toISOString(), md }));
  return kept.map((line) => `${line}\n`).join('');
}

// The versions of the last 24 hours, newest first.
export function historyVersions(text: string, now: number): HistoryEntry[] {
  return text
    .split('\n')
    .map(parseEntry)
    .filter((e): e is HistoryEntry => recent(e, now))
    .reverse();
}

export function versionPreview(md: string): string {
  const flat = md.replace(/\s+/g, ' ').trim();
  return flat === '' ? '(空)' : Array.from(flat).slice(0, 60).join('');
}

export const historyTitle = (count: number) => `履歴 (24時間以内・${count})`;

export const CHEAT_SHEET: Array<{ label: string; sample: string }> = [
  { label: '見出し', sample: '# 見出し 1\n## 見出し 2\n### 見出し 3' },
  { label: '強調', sample: '**太字** *斜体* ~~打ち消し~~' },
  { label: '箇条書き', sample: '- 項目\n- 項目\n  - 入れ子の項目' },
  { label: '番号リスト', sample: '1. 一つ目\n2. 二つ目\n3. 三つ目' },
  { label: 'チェックボックス', sample: '- [ ] やること\n- [x] 済んだこと' },
  { label: 'リンク', sample: '[リンクの文字](https://example.com)' },
  { label: '画像', sample: '![説明](https://example.com/image.png)' },
  { label: '引用', sample: '> 引用した文\n> 二行目' },
  { label: 'インラインコード', sample: '`code`' },
  { label: 'コードブロック', sample: '```bash\necho "hello"\n```' },
  { label: '区切り線', sample: '---' },
  { label: '表', sample: '| 項目 | 値 |\n| --- | --- |\n| A | 1 |\n| B | 2 |' },
];

export const cheatSheetFor = (tabId: string) => [...CHEAT_SHEET, { label: 'ノート内リンク', sample: `[別ノート](${noteLink(tabId)})` }];

// Ctrl+/ toggles the cheat sheet (Cmd on a Mac keyboard), never with Shift or Alt.
export const isCheatSheetKey = (e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>) =>
  (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key === '/';

// What asking Claude does: close the open drawer when nothing is selected, else the
// events that hand the selection (if any) to the assistant and open it.
export type AskAction = { close: true } | { close: false; prefill: string | null };
export function askAction(drawerOpen: boolean, selection: string): AskAction {
  const picked = selection.trim();
  if (drawerOpen && picked === '') return { close: true };
  return { close: false, prefill: picked === '' ? null : picked };
}

// The tab reaches from its top to 16 px above the bottom of its pane, at least 280 px.
export const tabHeight = (top: number, bottom: number) => Math.max(280, Math.round(bottom - 16 - top));
