// Read-modify-write of a workspace's JSON object files (rules, summaries, chats,
// settings): read fresh before each change, so the agent's latest entries are kept. A
// missing file starts empty; one that exists but cannot be read, does not parse or is
// not an object is never overwritten.

import { updateWorkspaceJson } from '../files';

export type JsonObject = Record<string, unknown>;

function asObject(file: string, value: unknown): JsonObject {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error(`${file}: not a JSON object`);
  return value as JsonObject;
}

// Applies `change` to the file's object and writes the result; `change` may return
// null to leave the file alone.
export async function updateJsonObject(workspace: string, file: string, change: (current: JsonObject) => JsonObject | null): Promise<void> {
  await updateWorkspaceJson(workspace, file, {}, (value) => change(asObject(file, value)));
}
