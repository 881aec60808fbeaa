// The window's close button ends one session per request; the request that finds no
// session left destroys the window, and the program ends with it. Quitting ends the
// program with its sessions (they come back at the next start). Either asks first when
// an editor of a session it ends holds unsaved text.

import { currentWindow } from '../../bridge/shell';
import { sessionStore } from '../../stores/sessionStore';
import { settleUnsavedEdits } from '../common/unsavedEdits';
import { closeSession } from '../launcher/launch';

export async function handleCloseRequest(): Promise<void> {
  const s = sessionStore.getState();
  if (s.sessions.length === 0) {
    await currentWindow.destroy();
    return;
  }
  const known = (id: string | null) => (id !== null && s.sessions.some((r) => r.id === id) ? id : null);
  const id = known(s.focusedId) ?? known(s.mainId);
  if (id && (await settleUnsavedEdits([id]))) await closeSession(id);
}

export async function handleQuitRequest(): Promise<void> {
  if (await settleUnsavedEdits(sessionStore.getState().sessions.map((s) => s.id))) await currentWindow.destroy();
}
