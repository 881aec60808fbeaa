// Editor text not yet written to its file, by session and file: what ending a session or
// the program would throw away. The editor viewer keeps it current; the close and quit
// flows ask the user about it before they go on.

export interface UnsavedEdit {
  path: string;
  // Writes the text; false when it was not written (the failure or the changed file is
  // shown where the text is edited).
  save(): Promise<boolean>;
  // Drops the text for the file as it was last read or written.
  discard(): void;
}

const edits = new Map<string, Map<string, UnsavedEdit>>();

// Records an edit, replacing the one of the same file; the returned function removes it
// unless another has taken its place since.
export function registerUnsavedEdit(sessionId: string, edit: UnsavedEdit): () => void {
  const ofSession = edits.get(sessionId) ?? new Map<string, UnsavedEdit>();
  ofSession.set(edit.path, edit);
  edits.set(sessionId, ofSession);
  return () => {
    const current = edits.get(sessionId);
    if (current?.get(edit.path) !== edit) return;
    current.delete(edit.path);
    if (current.size === 0) edits.delete(sessionId);
  };
}

export function unsavedEditsOf(sessionIds: Iterable<string>): UnsavedEdit[] {
  return [...sessionIds].flatMap((id) => [...(edits.get(id)?.values() ?? [])]);
}

export const clearUnsavedEdits = () => edits.clear();
