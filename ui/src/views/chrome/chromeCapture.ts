// Pictures of Chrome windows, shared: every view that shows one window subscribes to
// the same entry, and one capture every 3 s serves them all. An entry keeps its last
// picture after its last view goes, for the next one to show at once.

import { useCallback, useSyncExternalStore } from 'react';
import { captureChromeWindow } from '../../bridge/commands/browser';
import type { ImageSnapshot } from '../../bridge/types';
import { every } from '../common/poll';

export const CAPTURE_MS = 3_000;

export interface CaptureState {
  picture: ImageSnapshot | null;
  error: string | null;
}

interface Entry {
  windowId: number | null;
  state: CaptureState;
  consumers: number;
  stop: (() => void) | null;
  inFlight: boolean;
  listeners: Set<() => void>;
}

const entries = new Map<string, Entry>();

export const captureKey = (windowId: number | null | undefined) => (windowId === null || windowId === undefined ? 'topmost' : `w:${windowId}`);

function entryOf(windowId: number | null | undefined): Entry {
  const key = captureKey(windowId);
  let entry = entries.get(key);
  if (!entry) {
    entry = { windowId: windowId ?? null, state: { picture: null, error: null }, consumers: 0, stop: null, inFlight: false, listeners: new Set() };
    entries.set(key, entry);
  }
  return entry;
}

function capture(entry: Entry): void {
  if (entry.inFlight) return;
  entry.inFlight = true;
  const settle = (state: CaptureState) => {
    entry.inFlight = false;
    entry.state = state;
    for (const listener of [...entry.listeners]) listener();
  };
  captureChromeWindow(entry.windowId).then(
    (picture) => settle({ picture, error: null }),
    (error) => settle({ picture: entry.state.picture, error: error instanceof Error ? error.message : String(error) }),
  );
}

// Adds a consumer of the window's pictures; answers the function that removes it.
export function subscribeCapture(windowId: number | null | undefined, listener: () => void): () => void {
  const entry = entryOf(windowId);
  entry.listeners.add(listener);
  entry.consumers += 1;
  if (!entry.stop) entry.stop = every(CAPTURE_MS, () => capture(entry), { now: true });
  return () => {
    entry.listeners.delete(listener);
    entry.consumers -= 1;
    if (entry.consumers === 0 && entry.stop) {
      entry.stop();
      entry.stop = null;
    }
  };
}

export const captureState = (windowId: number | null | undefined): CaptureState => entryOf(windowId).state;

// Tests start from an empty cache.
export function clearCaptures(): void {
  for (const entry of entries.values()) entry.stop?.();
  entries.clear();
}

export function useChromeCapture(windowId: number | null | undefined): CaptureState {
  // One subscription per window, not one per drawing: each new one would capture at once.
  const subscribe = useCallback((listener: () => void) => subscribeCapture(windowId, listener), [windowId]);
  return useSyncExternalStore(subscribe, () => captureState(windowId));
}
