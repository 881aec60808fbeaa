// What a click on a card, tile or row does: in grouping mode it selects the session,
// otherwise the session becomes the main one in the main view.

import { sessionStore } from '../../stores/sessionStore';

export function pickSession(id: string): void {
  const s = sessionStore.getState();
  if (s.grouping) {
    s.toggleGroupSelect(id);
    return;
  }
  s.setMain(id);
  s.setViewMode('main');
}
