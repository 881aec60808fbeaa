// The window's close button ends one session per request; the request that finds no
// session left destroys the window, and the program ends with it.

import { currentWindow } from '../../bridge/shell';
import { sessionStore } from '../../stores/sessionStore';
import { closeSession } from '../launcher/launch';

export async function handleCloseRequest(): Promise<void> {
  const s = sessionStore.getState();
  if (s.sessions.length === 0) {
    await currentWindow.destroy();
    return;
  }
  const known = (id: string | null) => (id !== null && s.sessions.some((r) => r.id === id) ? id : null);
  const id = known(s.focusedId) ?? known(s.mainId);
  if (id) await closeSession(id);
}
