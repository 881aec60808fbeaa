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

export async function readNote(workspace: string, file: string): Promise<string> {
  try {
    return await readTextFile(pathIn(workspace, file));
  } catch {
    return '';
  }
}

export interface NoteText {
  // undefined until the file has been read.
  text: string | undefined;
  // Counts the loads, so that an editor built on the text is built again.
  generation: number;
  change: (text: string) => void;
  // Writes a text at once (a restored version) and loads it anew.
  replaceNow: (text: string) => Promise<void>;
}

export function useNoteText(workspace: string, file: string, tabId: string, delayMs: number): NoteText {
  const [state, setState] = useState<{ text: string | undefined; generation: number }>({ text: undefined, generation: 0 });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const target = useRef({ workspace, file, tabId });
  target.current = { workspace, file, tabId };

  useEffect(() => {
    let alive = true;
    setState((s) => ({ text: undefined, generation: s.generation }));
    void readNote(workspace, file).then((text) => alive && setState((s) => ({ text, generation: s.generation + 1 })));
    return () => {
      alive = false;
    };
  }, [workspace, file]);

  // A pending save is carried out when its timer fires, even after the tab has closed.
  const change = useCallback(
    (text: string) => {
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
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const { workspace: w, file: f, tabId: id } = target.current;
    await saveNote(w, f, id, text);
    setState((s) => ({ text, generation: s.generation + 1 }));
  }, []);

  return { text: state.text, generation: state.generation, change, replaceNow };
}
