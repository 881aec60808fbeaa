// The page's one update state: checks, the download and install with its progress, and
// the version the user dismissed. Listeners get the whole state on every change.

import { onEvent } from '../../bridge/events';
import { checkUpdate, downloadAndInstallUpdate, relaunch } from '../../bridge/shell';
import { readKey, writeKey } from '../../lib/storage';

export type UpdaterPhase = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'installing' | 'error';

export interface UpdaterStatus {
  status: UpdaterPhase;
  version?: string;
  body?: string;
  progress?: number;
  error?: string;
}

export const DISMISSED_KEY = 'korvane.updateDismissed.v1';

let state: UpdaterStatus = { status: 'idle' };
let pending: { version: string } | null = null;
const listeners = new Set<(s: UpdaterStatus) => void>();

function publish(part: Partial<UpdaterStatus>): void {
  state = { ...state, ...part };
  for (const l of [...listeners]) l(state);
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function subscribeUpdater(listener: (s: UpdaterStatus) => void): () => void {
  listeners.add(listener);
  listener(state);
  return () => listeners.delete(listener);
}

export async function checkForUpdates(): Promise<void> {
  publish({ status: 'checking', error: undefined });
  try {
    const update = await checkUpdate();
    if (!update) {
      publish({ status: 'uptodate' });
      return;
    }
    pending = { version: update.version };
    publish({ status: 'available', version: update.version, body: update.body || undefined });
  } catch (error) {
    publish({ status: 'error', error: errorText(error) });
  }
}

// The back end fetches, verifies and installs in one call, telling how far the download
// has come; a size it does not know leaves the progress unknown.
export async function downloadAndInstall(): Promise<void> {
  if (!pending) return;
  publish({ status: 'downloading', progress: 0 });
  const stop = await onEvent('updater://progress', ({ downloaded, total }) => {
    if (state.status === 'downloading') publish({ progress: total > 0 ? downloaded / total : undefined });
  }).catch(() => () => {});
  try {
    await downloadAndInstallUpdate();
    publish({ status: 'installing' });
    await relaunch();
  } catch (error) {
    publish({ status: 'error', error: errorText(error) });
  } finally {
    stop();
  }
}

export function dismissUpdate(version: string | undefined): void {
  if (version) writeKey(DISMISSED_KEY, version);
}

export function isUpdateDismissed(version: string | undefined): boolean {
  return !!version && readKey(DISMISSED_KEY) === version;
}

// Tests start from a fresh module state.
export function resetUpdater(): void {
  state = { status: 'idle' };
  pending = null;
  listeners.clear();
}
