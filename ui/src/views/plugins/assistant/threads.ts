// The assistant's conversation as files of the workspace: `assistant.json` holds the
// current thread's messages, `threads.json` the thread's title and subject and the
// archive of earlier threads. Pure rules over their contents; the reading and writing
// is in assistant.ts.

import { stringHash } from '../pages';

export interface AssistantMessage {
  role: 'user' | 'assistant';
  text: string;
  at: string;
}

// What a thread is about: a tab of the plugin page, or an item of a list.
export interface ThreadLink {
  kind?: 'tab';
  itemId: string;
  label: string;
  listName?: string;
  parent?: string;
  title?: string;
  summary?: string;
  status?: string;
  statusColor?: string;
}

export interface ActiveThread {
  title: string;
  link: ThreadLink | null;
  model?: string;
}

export interface ArchivedThread {
  id: string;
  title: string;
  link: ThreadLink | null;
  at: string;
  messages: AssistantMessage[];
  model?: string;
}

export interface ThreadIndex {
  active: ActiveThread;
  archive: ArchivedThread[];
}

export const ASSISTANT_FILE = 'assistant.json';
export const THREADS_FILE = 'threads.json';
export const DEFAULT_TITLE = 'チャット';
const TITLE_CHARS = 26;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

// The agent writes this file too, so anything that is not a message is passed over
// rather than breaking the thread.
export function parseMessages(value: unknown): AssistantMessage[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((m) => ({
    role: m.role === 'assistant' ? 'assistant' : 'user',
    text: text(m.text),
    at: text(m.at),
  }));
}

function parseLink(value: unknown): ThreadLink | null {
  if (!isObject(value) || typeof value.itemId !== 'string') return null;
  return { ...(value as object), itemId: value.itemId, label: text(value.label) } as ThreadLink;
}

export const emptyIndex = (): ThreadIndex => ({ active: { title: '', link: null }, archive: [] });

export function parseIndex(value: unknown): ThreadIndex {
  if (!isObject(value) || !isObject(value.active) || !Array.isArray(value.archive)) return emptyIndex();
  const a = value.active;
  const active: ActiveThread = { title: text(a.title), link: parseLink(a.link) };
  if (typeof a.model === 'string') active.model = a.model;
  const archive = value.archive.filter(isObject).map((t) => {
    const entry: ArchivedThread = {
      id: text(t.id),
      title: text(t.title),
      link: parseLink(t.link),
      at: text(t.at),
      messages: parseMessages(t.messages),
    };
    if (typeof t.model === 'string') entry.model = t.model;
    return entry;
  });
  return { active, archive };
}

// Trimmed, white space runs made one blank, cut to 26 characters and "…".
export function shortTitle(source: string): string {
  const flat = source.trim().replace(/\s+/g, ' ');
  const chars = Array.from(flat);
  return chars.length > TITLE_CHARS ? `${chars.slice(0, TITLE_CHARS).join('')}…` : flat;
}

// The index with the current thread put at the front of the archive; an empty thread
// is not archived.
export function archiveCurrent(index: ThreadIndex, messages: AssistantMessage[], now: Date): ThreadIndex {
  if (messages.length === 0) return index;
  const title = index.active.title || shortTitle(messages[0].text) || DEFAULT_TITLE;
  const count = messages.length;
  const entry: ArchivedThread = {
    id: `t${Math.abs(stringHash(`${title}${count}${index.archive.length}`))}_${count}`,
    title,
    link: index.active.link,
    at: now.toISOString(),
    messages,
  };
  if (index.active.model !== undefined) entry.model = index.active.model;
  return { ...index, archive: [entry, ...index.archive] };
}

export function newThread(index: ThreadIndex, link: ThreadLink | null, model?: string): ThreadIndex {
  const active: ActiveThread = { title: '', link };
  if (model !== undefined) active.model = model;
  return { ...index, active };
}

// The index and messages after restoring thread `id` (the current one archived first);
// null when the id is not in the archive.
export function restoreThread(
  index: ThreadIndex,
  messages: AssistantMessage[],
  id: string,
  now: Date,
): { index: ThreadIndex; messages: AssistantMessage[] } | null {
  const archived = archiveCurrent(index, messages, now);
  const thread = archived.archive.find((t) => t.id === id);
  if (!thread) return null;
  const active: ActiveThread = { title: thread.title, link: thread.link };
  if (thread.model !== undefined) active.model = thread.model;
  return { index: { active, archive: archived.archive.filter((t) => t !== thread) }, messages: thread.messages };
}

// The thread after the user's first or next message: the first sets the title and the
// link; a later one only adds a link the thread does not have yet. `changed` says
// whether threads.json must be written.
export function withUserMessage(index: ThreadIndex, messages: AssistantMessage[], textOf: string, link: ThreadLink | null): { index: ThreadIndex; changed: boolean } {
  if (messages.length === 0) {
    return { index: { ...index, active: { ...index.active, title: shortTitle(textOf), link } }, changed: true };
  }
  if (link && !index.active.link) return { index: { ...index, active: { ...index.active, link } }, changed: true };
  return { index, changed: false };
}

// Whether a question about `itemId` must start a thread of its own first.
export const switchesThread = (index: ThreadIndex, messages: AssistantMessage[], itemId: string) =>
  messages.length > 0 && index.active.link?.itemId !== itemId;

export const waitingForAnswer = (messages: AssistantMessage[]) => messages.length > 0 && messages[messages.length - 1].role === 'user';

export function threadTitle(index: ThreadIndex): string {
  return index.active.title || index.active.link?.label || '新しいチャット';
}

// The request as the helper agent gets it. Requests also come from pages in frames,
// whose text may carry what a service sent: no control character but line breaks and
// tabs reaches the terminal, so nothing submits early or sends escape sequences.
export function requestPrompt(request: string): string {
  const text = request.replace(/\r\n?/g, '\n').replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, ' ');
  return [
    'ユーザーからの依頼です:',
    `「${text}」`,
    '',
    'CLAUDE.md と ./memory.md（このプラグインの覚え書き・ユーザーの好み）に従って対応してください。' +
      '**ユーザーに質問したり選択肢を出したりせず**、依頼が曖昧なときは既定のルールで判断して進めてください。' +
      '依頼から残す価値のある好みやルールが分かったら ./memory.md の末尾に1行追記し、必要なら state.json も更新してください。' +
      '完了したら ./assistant.json を読み（無ければ []）、配列の末尾に ' +
      '{"role":"assistant","text":"…（やったこと/結果を日本語で簡潔に1〜3行。前提を置いたなら一言）","at":"<ISO8601>"} ' +
      'を追加し、既存のメッセージを残したままマージして保存してください。',
  ].join('\n');
}

// The composer's text for a quoted selection: each line opened by "> ", then an empty
// line to write on.
export function prefillDraft(quoted: string): string {
  return `${quoted
    .split(/\r?\n/)
    .map((line) => `> ${line}`)
    .join('\n')}\n\n`;
}

// The link bar's lead: list and parent joined.
export const linkTrail = (link: ThreadLink) => [link.listName, link.parent].filter((s) => s).join(' › ');
