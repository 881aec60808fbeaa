// Whether a key that a plugin page forwards was really pressed. The page's own script
// writes what it forwards, and a click into the page is all the user activation it
// needs, so neither tells a pressed key from a made-up one. The window sees every key
// its page view is given before WebKit hands it to the frame, so by the time the
// forwarded copy arrives the window can say what was pressed last.

import type { KeyPress } from '../../bridge/shell';
import type { WindowKey } from './protocol';

// How long after the press its forwarded copy may come. The copy arrives within
// milliseconds; a page busy with its own script or a loaded machine may hold it a
// second or so, but a press older than this is not the one the user just made.
export const KEY_WITNESS_MS = 2000;

export class KeyWitness {
  // The press that last vouched for a key: one press fires one shortcut.
  private used: number | null = null;

  constructor(private readonly lastPress: () => Promise<KeyPress | null>) {}

  async vouches(key: WindowKey): Promise<boolean> {
    const press = await this.lastPress().catch(() => null);
    if (!press || press.serial === this.used || press.ageMs > KEY_WITNESS_MS) return false;
    const same =
      press.key.toLowerCase() === key.key.toLowerCase() &&
      press.ctrlKey === key.ctrlKey &&
      press.shiftKey === key.shiftKey &&
      press.altKey === key.altKey;
    if (same) this.used = press.serial;
    return same;
  }
}
