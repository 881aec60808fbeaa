// Keeps the session store in step with the back end: the sessions that already run,
// every state change and the list of pending waits.

import { sessionList, watchList } from '../../bridge/commands/sessions';
import { onSessionState, onWatchChanged } from '../../bridge/events';
import type { SessionStateEvent } from '../../bridge/types';
import { sessionStore } from '../../stores/sessionStore';
import { toRecord } from '../launcher/launch';

export function applyStateEvent(e: SessionStateEvent): void {
  sessionStore
    .getState()
    .setStatus(e.id, e.status, e.exitCode, e.usesCic, e.tokens, e.contextPct, e.cicTabId, e.lastCicAtMs, e.inputOrigin, e.approvalTool);
}

export async function connectSessions(): Promise<() => void> {
  const offs = await Promise.all([
    onSessionState(applyStateEvent),
    onWatchChanged((list) => sessionStore.getState().setWatches(list)),
  ]);
  try {
    sessionStore.getState().hydrate((await sessionList()).map(toRecord));
    sessionStore.getState().setWatches((await watchList()) as never);
  } catch (error) {
    console.warn('[sessions] initial list failed', error);
  }
  return () => offs.forEach((off) => off());
}
