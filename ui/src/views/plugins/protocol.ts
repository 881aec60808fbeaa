// The messages between the plugin host and the pages it shows in sandboxed frames.
// A page has an opaque origin, so the host cannot name it by origin: a message counts
// only when it comes from the window of the frame the host created, is a plain object
// with a known string `type` and stays within the size limits below. Everything else
// is dropped without an answer. The page never gets a path or a command: the host reads
// the page's file itself, through `workspaceFilePath`, which keeps it inside the
// workspace.

import type { MediaItem } from './types';

export const FRAME_MESSAGE_TYPES = {
  'chat-send': [
    'korvane:chat-send',
    'korvane:user-message',
    'korvane:chat',
    'korvane:send',
    'korvane:assistant',
    'assistant',
    'chat-send',
    'user-message',
  ],
  ready: ['korvane:ready', 'ready'],
  refresh: ['korvane:refresh', 'refresh'],
  'open-viewer': ['korvane:open-viewer', 'open-viewer', 'korvane:view'],
  focus: ['korvane:focus'],
  blur: ['korvane:blur'],
  key: ['korvane:key'],
} as const;

export type FrameRequestKind = keyof typeof FRAME_MESSAGE_TYPES;

const KIND_OF_TYPE = new Map<string, FrameRequestKind>(
  (Object.entries(FRAME_MESSAGE_TYPES) as Array<[FrameRequestKind, readonly string[]]>).flatMap(([kind, types]) =>
    types.map((t) => [t, kind] as [string, FrameRequestKind]),
  ),
);

export type FrameRequest =
  | { kind: 'chat-send'; text: string }
  | { kind: 'ready' }
  | { kind: 'refresh' }
  | { kind: 'open-viewer'; items: MediaItem[] }
  | { kind: 'focus' }
  | { kind: 'blur' }
  | { kind: 'key'; key: WindowKey };

// A key pressed in a page with the window's modifier, handed to the window's shortcuts.
export interface WindowKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type Refusal = 'source' | 'shape' | 'type' | 'size' | 'empty';
export type FrameVerdict = { ok: true; request: FrameRequest } | { ok: false; reason: Refusal };

export const FRAME_LIMITS = {
  // A request is typed into an agent 60 characters at a time; longer is no request.
  chatChars: 16_384,
  // Pictures for the viewer come as data URLs; a page can hand over a few dozen photos.
  viewerItems: 200,
  // The whole message as the host would walk it: strings by their length, each value
  // at least a few bytes, so a message of a million empty members is as large as it
  // looks. Also the depth a message may nest to.
  messageBytes: 64 * 1024 * 1024,
  depth: 8,
} as const;

// The size of a cloned message, counted until it passes `limit`; Infinity when it
// nests deeper than the limit allows (a cycle included).
export function messageSize(value: unknown, limit: number = FRAME_LIMITS.messageBytes): number {
  let total = 0;
  const walk = (v: unknown, depth: number): boolean => {
    if (total > limit) return false;
    if (typeof v === 'string') total += v.length * 2 + 8;
    else if (v === null || typeof v !== 'object') total += 8;
    else {
      if (depth >= FRAME_LIMITS.depth) {
        total = Infinity;
        return false;
      }
      total += 16;
      if (ArrayBuffer.isView(v)) total += v.byteLength;
      else if (v instanceof ArrayBuffer) total += v.byteLength;
      else if (typeof Blob !== 'undefined' && v instanceof Blob) total += v.size;
      else
        for (const key of Object.keys(v)) {
          total += key.length * 2;
          if (!walk((v as Record<string, unknown>)[key], depth + 1)) return false;
        }
    }
    return total <= limit;
  };
  walk(value, 0);
  return total;
}

// A picture the host lets the page-wide viewer show: an image as a data URL, or a
// file the window's own asset protocol serves (and confines).
const isPicture = (src: unknown): src is string =>
  typeof src === 'string' && (/^data:image\/[a-z0-9.+-]+[;,]/i.test(src) || src.startsWith('asset://'));

function viewerItems(data: Record<string, unknown>): MediaItem[] {
  const list = Array.isArray(data.files) ? data.files : Array.isArray(data.images) ? data.images : [];
  const items: MediaItem[] = [];
  list.slice(0, FRAME_LIMITS.viewerItems).forEach((entry, i) => {
    if (!entry || typeof entry !== 'object') return;
    const e = entry as Record<string, unknown>;
    const src = [e.dataUrl, e.src, e.url].find((v) => typeof v === 'string' && v !== '');
    if (!isPicture(src)) return;
    const name = typeof e.name === 'string' && e.name !== '' ? e.name : `画像 ${i + 1}`;
    items.push({ name, src });
  });
  return items;
}

// The host's verdict on one window message, given the window of the frame it created.
export function readFrameMessage(source: unknown, frameWindow: unknown, data: unknown): FrameVerdict {
  if (!frameWindow || source !== frameWindow) return { ok: false, reason: 'source' };
  if (!data || typeof data !== 'object' || Array.isArray(data)) return { ok: false, reason: 'shape' };
  const record = data as Record<string, unknown>;
  if (typeof record.type !== 'string') return { ok: false, reason: 'shape' };
  const kind = KIND_OF_TYPE.get(record.type);
  if (!kind) return { ok: false, reason: 'type' };
  if (messageSize(data) > FRAME_LIMITS.messageBytes) return { ok: false, reason: 'size' };
  switch (kind) {
    case 'chat-send': {
      if (typeof record.text !== 'string') return { ok: false, reason: 'shape' };
      const text = record.text.trim();
      if (text === '') return { ok: false, reason: 'empty' };
      if (text.length > FRAME_LIMITS.chatChars) return { ok: false, reason: 'size' };
      return { ok: true, request: { kind, text } };
    }
    case 'open-viewer': {
      const items = viewerItems(record);
      return items.length > 0 ? { ok: true, request: { kind, items } } : { ok: false, reason: 'empty' };
    }
    case 'key': {
      const { key, code } = record;
      if (typeof key !== 'string' || typeof code !== 'string' || key.length > 32 || code.length > 32) return { ok: false, reason: 'shape' };
      const flag = (name: string) => record[name] === true;
      return { ok: true, request: { kind, key: { key, code, ctrlKey: flag('ctrlKey'), shiftKey: flag('shiftKey'), altKey: flag('altKey'), metaKey: flag('metaKey') } } };
    }
    default:
      return { ok: true, request: { kind } };
  }
}

export const CHAT_REPEAT_MS = 2500;

// A page may send one request under several types at once; the same text within
// 2.5 s of the last accepted one is the same request.
export class RepeatFilter {
  private last: { text: string; at: number } | null = null;
  accept(text: string, now: number = Date.now()): boolean {
    if (this.last && this.last.text === text && now - this.last.at < CHAT_REPEAT_MS) return false;
    this.last = { text, at: now };
    return true;
  }
}

// A page runs its own script and may post a request as often as it likes; each one
// reaches an agent. The bounds below keep a page from driving its agent without end.
// The queue bounds a burst; the rate bounds a page that sends steadily, just slower
// than the queue drains: a person asking from a page reads each answer before the
// next request, and an agent's turn takes longer than the pause allowed here.
export const frameRequestBounds = {
  refreshGapMs: 30_000,
  chatQueueCap: 3,
  chatGapMs: 1_000,
  chatRateWindowMs: 60_000,
  chatRatePerWindow: 6,
};

// Refresh requests of one session's pages: one at a time, and none within the gap after
// the last accepted one; what is dropped is logged.
export class RefreshGate {
  private pending = false;
  private lastAt: number | null = null;
  accept(now: number = Date.now()): boolean {
    const early = this.lastAt !== null && now - this.lastAt < frameRequestBounds.refreshGapMs;
    if (this.pending || early) {
      console.warn(`[plugin] refresh request dropped: ${this.pending ? 'one is still being typed' : 'the last one was moments ago'}`);
      return false;
    }
    this.pending = true;
    this.lastAt = now;
    return true;
  }
  settle(): void {
    this.pending = false;
  }
}

// Assistant requests of one session's pages, handed on one at a time with a pause
// between them; while one runs at most a few wait, no more than a few are taken in a
// minute, and any more are dropped and logged.
export class FrameRequestQueue {
  private waiting: Array<() => Promise<unknown>> = [];
  private running = false;
  private takenAt: number[] = [];
  push(task: () => Promise<unknown>, now: number = Date.now()): boolean {
    if (this.waiting.length >= frameRequestBounds.chatQueueCap) {
      console.warn(`[plugin] chat request dropped: ${this.waiting.length} requests are already waiting`);
      return false;
    }
    this.takenAt = this.takenAt.filter((at) => now - at < frameRequestBounds.chatRateWindowMs);
    if (this.takenAt.length >= frameRequestBounds.chatRatePerWindow) {
      console.warn(`[plugin] chat request dropped: ${this.takenAt.length} requests were taken in the last minute`);
      return false;
    }
    this.takenAt.push(now);
    this.waiting.push(task);
    if (!this.running) void this.drain();
    return true;
  }
  private async drain(): Promise<void> {
    this.running = true;
    for (let task = this.waiting.shift(); task; task = this.waiting.shift()) {
      await task().catch((error) => console.warn('[plugin] chat send failed', error));
      await new Promise((r) => setTimeout(r, frameRequestBounds.chatGapMs));
    }
    this.running = false;
  }
}

export interface FileEntry {
  name: string;
  mime: string;
  size: number;
  dataUrl: string;
}

// What the host posts to a page. The thread goes in both forms, the older first.
export const threadMessages = (thread: unknown[]) => [
  { source: 'korvane-host', type: 'assistant', thread },
  { type: 'korvane:messages', messages: thread },
];
export const filesMessages = (files: FileEntry[]) => [
  { type: 'korvane:files', files },
  { source: 'korvane-host', type: 'files', files },
];
export const dragMessage = (state: 'over' | 'none') => ({ type: 'korvane:drag', state });

export const REFRESH_FROM_FRAME_PROMPT =
  'CLAUDE.md と ./memory.md に従いデータを取得し直し、artifact.html と state.json を更新してください。質問・選択肢は出さないこと。';

// Appended to every page: Escape and pointer presses tell the host where the focus is,
// so the tab around the frame can leave or take the full screen (a press once it has made
// its click: the layout moving under the pointer would take the release elsewhere; what
// the press focused gets the focus back when the host has focused the frame). Keys
// with the window's modifier (Ctrl+Shift, or ⌘) go to the window's shortcuts, which the
// page cannot reach, except those typed into a field of the page, which keeps its editing
// keys (Ctrl+Shift+← selects a word there).
export const FOCUS_BRIDGE_SCRIPT = `<script>(function(){
  function post(type, extra){ try { parent.postMessage(Object.assign({ type: type }, extra), '*'); } catch (e) {} }
  function field(t){ return !!t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName || '')); }
  document.addEventListener('keydown', function(e){
    if (e.key === 'Escape') post('korvane:blur');
    else if (((e.ctrlKey && e.shiftKey) || e.metaKey) && !field(e.target)) post('korvane:key', { key: e.key, code: e.code, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey });
  }, true);
  document.addEventListener('pointerup', function(){ setTimeout(function(){
    var kept = document.activeElement;
    if (kept && kept !== document.body) window.addEventListener('focus', function(){ if (document.activeElement !== kept) kept.focus(); }, { once: true });
    post('korvane:focus');
  }, 0); }, true);
})();</script>`;

// The document a frame loads first. It is served with a policy of its own (inline
// script and style only, no network, no frames) and takes the page's text from its
// parent once; see plugin-frame.html.
export const FRAME_LOADER_URL = '/plugin-frame.html';
export const LOADER_MESSAGE_TYPE = 'korvane-frame:document';

// The path of a file named relative to a workspace, or null when the name could lead
// out of it or to a hidden file: an empty, absolute or backslashed name, a NUL, an
// empty, "." or ".." step, or a step that begins with ".".
export function workspaceFilePath(workspace: string, file: unknown): string | null {
  if (typeof workspace !== 'string' || workspace === '' || typeof file !== 'string' || file === '') return null;
  if (file.startsWith('/') || file.includes('\\') || file.includes('\0') || file.includes(':')) return null;
  const steps = file.split('/');
  if (steps.some((s) => s === '' || s.startsWith('.'))) return null;
  return `${workspace.replace(/\/+$/, '')}/${file}`;
}
