// The status records that views show, read for all of them together: every view that
// shows a session's record subscribes here with its period, and each period's sessions
// are read in one back-end call per turn. Listeners hear of a record only when it
// changed.

import { sessionStatusFiles, type StatusFileRequest } from '../../bridge/commands/sessions';
import type { ActivityStatus } from '../../lib/statusFile';
import { every } from '../common/poll';

type Listener = (record: ActivityStatus | null) => void;

interface Subscriber {
  request: StatusFileRequest;
  listener: Listener;
  inSight: () => boolean;
}

interface Group {
  subscribers: Set<Subscriber>;
  stop: () => void;
  reading: boolean;
  // Subscribers that joined while a read was under way; read as soon as it ends.
  waiting: Set<Subscriber>;
}

const groups = new Map<number, Group>();
// The last text seen per request, so an unchanged record tells nobody.
const lastText = new Map<string, string>();

const keyOf = (r: StatusFileRequest) => `${r.id}\u0000${r.cwd}\u0000${r.shared ? 1 : 0}`;

function parseObject(text: string | null): ActivityStatus | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as ActivityStatus) : null;
  } catch {
    return null;
  }
}

// The session's own record, else the shared one when that was asked for.
export function recordOf(own: string | null, shared: string | null): ActivityStatus | null {
  return parseObject(own) ?? parseObject(shared);
}

async function readGroup(group: Group, force: Set<Subscriber> | null): Promise<void> {
  if (group.reading) {
    for (const s of force ?? []) group.waiting.add(s);
    return;
  }
  const shown = [...group.subscribers].filter((s) => force?.has(s) || s.inSight());
  if (shown.length === 0) return;
  const byKey = new Map<string, StatusFileRequest>();
  for (const s of shown) byKey.set(keyOf(s.request), s.request);
  const requests = [...byKey.values()];
  group.reading = true;
  let texts: Array<[string | null, string | null]>;
  try {
    texts = await sessionStatusFiles(requests);
  } catch {
    texts = requests.map(() => [null, null]);
  } finally {
    group.reading = false;
  }
  const records = new Map<string, { text: string; record: ActivityStatus | null }>();
  requests.forEach((r, i) => {
    const record = recordOf(texts[i]?.[0] ?? null, texts[i]?.[1] ?? null);
    records.set(keyOf(r), { text: JSON.stringify(record), record });
  });
  for (const s of shown) {
    if (!group.subscribers.has(s)) continue;
    const key = keyOf(s.request);
    const got = records.get(key)!;
    const seenKey = `${key}\u0000${subscriberIds.get(s)}`;
    if (!force?.has(s) && lastText.get(seenKey) === got.text) continue;
    lastText.set(seenKey, got.text);
    s.listener(got.record);
  }
  if (group.waiting.size > 0) {
    const next = new Set([...group.waiting].filter((s) => group.subscribers.has(s)));
    group.waiting.clear();
    if (next.size > 0) void readGroup(group, next);
  }
}

let nextId = 0;
const subscriberIds = new WeakMap<Subscriber, number>();

export function watchStatus(periodMs: number, request: StatusFileRequest, listener: Listener, inSight: () => boolean = () => true): () => void {
  let group = groups.get(periodMs);
  if (!group) {
    const created: Group = { subscribers: new Set(), stop: () => {}, reading: false, waiting: new Set() };
    created.stop = every(periodMs, () => void readGroup(created, null), {
      inSight: () => [...created.subscribers].some((s) => s.inSight()),
    });
    groups.set(periodMs, created);
    group = created;
  }
  const subscriber: Subscriber = { request, listener, inSight };
  subscriberIds.set(subscriber, nextId++);
  group.subscribers.add(subscriber);
  // A new subscriber hears its record at once.
  void readGroup(group, new Set([subscriber]));
  const owner = group;
  return () => {
    owner.subscribers.delete(subscriber);
    lastText.delete(`${keyOf(request)}\u0000${subscriberIds.get(subscriber)}`);
    if (owner.subscribers.size === 0) {
      owner.stop();
      groups.delete(periodMs);
    }
  };
}
