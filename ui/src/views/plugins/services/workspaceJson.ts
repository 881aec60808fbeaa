// Read-modify-write of a workspace's JSON object files (rules, summaries, chats): read
// fresh before each change, so the agent's latest entries are kept. A missing file
// starts empty; one that exists but cannot be read or parsed is never overwritten.

import { isMissingFileError } from '../../../lib/instructionBlock';
import { jsonText, readWorkspaceText, writeWorkspaceText } from '../files';

export type JsonObject = Record<string, unknown>;

export async function readJsonObject(workspace: string, file: string): Promise<JsonObject> {
  let text: string;
  try {
    text = await readWorkspaceText(workspace, file);
  } catch (error) {
    if (isMissingFileError(error)) return {};
    throw error;
  }
  const value = JSON.parse(text) as unknown;
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error(`${file}: not a JSON object`);
  return value as JsonObject;
}

// Applies `change` to the file's object and writes the result; `change` may return
// null to leave the file alone.
export async function updateJsonObject(workspace: string, file: string, change: (current: JsonObject) => JsonObject | null): Promise<void> {
  const next = change(await readJsonObject(workspace, file));
  if (next !== null) await writeWorkspaceText(workspace, file, jsonText(next));
}
