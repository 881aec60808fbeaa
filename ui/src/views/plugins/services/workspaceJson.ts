// Read-modify-write of a workspace's JSON object files (rules, summaries, chats,
// settings): read fresh before each change, so the agent's latest entries are kept. A
// missing file starts empty; one that exists but cannot be read, does not parse or is
// not an object is never overwritten.

import { alertFailure } from '../../alert/alert';
import { updateWorkspaceJson } from '../files';
import { withLabelRule } from '../triage/rules';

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

// A label the user chose for an item: its rule (by sender or group `key`) is written to
// label_rules.json first, and the label is applied only once the rule is kept; when the
// rule file cannot be changed the failure is shown and the item keeps its label.
export async function chooseLabel(workspace: string, key: string | null | undefined, label: string, apply: () => void): Promise<void> {
  if (key) {
    try {
      await updateJsonObject(workspace, 'label_rules.json', (rules) => withLabelRule(rules, key, label));
    } catch (error) {
      alertFailure('ラベルを変更できませんでした。', error);
      return;
    }
  }
  apply();
}
