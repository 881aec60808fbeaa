// Stores a session's state event in the session store.

import type { SessionStateEvent } from '../../bridge/types';
import { sessionStore } from '../../stores/sessionStore';

export function applyStateEvent(e: SessionStateEvent): void {
  sessionStore
    .getState()
    .setStatus(e.id, e.status, e.exitCode, e.usesCic, e.tokens, e.contextPct, e.cicTabId, e.lastCicAtMs, e.inputOrigin, e.approvalTool);
}
