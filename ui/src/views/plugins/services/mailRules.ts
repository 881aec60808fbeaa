// The rules of the message plugins: Slack messages as triage items, the compact cards
// of Slack and Gmail, and the Gmail mail view's senders, labels, filters, counts and
// the requests it types into the agent.

import { readJson, writeKey } from '../../../lib/storage';
import { NORMAL_LABEL, terminalSafe, type TriageItem } from '../triage/rules';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const records = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? (v.filter((e) => e && typeof e === 'object' && !Array.isArray(e)) as Record<string, unknown>[]) : [];
const idOf = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

export const ACTION_LABEL = '対応必要';
export const READ_CANDIDATE = '既読候補';
export const TRASH_CANDIDATE = '削除候補';

export interface SlackMessage {
  id: string;
  sender: string;
  url: string;
  channel: string;
  text: string;
  gist: string;
  ts: string;
  unread: boolean;
  avatar: string;
  source: string;
  reason: string;
  label: string;
}

export function slackMessages(report: unknown): SlackMessage[] {
  const r = report && typeof report === 'object' ? (report as Record<string, unknown>) : {};
  return records(r.items)
    .map((m) => ({
      id: idOf(m.id),
      sender: str(m.sender),
      url: str(m.url),
      channel: str(m.channel),
      text: str(m.text),
      gist: str(m.gist),
      ts: str(m.ts),
      unread: m.unread === true,
      avatar: str(m.avatar),
      source: str(m.source),
      reason: str(m.reason),
      label: str(m.label),
    }))
    .filter((m) => m.id !== '');
}

const present = (s: string) => (s === '' ? undefined : s);

export function slackItem(m: SlackMessage): TriageItem {
  return {
    id: m.id,
    primary: m.sender || '(送信者不明)',
    primaryUrl: present(m.url),
    listName: present(m.channel),
    title: m.text || '(本文なし)',
    snippet: present(m.gist),
    date: present(m.ts),
    unread: m.unread,
    avatar: present(m.avatar),
    source: present(m.source),
    label: present(m.label),
    reason: present(m.reason),
    ruleKey: present(m.channel || m.sender),
  };
}

export interface GmailMail {
  id: string;
  from: string;
  subject: string;
  snippet: string;
  body: string;
  date: string;
  unread: boolean;
  url: string;
  label: string;
}

export function gmailMails(report: unknown): GmailMail[] {
  const r = report && typeof report === 'object' ? (report as Record<string, unknown>) : {};
  return records(r.items)
    .map((m) => ({
      id: idOf(m.id),
      from: str(m.from),
      subject: str(m.subject),
      snippet: str(m.snippet),
      body: str(m.body),
      date: str(m.date),
      unread: m.unread === true,
      url: str(m.url),
      label: str(m.label),
    }))
    .filter((m) => m.id !== '');
}

// The report's `summary` numbers, when the agent gave them.
export function summaryCount(report: unknown, key: 'unread' | 'total'): number | null {
  const r = report && typeof report === 'object' ? (report as Record<string, unknown>) : {};
  const s = r.summary && typeof r.summary === 'object' ? (r.summary as Record<string, unknown>) : {};
  return typeof s[key] === 'number' && Number.isFinite(s[key]) ? (s[key] as number) : null;
}

// The display name and the rule key (lower-cased address) of a mail's sender.
export function senderOf(from: string): { name: string; address: string } {
  const trimmed = from.trim();
  if (trimmed === '') return { name: '(不明な送信者)', address: '' };
  const bracket = /<([^>]*)>/.exec(trimmed);
  const address = (bracket ? bracket[1] : trimmed).trim().toLowerCase();
  const named = /^\s*"?([^"<]*?)"?\s*<[^>]*>/.exec(trimmed);
  const name = named && named[1].trim() !== '' ? named[1].trim() : trimmed;
  return { name, address };
}

// ---- compact cards

export interface CompactNotice {
  tag: string;
  tone?: 'alert';
  text: string;
}

interface Flagged {
  unread: boolean;
  label: string;
}

export function noticeItem<T extends Flagged>(items: T[]): T | null {
  return items.find((i) => i.label === ACTION_LABEL) ?? items.find((i) => i.unread) ?? items[0] ?? null;
}

export const unreadCount = (report: unknown, items: Flagged[]) => summaryCount(report, 'unread') ?? items.filter((i) => i.unread).length;

const noticeTag = (item: Flagged): Pick<CompactNotice, 'tag' | 'tone'> =>
  item.label === ACTION_LABEL ? { tag: '要対応', tone: 'alert' } : { tag: '新着' };

export function slackNotice(messages: SlackMessage[]): CompactNotice | null {
  const m = noticeItem(messages);
  if (!m) return null;
  const body = [m.gist, m.reason, m.text, m.sender].find((s) => s !== '') ?? '';
  return { ...noticeTag(m), text: `${m.channel ? `#${m.channel} ` : ''}${body}` };
}

export function gmailNotice(mails: GmailMail[]): CompactNotice | null {
  const m = noticeItem(mails);
  if (!m) return null;
  return { ...noticeTag(m), text: `${m.from ? `${m.from}： ` : ''}${m.subject || '(件名なし)'}` };
}

// ---- the Gmail mail view

export type LabelChoices = Record<string, string>;

export const gmailLabelsKey = (workspace: string) => `korvane.gmail.labels.${workspace}`;
export const GMAIL_DRAWER_KEY = 'korvane.gmail.drawerW.v1';
export const GMAIL_CHAT_KEY = 'korvane.gmail.chatH.v1';

export function loadLabelChoices(workspace: string): LabelChoices {
  const v = readJson(gmailLabelsKey(workspace), {});
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: LabelChoices = {};
  for (const [k, l] of Object.entries(v)) if (typeof l === 'string') out[k] = l;
  return out;
}
export const saveLabelChoices = (workspace: string, choices: LabelChoices) => writeKey(gmailLabelsKey(workspace), JSON.stringify(choices));

// The user's choice, else the agent's, else "通常"; a read candidate that is read by now is plain.
export function mailLabel(mail: GmailMail, choices: LabelChoices): string {
  const label = choices[mail.id] || mail.label || NORMAL_LABEL;
  return label === READ_CANDIDATE && !mail.unread ? NORMAL_LABEL : label;
}

export const MAIL_LABELS = [ACTION_LABEL, READ_CANDIDATE, TRASH_CANDIDATE, NORMAL_LABEL] as const;

export type MailFilter = null | 'unread' | 'read' | (typeof MAIL_LABELS)[number];

export const mailFilterName = (f: Exclude<MailFilter, null>) => (f === 'unread' ? '未読' : f === 'read' ? '既読' : f === NORMAL_LABEL ? '未分類' : f);

export function matchesMail(mail: GmailMail, filter: MailFilter, choices: LabelChoices): boolean {
  if (filter === null) return true;
  if (filter === 'unread') return mail.unread;
  if (filter === 'read') return !mail.unread;
  return mailLabel(mail, choices) === filter;
}

export interface MailChip {
  filter: MailFilter;
  text: string;
  title: string;
}

export function mailChips(report: unknown, mails: GmailMail[], choices: LabelChoices): MailChip[] {
  const unread = summaryCount(report, 'unread') ?? mails.filter((m) => m.unread).length;
  const total = summaryCount(report, 'total') ?? mails.length;
  const chip = (filter: MailFilter, text: string): MailChip => ({ filter, text, title: `「${text}」で絞り込み` });
  const chips: MailChip[] = [
    { filter: null, text: `全 ${total}`, title: '全件表示' },
    chip('unread', `未読 ${unread}`),
    chip('read', `既読 ${mails.filter((m) => !m.unread).length}`),
  ];
  for (const label of MAIL_LABELS) {
    const n = mails.filter((m) => mailLabel(m, choices) === label).length;
    if (n > 0) chips.push(chip(label, `${label === NORMAL_LABEL ? '未分類' : label} ${n}`));
  }
  return chips;
}

// The filter the view takes whenever a new fetch arrives: unread when any mail is.
export const arrivalFilter = (mails: GmailMail[]): MailFilter => (mails.some((m) => m.unread) ? 'unread' : null);

export const emptyMailText = (total: number, filter: MailFilter) =>
  total === 0 || filter === null ? 'メールはありません。' : `「${mailFilterName(filter)}」に該当するメールはありません。`;

export function mailDateText(date: string): string {
  const t = Date.parse(date);
  if (!date || Number.isNaN(t)) return '';
  return new Date(t).toLocaleString('ja-JP', { year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

// The settings bar's values from `settings.json`.
export const GMAIL_DAYS = [1, 2, 3, 7, 14, 30];
export const GMAIL_MAX = [25, 50, 100, 200, 500];
export function gmailFetchSettings(settings: unknown): { days: number; max: number } {
  const s = settings && typeof settings === 'object' && !Array.isArray(settings) ? (settings as Record<string, unknown>) : {};
  const m = /newer_than:(\d+)d/.exec(str(s.query));
  return { days: m ? Number(m[1]) : 2, max: typeof s.max === 'number' ? s.max : 50 };
}
export function gmailSettingsWith(settings: unknown, days: number, max: number): Record<string, unknown> {
  const s = settings && typeof settings === 'object' && !Array.isArray(settings) ? (settings as Record<string, unknown>) : {};
  return { ...s, connected: s.connected ?? true, query: `newer_than:${days}d`, max };
}

const ids = (list: string[]) => list.map(terminalSafe).join(', ');

export const bodyFetchPrompt = (mailIds: string[]) =>
  '次の id のメールの本文を Gmail MCP で取得し、引用返信・署名・定型フッターを省いてプレーンテキスト~2000字に整形し、./bodies.json を読み (無ければ {}) その id キーにマージ保存してください（形式 {"<id>":"本文..."}、既存キーは保持、state.json は変更しない）。id: ' +
  ids(mailIds);

export function mailSummaryPrompt(mail: GmailMail): string {
  const id = terminalSafe(mail.id);
  const subject = terminalSafe(mail.subject);
  const example = JSON.stringify({ [id]: { summary: '...', subject: subject.replace(/"/g, ''), created_at: '<ISO8601>' } });
  return `メール id ${id}（件名: ${subject}）の全文を Gmail から取得し、日本語で3〜5行に要約して、summaries.json に ${example} の形でマージ保存してください（既存キーは保持、state.json は変更しない）。`;
}

export function bulkPrompt(readIds: string[], trashIds: string[]): string | null {
  const parts: string[] = [];
  if (readIds.length > 0) parts.push(`次の id のメールを既読にする: ${ids(readIds)}`);
  if (trashIds.length > 0) parts.push(`次の id のメールを Gmail のゴミ箱に移動 (trash) する: ${ids(trashIds)}`);
  if (parts.length === 0) return null;
  return `${parts.join('。')}。完了後、一覧を取得し直して state.json を更新してください。`;
}

export const bulkQuestion = (n: number, m: number) => `既読 ${n} 件・削除 ${m} 件をまとめて対応しますか？\n（既読候補は既読化、削除候補はゴミ箱へ移動します）`;

export function mailQuestionPrompt(mail: GmailMail, question: string): string {
  return [
    `メール id ${terminalSafe(mail.id)}（件名: ${terminalSafe(mail.subject)} / 送信者: ${terminalSafe(mail.from)}）についての質問です:`,
    `「${question}」`,
    '必要なら Gmail MCP で本文を取得し、日本語で簡潔に答えてください。ユーザーに質問や選択肢を出さず、不明な点は妥当な前提で答えること。長く続く好みが分かったら ./memory.md に1行追記すること。回答は ./chats.json のこのメール id の配列に {"role":"assistant","text":"..."} として追記し (他のキーとメッセージは保持)、state.json は変更しないこと。',
  ].join('\n');
}

export const labelMemoryLine = (mail: GmailMail, label: string) => `🏷 ${senderOf(mail.from).name}「${mail.subject}」を ${label} にした`;
export const questionMemoryLine = (mail: GmailMail, question: string) => `🗨 ${senderOf(mail.from).name}「${mail.subject}」について: ${question}`;

export const SLACK_REFRESH_PROMPT = [
  'CLAUDE.md の手順に従い、まず ./settings.json・./label_rules.json・./summary_rules.json・./memory.md（ユーザーの好み。ラベル付けの参考にする）を読み直し、settings.range_days（直近何日）と settings.max（最大件数）の範囲でメッセージを取得し直してください。',
  '各メッセージに avatar（送信者のプロフィール画像 URL。slack_search_users の結果の "Profile Pic" の URL を送信者ごとにキャッシュして使う。slack_read_user_profile は画像を返さないので使わない）、source（メンション・DM・チャンネル）、reason（1行）、label（対応必要・通常。label_rules.json を優先）を付けること。',
  'summary_rules.json の対象は summaries.json に要約を追加すること。',
  '各メッセージの前後約10件ずつを conversations.history/replies で時系列に取得し、./comments.json にメッセージ id をキーとしたリスト（author, text, at, me, avatar, target。target はそのメッセージ自身だけ true、me は自分の発言だけ true）としてマージ保存すること。',
  '各メッセージについてユーザーが聞きそうな質問3つと短い回答（2〜3行）を ./suggest.json に {"<id>":[{"q":"質問","a":"回答"}]} の形で用意すること（変化の無いものは省略）。',
  '最後に state.json を更新すること。',
].join('');

export const GMAIL_REFRESH_PROMPT = [
  'まず ./settings.json を読み直し、その "query" と "max" に厳密に従ってメールを取得してください（以前の条件を使い回さないこと）。',
  '各メールの label を本文より先に決めること: 既読候補・削除候補は本文を取得せず body を空にし、それ以外は引用と署名を省いたプレーンテキスト約2000字を body にすること。./bodies.json に既にある本文（手動取得分）は保持し、ファイルは削除しないこと。',
  'label は ./label_rules.json（送信者アドレス → ラベル）と ./memory.md を優先し、無ければ常識で 対応必要・既読候補・削除候補・通常 から選ぶこと（既読候補は未読メールのみ）。',
  'state.json を更新すること。',
  './summary_rules.json の送信者のメールで要約が無いものは本文を取得して日本語3〜5行で要約し summaries.json にマージすること。',
  '各メールについてユーザーが聞きそうな質問3つと短い回答（2〜3行）を ./suggest.json に {"<id>":[{"q":"質問","a":"回答"}]} の形で用意すること（変化の無いものは省略）。',
].join('');
