// The hidden `claude` sessions that answer a plugin page's assistant: one per plugin
// session and model, started in the plugin's folder at the first request, used again
// while it lives, and ended with its plugin session. They never enter the session list.
// This module stays small and out of the plugin chunk, because closing a session must
// end its helpers whether or not a plugin page was ever drawn.

import { sessionCreate, sessionKill, sessionList } from '../../../bridge/commands/sessions';
import { onSessionState } from '../../../bridge/events';

export const CHAT_HELPER_LABEL = '__chat_helper__';
export const HELPER_MODEL = 'opus';

export const helperTiming = { readyWaitMs: 30_000 };

const helpers = new Map<string, string>();
const creating = new Map<string, Promise<string>>();
// Plugin sessions closed while one of their helpers was still being created.
const closed = new Set<string>();

const keyOf = (pluginSessionId: string, model: string) => `${pluginSessionId}|${model}`;

async function alive(helperId: string): Promise<boolean> {
  try {
    const found = (await sessionList()).find((s) => s.id === helperId);
    return !!found && found.status !== 'exited' && found.status !== 'error';
  } catch {
    return false;
  }
}

// Starts a helper and waits until it first waits for input, or the time runs out (then
// it is used all the same). The state events are followed from before the start, so a
// fast helper's first state cannot pass unseen.
async function create(key: string, pluginSessionId: string, cwd: string, model: string): Promise<string> {
  const ready = new Set<string>();
  let wake: (() => void) | null = null;
  let unlisten: (() => void) | null = null;
  try {
    unlisten = await onSessionState((e) => {
      if (e.status !== 'awaiting-input') return;
      ready.add(e.id);
      wake?.();
    });
  } catch (error) {
    console.warn('[plugin-chat] state events unavailable', error);
  }
  try {
    const info = await sessionCreate({
      cwd,
      cols: 100,
      rows: 24,
      label: CHAT_HELPER_LABEL,
      agentKind: 'claude',
      claudeArgs: ['--permission-mode', 'bypassPermissions', '--model', model],
    });
    if (closed.has(pluginSessionId)) {
      await sessionKill(info.id).catch(() => {});
      throw new Error('plugin session closed');
    }
    helpers.set(key, info.id);
    if (!ready.has(info.id)) {
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, helperTiming.readyWaitMs);
        wake = () => {
          if (!ready.has(info.id)) return;
          clearTimeout(timer);
          resolve();
        };
      });
    }
    return info.id;
  } finally {
    unlisten?.();
  }
}

// The helper of a plugin session for a model, started when there is none or the last
// one has ended. Concurrent requests share one creation; a request that comes while a
// helper is still starting waits for it to be ready instead of typing into it early.
export async function chatHelperFor(pluginSession: { id: string; cwd: string }, model: string = HELPER_MODEL): Promise<string> {
  const key = keyOf(pluginSession.id, model);
  const pending = creating.get(key);
  if (pending) return pending;
  const known = helpers.get(key);
  if (known) {
    if (await alive(known)) return known;
    if (helpers.get(key) === known) helpers.delete(key);
  }
  const started = creating.get(key);
  if (started) return started;
  closed.delete(pluginSession.id);
  const creation = create(key, pluginSession.id, pluginSession.cwd, model);
  creating.set(key, creation);
  try {
    return await creation;
  } catch (error) {
    helpers.delete(key);
    throw error;
  } finally {
    creating.delete(key);
  }
}

// Ends and forgets every helper of a plugin session; used when the user closes it.
export async function endChatHelpers(pluginSessionId: string): Promise<void> {
  const prefix = `${pluginSessionId}|`;
  if ([...creating.keys()].some((k) => k.startsWith(prefix))) closed.add(pluginSessionId);
  const ends: Promise<void>[] = [];
  for (const [key, helperId] of [...helpers]) {
    if (!key.startsWith(prefix)) continue;
    helpers.delete(key);
    ends.push(sessionKill(helperId).catch((error) => console.warn('[plugin-chat] ending the helper failed', error)));
  }
  await Promise.all(ends);
}

// Helpers that the back end still runs when the page starts again belong to a pool
// that is gone with the page before: nothing could use or close them any more.
export async function endOrphanedHelpers(listed: Array<{ id: string; label?: string | null }>): Promise<void> {
  const known = new Set(helpers.values());
  const orphans = listed.filter((s) => s.label === CHAT_HELPER_LABEL && !known.has(s.id));
  await Promise.all(orphans.map((s) => sessionKill(s.id).catch((error) => console.warn('[plugin-chat] ending the helper failed', error))));
}

// Tests start from an empty pool.
export function resetChatHelpers(): void {
  helpers.clear();
  creating.clear();
  closed.clear();
}
