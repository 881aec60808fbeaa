// The one place where a terminal meets the session's byte channel, so a change of the
// channel's protocol touches only this function.

import { sessionAttach } from '../../bridge/commands/sessions';

export function attachOutput(sessionId: string, onBytes: (bytes: Uint8Array) => void): Promise<void> {
  return sessionAttach(sessionId, onBytes);
}
