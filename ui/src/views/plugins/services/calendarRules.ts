// The rules of the calendar and Notion plugins: events and pages as triage items, the
// week grid's days and chips, the next event, the clock's faces and sizes, and the
// Notion card, refresh prompt and token message.

import { readKey, writeKey } from '../../../lib/storage';
import type { TriageItem } from '../triage/rules';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const records = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? (v.filter((e) => e && typeof e === 'object' && !Array.isArray(e)) as Record<string, unknown>[]) : [];
const idOf = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const present = (s: string) => (s === '' ? undefined : s);
const pad2 = (n: number) => String(n).padStart(2, '0');

export interface CalendarEvent {
  id: string;
  title: string;
  start: string;
  end: string;
  allDay: boolean;
  location: string;
  calendar: string;
  description: string;
  attendees: string[];
  url: string;
}

export function calendarEvents(report: unknown): CalendarEvent[] {
  const r = report && typeof report === 'object' ? (report as Record<string, unknown>) : {};
  return records(r.items)
    .map((e) => ({
      id: idOf(e.id),
      title: str(e.title),
      start: str(e.start),
      end: str(e.end),
      allDay: e.allDay === true,
      location: str(e.location),
      calendar: str(e.calendar),
      description: str(e.description),
      attendees: Array.isArray(e.attendees) ? e.attendees.filter((a): a is string => typeof a === 'string') : [],
      url: str(e.url),
    }))
    .filter((e) => e.id !== '');
}

export const isAllDay = (e: CalendarEvent) => e.allDay || (e.start !== '' && !e.start.includes('T'));
export const dateKeyOf = (e: CalendarEvent) => e.start.slice(0, 10);
export const dayKey = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

const validTime = (text: string): number | null => {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
};

export function timeOfDay(text: string): string {
  const t = validTime(text);
  return t === null ? '' : new Date(t).toLocaleTimeString('ja-JP', { hour: '2-digit', minute: '2-digit' });
}

export function isPast(e: CalendarEvent, now: Date): boolean {
  if (isAllDay(e)) return dateKeyOf(e) !== '' && dateKeyOf(e) < dayKey(now);
  const t = validTime(e.end) ?? validTime(e.start);
  return t !== null && t < now.getTime();
}

export function eventTimeText(e: CalendarEvent): string {
  if (isAllDay(e)) return '終日';
  const start = timeOfDay(e.start);
  return e.end ? `${start}–${timeOfDay(e.end)}` : start;
}

export const calendarNameOf = (e: CalendarEvent) => e.calendar || '(その他)';

export function calendarItem(e: CalendarEvent, now: Date): TriageItem {
  const time = eventTimeText(e);
  const fields = [{ name: '時間', value: time }];
  if (e.location) fields.push({ name: '場所', value: e.location });
  if (e.calendar) fields.push({ name: 'カレンダー', value: e.calendar });
  if (e.attendees.length > 0) fields.push({ name: '参加者', value: e.attendees.join(', ') });
  return {
    id: e.id,
    primary: e.title || '(無題の予定)',
    primaryUrl: present(e.url),
    listName: present(e.calendar),
    snippet: present([time, e.location].filter((s) => s !== '').join('\u3000')),
    description: present(e.description),
    fields,
    date: present(e.start),
    meta: [],
    dim: isPast(e, now),
    ruleKey: present(e.calendar),
  };
}

export const CALENDAR_COLORS = ['#4194f6', '#34a853', '#e0524d', '#9a6dd7', '#f5a623', '#26a0a0', '#d6557f', '#7a8b99', '#b58900', '#3f9bd6'];

export function calendarColors(events: CalendarEvent[]): Map<string, string> {
  const names = [...new Set(events.map(calendarNameOf))].sort();
  return new Map(names.map((name, i) => [name, CALENDAR_COLORS[i % CALENDAR_COLORS.length]]));
}

// Among the events that start now or later, the one whose start text sorts first.
export function nextEvent(events: CalendarEvent[], now: Date): CalendarEvent | null {
  const coming = events.filter((e) => {
    const t = validTime(e.start);
    return t !== null && t >= now.getTime();
  });
  return coming.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0))[0] ?? null;
}

export function nextEventWhen(e: CalendarEvent, now: Date): string {
  if (isAllDay(e)) return '終日';
  if (dateKeyOf(e) === dayKey(now)) return timeOfDay(e.start);
  const d = new Date(Date.parse(e.start));
  return `${d.getMonth() + 1}/${d.getDate()}`;
}

export const WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'];

export interface GridDay {
  key: string;
  date: string;
  label: string;
  today: boolean;
  past: boolean;
  weekend: 'sun' | 'sat' | null;
}

// Seven days, from yesterday to five days after today.
export function weekDays(now: Date): GridDay[] {
  const today = dayKey(now);
  return Array.from({ length: 7 }, (_, i) => {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1 + i);
    const key = dayKey(d);
    const day = d.getDay();
    return {
      key,
      date: `${d.getMonth() + 1}/${d.getDate()}`,
      label: key === today ? '今日' : i === 0 ? '昨日' : WEEKDAYS[day],
      today: key === today,
      past: key < today,
      weekend: day === 0 ? 'sun' : day === 6 ? 'sat' : null,
    };
  });
}

export function dayEvents(events: CalendarEvent[], key: string, hidden: Set<string>): CalendarEvent[] {
  return events
    .filter((e) => !hidden.has(calendarNameOf(e)) && dateKeyOf(e) === key)
    .sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
}

export const MAX_CHIPS = 8;

// The chips a day shows: up to 8, else 7 and "+n件" until the day is expanded.
export function dayChips<T>(list: T[], expanded: boolean): { chips: T[]; more: number; collapsible: boolean } {
  if (list.length <= MAX_CHIPS) return { chips: list, more: 0, collapsible: false };
  if (expanded) return { chips: list, more: 0, collapsible: true };
  return { chips: list.slice(0, MAX_CHIPS - 1), more: list.length - (MAX_CHIPS - 1), collapsible: false };
}

export const chipTitle = (e: CalendarEvent) => `${e.title}${e.calendar ? ` — ${e.calendar}` : ''}`;

// ---- the clock

export const CLOCK_STYLES = [
  { id: 'digital', label: 'デジタル' },
  { id: 'seconds', label: '秒つき' },
  { id: 'ampm', label: '12時間' },
  { id: 'big', label: '特大' },
  { id: 'jp', label: '日本語' },
  { id: 'weekday', label: '曜日強調' },
  { id: 'minimal', label: 'ミニマル' },
  { id: 'mono', label: '等幅' },
  { id: 'segment', label: 'セグメント' },
  { id: 'analog', label: 'アナログ' },
] as const;
export type ClockStyle = (typeof CLOCK_STYLES)[number]['id'];

export const CLOCK_SIZES = [
  { id: 's', label: '小', factor: 0.7 },
  { id: 'm', label: '普通', factor: 1 },
  { id: 'l', label: '大', factor: 1.45 },
  { id: 'xl', label: '巨大', factor: 2 },
  { id: 'monster', label: 'モンスター', factor: 2.8 },
] as const;
export type ClockSize = (typeof CLOCK_SIZES)[number]['id'];

export const CLOCK_STYLE_KEY = 'korvane.gcalClockStyle.v1';
export const CLOCK_SIZE_KEY = 'korvane.gcalClockSize.v1';

export function storedClockStyle(): ClockStyle {
  const v = readKey(CLOCK_STYLE_KEY);
  return CLOCK_STYLES.find((s) => s.id === v)?.id ?? 'digital';
}
export function storedClockSize(): ClockSize {
  const v = readKey(CLOCK_SIZE_KEY);
  return CLOCK_SIZES.find((s) => s.id === v)?.id ?? 'm';
}
export const storeClockStyle = (id: ClockStyle) => writeKey(CLOCK_STYLE_KEY, id);
export const storeClockSize = (id: ClockSize) => writeKey(CLOCK_SIZE_KEY, id);

export const COMPACT_MAX_FACTOR = 1.4;
export const sizeFactor = (id: ClockSize, compact = false) => {
  const f = CLOCK_SIZES.find((s) => s.id === id)?.factor ?? 1;
  return compact ? Math.min(f, COMPACT_MAX_FACTOR) : f;
};

export const dateLine = (d: Date) => `${d.getFullYear()}年${d.getMonth() + 1}月${d.getDate()}日 (${WEEKDAYS[d.getDay()]})`;
export const hhmm = (d: Date) => ({ h: pad2(d.getHours()), m: pad2(d.getMinutes()) });
export const twelveHour = (d: Date) => ({ h: String(d.getHours() % 12 === 0 ? 12 : d.getHours() % 12), suffix: d.getHours() < 12 ? 'AM' : 'PM' });
// The colon is dimmed in the second half of every second.
export const colonDimmed = (d: Date) => d.getMilliseconds() >= 500;

// Hand angles in degrees, clockwise from twelve o'clock.
export function handAngles(d: Date): { hour: number; minute: number; second: number } {
  return {
    hour: (d.getHours() % 12) * 30 + d.getMinutes() * 0.5,
    minute: d.getMinutes() * 6 + d.getSeconds() * 0.1,
    second: d.getSeconds() * 6,
  };
}

// ---- Notion

export interface NotionPage {
  id: string;
  title: string;
  url: string;
  parent: string;
  source: string;
  reason: string;
  snippet: string;
  description: string;
  kind: string;
  last_edited: string;
  label: string;
}

export function notionPages(report: unknown): NotionPage[] {
  const r = report && typeof report === 'object' ? (report as Record<string, unknown>) : {};
  return records(r.items)
    .map((p) => ({
      id: idOf(p.id),
      title: str(p.title),
      url: str(p.url),
      parent: str(p.parent),
      source: str(p.source),
      reason: str(p.reason),
      snippet: str(p.snippet),
      description: str(p.description),
      kind: str(p.kind),
      last_edited: str(p.last_edited),
      label: str(p.label),
    }))
    .filter((p) => p.id !== '');
}

export function notionItem(p: NotionPage): TriageItem {
  return {
    id: p.id,
    primary: p.title || '(無題)',
    primaryUrl: present(p.url),
    parentName: present(p.parent),
    source: present(p.source),
    label: present(p.label),
    reason: present(p.reason),
    snippet: present(p.snippet),
    description: present(p.description),
    meta: [p.kind === 'database' ? 'データベース' : 'ページ'],
    date: present(p.last_edited),
    ruleKey: present(p.parent || p.kind),
  };
}

const LABEL_RANK: Record<string, number> = { 対応必要: 0, 対応候補: 1, 掘り起こし: 2 };
const rankOf = (p: NotionPage) => LABEL_RANK[p.label] ?? 3;
const mentioned = (p: NotionPage) => p.source.includes('メンション');

export interface NotionCompact {
  stat: { value: number; unit: string; tone: 'alert' | 'dim' };
  notice: { tag: string; tone?: 'alert'; text: string } | null;
}

export function notionCompact(pages: NotionPage[]): NotionCompact {
  const top = [...pages].sort((a, b) => rankOf(a) - rankOf(b) || Number(mentioned(b)) - Number(mentioned(a)))[0] ?? null;
  const action = pages.filter((p) => p.label === '対応必要').length;
  const candidates = pages.filter((p) => p.label === '対応候補').length;
  const unit = action > 0 ? `件 (要対応${action})` : candidates > 0 ? `件 (対応候補${candidates})` : '件の更新';
  let notice: NotionCompact['notice'] = null;
  if (top) {
    const text = top.reason || top.title || '(無題)';
    if (top.label in LABEL_RANK) notice = { tag: '要対応', tone: 'alert', text };
    else notice = { tag: mentioned(top) ? 'メンション' : '最新', text };
  }
  return { stat: { value: pages.length, unit, tone: action > 0 ? 'alert' : 'dim' }, notice };
}

export const NOTION_REFRESH_PROMPT = [
  'CLAUDE.md の取得手順を最初から実行してください。',
  'まず settings.json（range_days, max, me, me_user_id）・label_rules.json・summary_rules.json・memory.md（ユーザーの好み。ラベル付けの参考にする）を読み直すこと。',
  '自分（me_user_id）が作成したページと自分がメンションされたページを、内部検索の結果から重複なく合わせ、last_edited の新しい順に range_days 以内・最大 max 件を選ぶこと。',
  '各ページをページ取得で補完し、title・kind・parent・last_edited・url・snippet（1行程度）・description（約300文字）を埋めること。',
  'label（対応候補・通常。label_rules.json を優先）と reason（作成したのか、いつ誰にメンションされたのか）を付けること。',
  'summary_rules.json の対象は summaries.json に要約を追加すること。',
  '各ページについてユーザーが聞きそうな質問3つと短い回答（2〜3行）を ./suggest.json に {"<id>":[{"q":"質問","a":"回答"}]} の形で用意すること（変化の無いものは省略）。',
  '最後に state.json を更新すること。',
].join('');

export const notionTokenPrompt = (token: string) =>
  `Notion 接続情報 (内部インテグレーション token) を受け取りました。CLAUDE.md のフォールバックに従い settings.json に保存 → Notion MCP 登録 → ページ取得 → state.json 更新してください。データ: ${JSON.stringify({ token: token.trim() })}`;
