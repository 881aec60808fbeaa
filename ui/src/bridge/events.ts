// The wrapped event subscriptions, each typed by its event's payload.

import { listen, type UnlistenFn } from './shell';
import { isDesktopShell } from './fallbacks';
import type { Events, MemoryProgress, SessionStateEvent, WatchEntry } from './types';

// Each event's payload: the back end's events from the generated contract, and the
// events that the window itself sends.
export type EventPayloads = Events & {
  'window://close-requested': null;
  'window://quit-requested': null;
  'window://focus-changed': boolean;
};

const noop = () => {};

async function subscribe<E extends keyof EventPayloads>(
  event: E,
  callback: (payload: EventPayloads[E]) => void,
  quiet: boolean,
): Promise<UnlistenFn> {
  if (!isDesktopShell) return noop;
  try {
    return await listen<EventPayloads[E]>(event, (e) => callback(e.payload));
  } catch (error) {
    if (quiet) return noop;
    throw error;
  }
}

export const onSessionState = (callback: (payload: SessionStateEvent) => void) =>
  subscribe('session://state', callback, false);
export const onWatchChanged = (callback: (payload: WatchEntry[]) => void) =>
  subscribe('watch://changed', callback, false);
export const onMemoryProgress = (callback: (payload: MemoryProgress) => void) =>
  subscribe('memory://progress', callback, true);

// The events that the interface root handles, by name.
export const onEvent = <E extends keyof EventPayloads>(event: E, callback: (payload: EventPayloads[E]) => void) =>
  subscribe(event, callback, false);
