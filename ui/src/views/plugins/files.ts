// Reading and writing a plugin workspace's files from the page, and the poller that
// keeps a view's copy of one JSON file current on the page's shared poll clock.

import { useEffect, useRef, useState } from 'react';
import { createDir, readTextFile, writeTextFile } from '../../bridge/commands/workspace';
import { isMissingFileError } from '../../lib/instructionBlock';
import { readJsonFile, updateJsonFile } from '../../lib/jsonFile';
import { every } from '../common/poll';
import { workspaceFilePath } from './protocol';

export const STATE_POLL_MS = 2000;

export class OutsideWorkspace extends Error {
  constructor(file: string) {
    super(`path escapes plugins dir: ${file}`);
  }
}

// The workspace file's path; throws for a name that would lead out of the workspace.
export function pathIn(workspace: string, file: string): string {
  const path = workspaceFilePath(workspace, file);
  if (path === null) throw new OutsideWorkspace(file);
  return path;
}

// A refused name fails like a failed read or write, never by throwing at the caller.
export const readWorkspaceText = async (workspace: string, file: string) => readTextFile(pathIn(workspace, file));
export const writeWorkspaceText = async (workspace: string, file: string, text: string) => writeTextFile(pathIn(workspace, file), text);

// Whether a workspace file is there; one that exists but cannot be read counts as there.
export async function workspaceFileExists(workspace: string, file: string): Promise<boolean> {
  try {
    await readWorkspaceText(workspace, file);
    return true;
  } catch (error) {
    return !isMissingFileError(error);
  }
}

const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'));

// Writes a file, making its folder first when it is missing (the write command makes
// no folders, and a plugin the user made starts without notes/).
export async function writeMakingFolder(path: string, text: string): Promise<void> {
  try {
    await writeTextFile(path, text);
  } catch (error) {
    if (!isMissingFileError(error)) throw error;
    await createDir(parentOf(path));
    await writeTextFile(path, text);
  }
}

// A workspace JSON file as it is on disk now; `whenMissing` for a file that is not there.
// One that exists but cannot be read or parsed throws, so that no caller rewrites it.
export const readWorkspaceJson = async (workspace: string, file: string, whenMissing: unknown) =>
  readJsonFile(pathIn(workspace, file), whenMissing, file);

// Read-modify-write of a workspace JSON file: read fresh before each change, so what the
// agent wrote since the last poll is kept; `change` returns null to leave the file alone.
export const updateWorkspaceJson = async <T>(workspace: string, file: string, whenMissing: unknown, change: (current: unknown) => T | null) =>
  updateJsonFile(pathIn(workspace, file), whenMissing, change, file);

export interface PollOptions {
  interval?: number;
  // Whether the view is where the user can see it; turns out of sight are skipped.
  inSight?: () => boolean;
}

// `PluginFilePoller`: the parsed content of `<folder>/<file>`, read at once and every
// interval. Text that does not parse keeps the previous value (the agent may be in the
// middle of writing it); a failed read gives null; undefined until the first answer.
export function usePluginFile<T = unknown>(folder: string | null | undefined, file = 'state.json', options: PollOptions = {}): T | null | undefined {
  return usePluginFileState<T>(folder, file, options)[0];
}

// The same, with a way to show a value the view has just written before the next read
// brings it back, so a second edit never starts from the file as it was.
export function usePluginFileState<T = unknown>(
  folder: string | null | undefined,
  file = 'state.json',
  options: PollOptions = {},
): [T | null | undefined, (value: T) => void] {
  const interval = options.interval ?? STATE_POLL_MS;
  const [value, setValue] = useState<T | null | undefined>(undefined);
  const inSight = useRef(options.inSight);
  inSight.current = options.inSight;
  const forget = useRef<() => void>(() => {});
  useEffect(() => {
    setValue(folder ? undefined : null);
    if (!folder) return;
    let alive = true;
    let asked = 0;
    let lastText: string | null | undefined;
    forget.current = () => (lastText = undefined);
    const read = () => {
      const ticket = ++asked;
      readWorkspaceText(folder, file).then(
        (text) => {
          if (!alive || ticket !== asked || text === lastText) return;
          let parsed: T;
          try {
            parsed = JSON.parse(text) as T;
          } catch {
            return;
          }
          lastText = text;
          setValue(parsed);
        },
        () => {
          if (!alive || ticket !== asked) return;
          lastText = null;
          setValue(null);
        },
      );
    };
    const stop = every(interval, read, { now: true, inSight: () => inSight.current?.() ?? true });
    return () => {
      alive = false;
      stop();
    };
  }, [folder, file, interval]);
  const offer = (next: T) => {
    forget.current();
    setValue(next);
  };
  return [value, offer];
}
