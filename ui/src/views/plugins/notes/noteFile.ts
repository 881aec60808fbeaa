// A note's text as a tab holds it: read once when the tab appears (or its file
// changes), saved a pause after the last change, each save added to the history.

import { useCallback, useEffect, useRef, useState } from 'react';
import { readTextFile } from '../../../bridge/commands/workspace';
import { isMissingFileError } from '../../../lib/instructionBlock';
import { pathIn, writeMakingFolder } from '../files';
import { historyFileOf, historyVersions, historyWithVersion, type HistoryEntry } from './notes';

// A missing history is an empty one; one that exists but cannot be read is left as it is.
async function readHistoryText(path: string): Promise<string> {
  try {
    return await readTextFile(path);
  } catch (error) {
    if (isMissingFileError(error)) return '';
    throw error;
  }
}

export async function addToHistory(workspace: string, tabId: string, md: string, now = Date.now()): Promise<void> {
  const path = historyFileOf(workspace, tabId);
  if (!path) return;
  const next = historyWithVersion(await readHistoryText(path), md, now);
  if (next !== null) await writeMakingFolder(path, next);
}

export async function listHistory(workspace: string, tabId: string, now = Date.now()): Promise<HistoryEntry[]> {
  const path = historyFileOf(workspace, tabId);
  if (!path) return [];
  try {
    return historyVersions(await readHistoryText(path), now);
  } catch {
    return [];
  }
}

// Writes the note, then records the version. Failures are not shown to the user.
export async function saveNote(workspace: string, file: string, tabId: string, md: string): Promise<void> {
  try {
    await writeMakingFolder(pathIn(workspace, file), md);
    await addToHistory(workspace, tabId, md);
  } catch (error) {
    console.warn('[note] save failed', error);
  }
}

// A missing note is an empty one; any other failure is passed on, so that a note that
// exists but cannot be read is never edited (and saved) from nothing.
export async function readNote(workspace: string, file: string): Promise<string> {
  try {
    return await readTextFile(pathIn(workspace, file));
  } catch (error) {
    if (isMissingFileError(error)) return '';
    throw error;
  }
}

export interface NoteText {
  // undefined until the file has been read, and when it could not be.
  text: string | undefined;
  // Why the file could not be read; the note is then shown read-only and never saved.
  error: string | null;
  // Counts the loads, so that an editor built on the text is built again.
  generation: number;
  change: (text: string) => void;
  // Writes a text at once (a restored version) and loads it anew.
  replaceNow: (text: string) => Promise<void>;
}

export function useNoteText(workspace: string, file: string, tabId: string, delayMs: number): NoteText {
  const [state, setState] = useState<{ text: string | undefined; error: string | null; generation: number }>({ text: undefined, error: null, generation: 0 });
  const unreadable = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const target = useRef({ workspace, file, tabId });
  target.current = { workspace, file, tabId };

  useEffect(() => {
    let alive = true;
    unreadable.current = false;
    setState((s) => ({ text: undefined, error: null, generation: s.generation }));
    readNote(workspace, file).then(
      (text) => alive && setState((s) => ({ text, error: null, generation: s.generation + 1 })),
      (error: unknown) => {
        if (!alive) return;
        unreadable.current = true;
        setState((s) => ({ text: undefined, error: error instanceof Error ? error.message : String(error), generation: s.generation }));
      },
    );
    return () => {
      alive = false;
    };
  }, [workspace, file]);

  // A pending save is carried out when its timer fires, even after the tab has closed.
  const change = useCallback(
    (text: string) => {
      if (unreadable.current) return;
      setState((s) => ({ ...s, text }));
      if (timer.current) clearTimeout(timer.current);
      const { workspace: w, file: f, tabId: id } = target.current;
      timer.current = setTimeout(() => {
        timer.current = null;
        void saveNote(w, f, id, text);
      }, delayMs);
    },
    [delayMs],
  );

  const replaceNow = useCallback(async (text: string) => {
    if (unreadable.current) return;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const { workspace: w, file: f, tabId: id } = target.current;
    await saveNote(w, f, id, text);
    setState((s) => ({ text, error: null, generation: s.generation + 1 }));
  }, []);

  return { text: state.text, error: state.error, generation: state.generation, change, replaceNow };
}
