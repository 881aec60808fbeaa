// The rules of the triage list that service plugins share: ordering, filters and
// their chips, read marks and labels remembered in local storage, the rule files the
// agent follows, the summary request, links in outside text and the date forms.

import { readJson, writeKey } from '../../../lib/storage';
import type { ThreadLink } from '../assistant/threads';

export interface TriageField {
  name: string;
  value: string;
}

export interface TriageItem {
  id: string;
  primary: string;
  primaryUrl?: string;
  title?: string;
  snippet?: string;
  description?: string;
  fields?: TriageField[];
  meta?: string[];
  date?: string;
  unread?: boolean;
  dim?: boolean;
  avatar?: string;
  assignee?: string;
  source?: string;
  reason?: string;
  label?: string;
  ruleKey?: string;
  listName?: string;
  parentName?: string;
  statusLabel?: string;
  statusColor?: string;
}

export interface TriageConfig {
  what: string;
  labels: string[];
  commentsFile?: string;
  showUnread?: boolean;
  layout?: 'chat';
}

export interface TriageComment {
  author?: string;
  text?: string;
  at?: string;
  me?: boolean;
  avatar?: string;
  target?: boolean;
}

export const NORMAL_LABEL = '通常';
export const UNREAD_FILTER = '__unread__';
export const READ_FILTER = '__read__';
// null shows every item.
export type TriageFilter = string | null;

export type LabelKind = 'action' | 'summary' | 'resurface' | 'trash' | 'read' | 'none';

const LABEL_KINDS: Record<string, LabelKind> = {
  対応必要: 'action',
  対応候補: 'action',
  要約候補: 'summary',
  掘り起こし: 'resurface',
  削除候補: 'trash',
  既読候補: 'read',
};

export const labelKind = (label: string): LabelKind => LABEL_KINDS[label] ?? 'none';

export type LabelMap = Record<string, string>;
export type ReadMap = Record<string, string>;

export const effectiveLabel = (item: TriageItem, overrides: LabelMap): string => overrides[item.id] || item.label || NORMAL_LABEL;

// The item's time in ms, or null when it has none or it does not parse.
export function itemTime(date: string | undefined): number | null {
  if (!date) return null;
  const t = Date.parse(date);
  return Number.isNaN(t) ? null : t;
}

// Newest first; items without a valid date last, in their given order.
export function sortItems(items: TriageItem[]): TriageItem[] {
  return items
    .map((item, at) => ({ item, at, t: itemTime(item.date) }))
    .sort((a, b) => {
      if (a.t !== null && b.t !== null) return b.t - a.t || a.at - b.at;
      if (a.t !== null) return -1;
      if (b.t !== null) return 1;
      return a.at - b.at;
    })
    .map((e) => e.item);
}

// An item is read while the read map holds its id with the date it had when marked;
// a new date makes it unread again.
export const isRead = (item: TriageItem, read: ReadMap) => Object.hasOwn(read, item.id) && read[item.id] === (item.date ?? '');

export function matchesFilter(item: TriageItem, filter: TriageFilter, read: ReadMap, labels: LabelMap): boolean {
  if (filter === null) return true;
  if (filter === UNREAD_FILTER) return !isRead(item, read);
  if (filter === READ_FILTER) return isRead(item, read);
  return effectiveLabel(item, labels) === filter;
}

export interface Chip {
  filter: TriageFilter;
  text: string;
  title: string;
}

export function chipsFor(items: TriageItem[], config: TriageConfig, read: ReadMap, labels: LabelMap): Chip[] {
  const chip = (filter: TriageFilter, text: string): Chip => ({ filter, text, title: filter === null ? '全件表示' : `「${text}」で絞り込み` });
  const count = (f: TriageFilter) => items.filter((i) => matchesFilter(i, f, read, labels)).length;
  const chips = [chip(null, `全 ${items.length}`)];
  if (config.showUnread) {
    chips.push(chip(UNREAD_FILTER, `未読 ${count(UNREAD_FILTER)}`));
    const readCount = count(READ_FILTER);
    if (readCount > 0) chips.push(chip(READ_FILTER, `既読 ${readCount}`));
  }
  for (const label of config.labels) chips.push(chip(label, `${label} ${count(label)}`));
  const unsorted = count(NORMAL_LABEL);
  if (unsorted > 0) chips.push(chip(NORMAL_LABEL, `未分類 ${unsorted}`));
  return chips;
}

export const filterName = (filter: string) => (filter === UNREAD_FILTER ? '未読' : filter === READ_FILTER ? '既読' : filter);

export function emptyText(config: TriageConfig, total: number, filter: TriageFilter): string {
  if (total === 0 || filter === null) return `${config.what}はありません。`;
  return `「${filterName(filter)}」に該当する${config.what}はありません。`;
}

// The read map without entries whose item is gone or whose date changed; null when
// nothing was dropped.
export function prunedReadMap(items: TriageItem[], read: ReadMap): ReadMap | null {
  const byId = new Map(items.map((i) => [i.id, i]));
  const kept: ReadMap = {};
  let dropped = false;
  for (const [id, date] of Object.entries(read)) {
    const item = byId.get(id);
    if (item && (item.date ?? '') === date) kept[id] = date;
    else dropped = true;
  }
  return dropped ? kept : null;
}

export const ruleKeyOf = (item: TriageItem): string | null => item.ruleKey || item.primary || null;

export const toggledLabel = (current: string, chosen: string) => (current === chosen ? NORMAL_LABEL : chosen);

// The user's label decisions for the agent to follow; "通常" removes the rule.
export function withLabelRule(rules: Record<string, unknown>, key: string, label: string): Record<string, unknown> {
  const next = { ...rules };
  if (label === NORMAL_LABEL) delete next[key];
  else next[key] = label;
  return next;
}

// Outside text (service titles, names, ids) reaches the agent's terminal only without
// control characters, so it cannot submit a line early or send escape sequences.
export const terminalSafe = (text: string) => text.replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ');

export function summaryPrompt(item: TriageItem, what: string): string {
  const id = terminalSafe(item.id);
  const name = terminalSafe(item.primary);
  const subject = item.title ? ` / ${terminalSafe(item.title)}` : '';
  const quotedTitle = terminalSafe(item.title || item.primary).replace(/"/g, '');
  return (
    `${what} id ${id}（${name}${subject}）の詳細を取得し、日本語で3〜5行に要約して、./summaries.json に ` +
    `{"${id}": {"summary": "...", "title": "${quotedTitle}", "created_at": "<ISO8601>"}} の形でマージ保存してください（既存キーは保持、state.json は変更しない）。`
  );
}

// The subject a question about the item is linked to in the assistant.
export function itemLink(item: TriageItem): ThreadLink {
  const link: ThreadLink = { itemId: item.id, label: item.primary };
  if (item.listName) link.listName = item.listName;
  if (item.parentName) link.parent = item.parentName;
  if (item.title) link.title = item.title;
  const summary = item.snippet || item.description;
  if (summary) link.summary = summary;
  if (item.statusLabel) link.status = item.statusLabel;
  if (item.statusColor) link.statusColor = item.statusColor;
  return link;
}

export type SourceKind = 'mention' | 'both' | 'assigned';

export function sourceBadge(source: string | undefined): { kind: SourceKind; title: string } | null {
  if (!source) return null;
  if (source === 'メンション') return { kind: 'mention', title: 'あなたが@メンションされています' };
  if (source === '両方') return { kind: 'both', title: 'あなたが担当 かつ @メンションされています' };
  return { kind: 'assigned', title: 'あなたが担当です' };
}

// Pieces of a text with its web addresses marked. An address ends at white space or at
// any of < > " ' ） ) 】 「 」, so one closing a Japanese sentence keeps its bracket out.
export type TextPiece = { text: string } | { url: string };

export function linkPieces(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  const pattern = /https?:\/\/[^\s<>"'）)】「」]+/g;
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > at) pieces.push({ text: text.slice(at, match.index) });
    pieces.push({ url: match[0] });
    at = match.index + match[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at) });
  return pieces;
}

const DAY_FORM = /^(\d{4})-(\d{2})-(\d{2})$/;
const pad2 = (n: number) => String(n).padStart(2, '0');

// The row's date: a day as month and day; a time as the local date with hours and
// minutes; a day form that does not parse as it stands; anything else nothing.
export function itemDateText(date: string | undefined): string {
  if (!date) return '';
  const day = DAY_FORM.exec(date);
  if (day) {
    const month = Number(day[2]);
    const dom = Number(day[3]);
    return Number.isNaN(Date.parse(date)) ? date : `${month}/${dom}`;
  }
  const t = itemTime(date);
  if (t === null) return '';
  const d = new Date(t);
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function dayText(at: string | undefined): string {
  const t = itemTime(at);
  if (t === null) return '';
  const d = new Date(t);
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
}

export function timeText(at: string | undefined): string {
  const t = itemTime(at);
  if (t === null) return '';
  const d = new Date(t);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export interface CommentRow {
  comment: TriageComment;
  // The date shown in a divider before this comment, when the day changes here.
  divider: string | null;
  // Shown without avatar and author line, under the comment before it.
  grouped: boolean;
}

export function commentRows(comments: TriageComment[]): CommentRow[] {
  const rows: CommentRow[] = [];
  let lastDay: string | null = null;
  let previous: TriageComment | null = null;
  for (const comment of comments) {
    const day = dayText(comment.at);
    const divider = previous === null || day !== lastDay ? day : null;
    const grouped =
      previous !== null &&
      day === lastDay &&
      (comment.author ?? '') === (previous.author ?? '') &&
      !!comment.me === !!previous.me &&
      !comment.target;
    rows.push({ comment, divider: divider === '' ? null : divider, grouped });
    lastDay = day;
    previous = comment;
  }
  return rows;
}

export type DetailTab = 'comments' | 'why' | 'overview';

export function detailTabs(item: TriageItem, commentCount: number): DetailTab[] {
  const tabs: DetailTab[] = [];
  if (commentCount > 0) tabs.push('comments');
  if (item.reason) tabs.push('why');
  tabs.push('overview');
  return tabs;
}

export const shownTab = (chosen: DetailTab, offered: DetailTab[]): DetailTab => (offered.includes(chosen) ? chosen : 'overview');

// Local storage of the list, per workspace folder.
export const labelsKey = (workspace: string) => `korvane.riv.labels.${workspace}`;
export const readKeyOf = (workspace: string) => `korvane.riv.read.${workspace}`;
export const DRAWER_WIDTH_KEY = 'korvane.riv.drawerW.v1';
export const CHAT_HEIGHT_KEY = 'korvane.riv.chatH.v1';

export const DRAWER = { initial: 360, storedMin: 240, min: 260, max: 680 };
export const CHAT = { initial: 240, storedMin: 100, min: 100, max: 560 };

function stringMap(value: unknown): Record<string, string> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const map: Record<string, string> = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string') map[k] = v;
  return map;
}

export const loadMap = (key: string) => stringMap(readJson(key, {}));
export const saveMap = (key: string, map: Record<string, string>) => writeKey(key, JSON.stringify(map));

export function storedSize(key: string, limits: { initial: number; storedMin: number }): number {
  const value = Number(readJson(key, null));
  return Number.isFinite(value) && value >= limits.storedMin ? value : limits.initial;
}

export const clampSize = (px: number, limits: { min: number; max: number }) => Math.min(limits.max, Math.max(limits.min, Math.round(px)));

// The fetch settings of a workspace's `settings.json`.
export const RANGE_DAYS = [1, 3, 7, 10, 14, 30];
export const MAX_ITEMS = [25, 50, 100, 200];

export function fetchSettings(settings: unknown, defaults: { days: number; max: number }): { days: number; max: number } {
  const s = typeof settings === 'object' && settings !== null ? (settings as Record<string, unknown>) : {};
  return {
    days: typeof s.range_days === 'number' ? s.range_days : defaults.days,
    max: typeof s.max === 'number' ? s.max : defaults.max,
  };
}
