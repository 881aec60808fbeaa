// JSON files that the page and another program (an agent, the user's editor) both
// write: read fresh before each change, so what the other wrote since is kept, and
// never rewritten when they exist but cannot be read or parsed.

import { readTextFile, writeTextFile } from '../bridge/commands/workspace';
import { isMissingFileError } from './instructionBlock';

// JSON as the host writes it: two-space indentation and a final line end.
export const jsonText = (value: unknown) => `${JSON.stringify(value, null, 2)}\n`;

// The file's value as it is on disk now; `whenMissing` for a file that is not there.
// One that exists but cannot be read or parsed throws, its error named by `name`.
export async function readJsonFile(path: string, whenMissing: unknown, name: string = path): Promise<unknown> {
  const failure = (error: unknown) => new Error(`${name}: ${error instanceof Error ? error.message : String(error)}`);
  let text: string;
  try {
    text = await readTextFile(path);
  } catch (error) {
    if (isMissingFileError(error)) return whenMissing;
    throw failure(error);
  }
  try {
    return JSON.parse(text) as unknown;
  } catch (error) {
    throw failure(error);
  }
}

// Read-modify-write: `change` gets the value read just now and returns the value to
// write, or null to leave the file alone.
export async function updateJsonFile<T>(
  path: string,
  whenMissing: unknown,
  change: (current: unknown) => T | null,
  name: string = path,
): Promise<T | null> {
  const next = change(await readJsonFile(path, whenMissing, name));
  if (next !== null) await writeTextFile(path, jsonText(next));
  return next;
}
