// Desktop notifications of the root. Texts that come from sessions and agents carry no
// control characters into the notification.

import { notifyNative } from '../../bridge/commands/app';
import { stripControls } from '../../lib/notifyText';

export const notifyDesktop = (title: string, body: string) => notifyNative(stripControls(title), stripControls(body), 'Glass');
