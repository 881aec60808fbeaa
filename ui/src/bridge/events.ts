// The wrapped event subscriptions, each typed by its event's payload.

import { listen, type UnlistenFn } from './shell';
import { isDesktopShell } from './fallbacks';
import type {
  KillRequest,
  MarkdownRequest,
  MemoryProgress,
  NotifyRequest,
  PaneRequest,
  PreviewRequest,
  SessionStateEvent,
  SpawnRequestEvent,
  WatchEntry,
} from './types';

export interface EventPayloads {
  'session://state': SessionStateEvent;
  'watch://changed': WatchEntry[];
  'memory://progress': MemoryProgress;
  'mcp://socket-info-conflict': string;
  'window://close-requested': null;
  'window://focus-changed': boolean;
  'mcp://open-markdown': MarkdownRequest;
  'mcp://open-canvas': PaneRequest;
  'mcp://open-dev-preview': PreviewRequest;
  'mcp://notify': NotifyRequest;
  'mcp://kill-session': KillRequest;
  'mcp://spawn-session': SpawnRequestEvent;
}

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
