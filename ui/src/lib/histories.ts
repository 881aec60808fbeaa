// The launcher's local histories: conversation ids per session, recent folders, plugin
// usage and started sessions. Unreadable records count as empty; failed writes are
// ignored.

import { readJson, writeKey } from './storage';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export const CONVERSATION_IDS_KEY = 'korvane.agentSessionIds.v1';
export const CONVERSATION_IDS_MAX = 300;

export class ConversationIds {
  #map: Map<string, string> | null = null;

  #load(): Map<string, string> {
    if (this.#map) return this.#map;
    const raw = readJson(CONVERSATION_IDS_KEY, {});
    this.#map = new Map(
      isObject(raw) ? Object.entries(raw).filter((e): e is [string, string] => typeof e[1] === 'string') : [],
    );
    return this.#map;
  }
  #save(): void {
    writeKey(CONVERSATION_IDS_KEY, JSON.stringify(Object.fromEntries(this.#load())));
  }
  record(sessionId: string, conversationId: string): void {
    if (!sessionId || !conversationId) return;
    const map = this.#load();
    map.delete(sessionId);
    map.set(sessionId, conversationId);
    while (map.size > CONVERSATION_IDS_MAX) map.delete(map.keys().next().value!);
    this.#save();
  }
  lookup(sessionId: string): string | undefined {
    return this.#load().get(sessionId);
  }
  forget(sessionId: string): void {
    if (this.#load().delete(sessionId)) this.#save();
  }
  all(): Set<string> {
    return new Set(this.#load().values());
  }
}

export interface CwdEntry {
  cwd: string;
  label: string;
  lastUsedAt: number;
  count: number;
}
export const CWD_HISTORY_KEY = 'korvane.cwd-history';

export class CwdHistory {
  #listeners = new Set<() => void>();
  list(): CwdEntry[] {
    const raw = readJson(CWD_HISTORY_KEY, []);
    if (!Array.isArray(raw)) return [];
    return raw
      .filter((e) => isObject(e) && typeof e.cwd === 'string' && typeof e.lastUsedAt === 'number')
      .map((e) => ({ cwd: e.cwd, label: String(e.label ?? ''), lastUsedAt: e.lastUsedAt, count: Number(e.count) || 0 }));
  }
  add(cwd: string, label?: string, now = Date.now()): void {
    const name = label || cwd.split('/').filter(Boolean).at(-1) || cwd;
    const list = this.list();
    const old = list.find((e) => e.cwd === cwd);
    const rest = list.filter((e) => e.cwd !== cwd);
    rest.push({ cwd, label: name, lastUsedAt: now, count: (old?.count ?? 0) + 1 });
    rest.sort((a, b) => b.lastUsedAt - a.lastUsedAt);
    this.#write(rest.slice(0, 20));
  }
  remove(cwd: string): void {
    this.#write(this.list().filter((e) => e.cwd !== cwd));
  }
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
  #write(list: CwdEntry[]): void {
    writeKey(CWD_HISTORY_KEY, JSON.stringify(list));
    for (const l of [...this.#listeners]) l();
  }
}

export const PLUGIN_USAGE_KEY = 'korvane.pluginUsage.v1';
export const pluginUsage = {
  read(): Record<string, number> {
    const raw = readJson(PLUGIN_USAGE_KEY, {});
    return isObject(raw) ? (raw as Record<string, number>) : {};
  },
  stamp(pluginId: string, now = Date.now()): void {
    writeKey(PLUGIN_USAGE_KEY, JSON.stringify({ ...this.read(), [pluginId]: now }));
  },
};

export interface HistoryEntry {
  id: string;
  cwd: string;
  label: string;
  agent: string;
  startedAt: number;
}
export const SESSION_HISTORY_KEY = 'korvane.sessionHistory.v1';

export const sessionHistory = {
  list(): HistoryEntry[] {
    const raw = readJson(SESSION_HISTORY_KEY, []);
    if (!Array.isArray(raw)) return [];
    return raw.filter((e) => isObject(e) && typeof e.id === 'string' && typeof e.cwd === 'string') as HistoryEntry[];
  },
  add(entry: HistoryEntry): void {
    const list = [entry, ...this.list().filter((e) => e.id !== entry.id)].slice(0, 30);
    writeKey(SESSION_HISTORY_KEY, JSON.stringify(list));
  },
  groupByFolder(list: HistoryEntry[]) {
    const groups = new Map<string, { cwd: string; label: string; entries: HistoryEntry[]; lastAt: number }>();
    for (const e of list) {
      const g = groups.get(e.cwd);
      if (!g) groups.set(e.cwd, { cwd: e.cwd, label: e.label, entries: [e], lastAt: e.startedAt });
      else {
        g.entries.push(e);
        if (e.startedAt > g.lastAt) {
          g.lastAt = e.startedAt;
          g.label = e.label;
        }
      }
    }
    return [...groups.values()].sort((a, b) => b.lastAt - a.lastAt);
  },
};

// How long ago, in the launcher's short Japanese form.
export function formatRelativeTime(at: number, now = Date.now()): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  const minutes = Math.floor(s / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  const weeks = Math.floor(days / 7);
  if (s < 60) return 'たった今';
  if (minutes < 60) return `${minutes}分前`;
  if (hours < 24) return `${hours}時間前`;
  if (days === 1) return '昨日';
  if (days < 7) return `${days}日前`;
  if (weeks < 5) return `${weeks}週間前`;
  return `${Math.floor(days / 30)}ヶ月前`;
}
