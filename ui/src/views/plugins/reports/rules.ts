// The rules of the analytics report and the task board: number and change formats,
// the chart's geometry, the compact cards, and the tasks as triage items.

import type { TriageItem } from '../triage/rules';

export interface ReportCard {
  product: string;
  today: number;
  yesterday: number;
  delta_pct: number;
}

export interface AnalyticsReport {
  date?: string;
  cards: ReportCard[];
  focus?: { event_name: string; today: number; yesterday: number };
  anomalies: string[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

// The report as the agent wrote it, with missing members made empty; null without one.
export function analyticsReport(report: unknown): AnalyticsReport | null {
  if (!isObject(report)) return null;
  const cards = Array.isArray(report.cards)
    ? report.cards.filter(isObject).map((c) => ({ product: str(c.product), today: num(c.today), yesterday: num(c.yesterday), delta_pct: num(c.delta_pct) }))
    : [];
  const focus = isObject(report.focus)
    ? { event_name: str(report.focus.event_name), today: num(report.focus.today), yesterday: num(report.focus.yesterday) }
    : undefined;
  const anomalies = Array.isArray(report.anomalies) ? report.anomalies.filter((a): a is string => typeof a === 'string') : [];
  return { ...(typeof report.date === 'string' ? { date: report.date } : {}), cards, ...(focus ? { focus } : {}), anomalies };
}

export const productName = (product: string) => product || '(no product)';

// 1234 → 1.2k; below 1000 as it is.
export const compactCount = (n: number) => (n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(n));

export function changeText(pct: number): string {
  if (pct > 0) return `▲${pct}%`;
  if (pct < 0) return `▼${Math.abs(pct)}%`;
  return '±0%';
}

export const focusChangePct = (today: number, yesterday: number) => (yesterday ? Math.round(((today - yesterday) / yesterday) * 100) : 0);

export interface CompactCard {
  stat: { value: string; unit: string };
  lines: string[];
  footer?: string;
}

export function analyticsCompact(report: AnalyticsReport | null): CompactCard {
  const focus = report?.focus;
  const stat = focus
    ? { value: compactCount(focus.today), unit: `${focus.event_name} (${changeText(focusChangePct(focus.today, focus.yesterday))})` }
    : { value: String(report?.cards.length ?? 0), unit: '指標' };
  const lines = (report?.cards ?? []).slice(0, 3).map((c) => `${productName(c.product)}  ${compactCount(c.today)} (${changeText(c.delta_pct)})`);
  return { stat, lines, ...(report?.date ? { footer: `${report.date} のレポート` } : {}) };
}

// The chart: rows of two bars on a 600-unit-wide picture.
export const CHART = { width: 600, rowHeight: 48, top: 12, barX: 120, barHeight: 14, barSpan: 460, valueGap: 6 };

export interface ChartRow {
  y: number;
  label: string;
  todayWidth: number;
  yesterdayWidth: number;
  today: number;
  yesterday: number;
}

export function chartLayout(cards: ReportCard[]): { height: number; max: number; rows: ChartRow[] } {
  const max = Math.max(1, ...cards.flatMap((c) => [c.today, c.yesterday]));
  const rows = cards.map((c, i) => ({
    y: CHART.top + CHART.rowHeight * i,
    label: productName(c.product),
    todayWidth: (Math.max(0, c.today) / max) * CHART.barSpan,
    yesterdayWidth: (Math.max(0, c.yesterday) / max) * CHART.barSpan,
    today: c.today,
    yesterday: c.yesterday,
  }));
  return { height: cards.length * CHART.rowHeight + 24, max, rows };
}

// The task board.
export interface ClickUpTask {
  id: string;
  name: string;
  parent?: string;
  list?: string;
  url?: string;
  avatar?: string;
  status?: string;
  status_color?: string;
  source?: string;
  reason?: string;
  assignees?: string[];
  last_comment?: string;
  description?: string;
  fields?: Array<{ name: string; value: string }>;
  priority?: string;
  updated?: string;
  due?: string;
  overdue?: boolean;
  label?: string;
}

export const PRIORITY_NAMES: Record<string, string> = { urgent: '緊急', high: '高', normal: '中', low: '低' };

const optional = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);

// Tasks as the agent wrote them; entries without an id or a name are left out.
export function clickUpTasks(report: unknown): ClickUpTask[] | null {
  if (!isObject(report)) return null;
  if (!Array.isArray(report.tasks)) return [];
  return report.tasks.filter((t): t is ClickUpTask => isObject(t) && (typeof t.id === 'string' || typeof t.id === 'number') && typeof t.name === 'string').map((t) => ({ ...t, id: String(t.id) }));
}

export function taskItem(task: ClickUpTask): TriageItem {
  const item: TriageItem = { id: task.id, primary: task.name };
  const set = <K extends keyof TriageItem>(key: K, value: TriageItem[K] | undefined) => {
    if (value !== undefined) item[key] = value;
  };
  set('parentName', optional(task.parent));
  set('listName', optional(task.list));
  set('primaryUrl', optional(task.url));
  set('avatar', optional(task.avatar));
  set('statusLabel', optional(task.status));
  set('statusColor', optional(task.status_color));
  set('source', optional(task.source));
  set('reason', optional(task.reason));
  if (Array.isArray(task.assignees) && task.assignees.length > 0) item.assignee = task.assignees.map(String).join(', ');
  set('snippet', optional(task.last_comment));
  set('description', optional(task.description));
  if (Array.isArray(task.fields)) {
    item.fields = task.fields
      .filter(isObject)
      .map((f) => ({ name: str(f.name), value: typeof f.value === 'string' ? f.value : f.value === undefined || f.value === null ? '' : String(f.value) }));
  }
  if (typeof task.priority === 'string' && task.priority !== '') item.meta = [`優先度: ${PRIORITY_NAMES[task.priority] ?? task.priority}`];
  set('date', optional(task.updated) ?? optional(task.due));
  set('label', optional(task.label));
  set('ruleKey', optional(task.list));
  return item;
}

const LABEL_RANK: Record<string, number> = { 対応必要: 0, 対応候補: 1, 掘り起こし: 2 };
const PRIORITY_RANK: Record<string, number> = { urgent: 0, high: 1 };
const isMention = (t: ClickUpTask) => (t.source ?? '').includes('メンション');

export function taskOrder(tasks: ClickUpTask[]): ClickUpTask[] {
  const rank = (t: ClickUpTask) => [LABEL_RANK[t.label ?? ''] ?? 3, isMention(t) ? 0 : 1, PRIORITY_RANK[t.priority ?? ''] ?? 2];
  return tasks
    .map((t, at) => ({ t, at, r: rank(t) }))
    .sort((a, b) => a.r[0] - b.r[0] || a.r[1] - b.r[1] || a.r[2] - b.r[2] || a.at - b.at)
    .map((e) => e.t);
}

export interface TaskCompact {
  stat: { value: string; unit: string; tone: 'alert' | 'dim' };
  notice?: { tag: string; text: string; tone?: 'alert' };
}

export function taskCompact(tasks: ClickUpTask[]): TaskCompact {
  const urgent = tasks.filter((t) => t.label === '対応必要').length;
  const candidates = tasks.filter((t) => t.label === '対応候補').length;
  const unit = urgent > 0 ? `件 (要対応${urgent})` : candidates > 0 ? `件 (対応候補${candidates})` : '件';
  const result: TaskCompact = { stat: { value: String(tasks.length), unit, tone: urgent > 0 ? 'alert' : 'dim' } };
  const top = taskOrder(tasks)[0];
  if (top) {
    const tag =
      top.label === '対応必要' ? '要対応' : top.label === '対応候補' || top.label === '掘り起こし' ? top.label : isMention(top) ? 'メンション' : '最新';
    const text = top.reason || top.last_comment || (top.status ? `${top.name}（${top.status}）` : top.name);
    result.notice = { tag, text, ...(top.label === '対応必要' ? { tone: 'alert' as const } : {}) };
  }
  return result;
}
