// Desktop notifications of the root. Texts that come from sessions and agents carry no
// control characters into the notification.

import { notifyNative } from '../../bridge/commands/app';
import { stripControls } from '../../lib/notifyText';

export const notifyDesktop = (title: string, body: string, sound = 'Glass') =>
  notifyNative(stripControls(title), stripControls(body), sound);

// The desktop's own name for a message sound, which the notification service plays.
export const MESSAGE_SOUND = 'message-new-instant';
