// The new-session picker's rules: which folders and histories it lists, which previews
// it still has to ask for, and what each plugin button says and does.

import type { CwdEntry, HistoryEntry } from './histories';
import { pluginIdOfPath } from './launchArgs';

export const PICKER_FOLDERS = 30;
export const PICKER_GROUPS = 12;
export const GROUP_SESSIONS = 4;

export interface HistoryGroup {
  cwd: string;
  label: string;
  entries: HistoryEntry[];
  lastAt: number;
}

export const pickerFolders = (list: CwdEntry[]) => list.filter((e) => pluginIdOfPath(e.cwd) === null).slice(0, PICKER_FOLDERS);
export const pickerGroups = (groups: HistoryGroup[]) => groups.filter((g) => pluginIdOfPath(g.cwd) === null).slice(0, PICKER_GROUPS);

// The plugins whose workspace is the folder of an open session.
export function openPlugins(sessions: Array<{ cwd: string }>): Set<string> {
  const open = new Set<string>();
  for (const s of sessions) {
    const id = pluginIdOfPath(s.cwd);
    if (id) open.add(id);
  }
  return open;
}

// A preview is known by its folder and start time.
export const previewKey = (cwd: string, startedAt: number) => `${cwd}\u0000${startedAt}`;

// The shown sessions whose preview has not been asked for yet.
export function missingPreviews(groups: HistoryGroup[], asked: { has(key: string): boolean }) {
  const reqs: Array<{ cwd: string; agent: string; startedAt: number }> = [];
  const seen = new Set<string>();
  for (const g of groups) {
    for (const e of g.entries.slice(0, GROUP_SESSIONS)) {
      const key = previewKey(e.cwd, e.startedAt);
      if (asked.has(key) || seen.has(key)) continue;
      seen.add(key);
      reqs.push({ cwd: e.cwd, agent: e.agent, startedAt: e.startedAt });
    }
  }
  return reqs;
}

// The folder row a digit key opens, or null.
export function digitRow(key: string, rows: number): number | null {
  if (!/^[1-9]$/.test(key)) return null;
  const at = Number(key) - 1;
  return at < rows ? at : null;
}

export interface PluginChoice {
  id: string;
  label: string;
  description: string;
}

export type PluginButton =
  | { state: 'installing'; badge: string; tooltip: string; disabled: true }
  | { state: 'open'; badge: string; tooltip: string; disabled: true }
  | { state: 'installed'; badge: string; tooltip: string; disabled: false }
  | { state: 'missing'; badge: string; tooltip: string; disabled: false };

export function pluginButton(p: PluginChoice, f: { installing: boolean; open: boolean; installed: boolean }): PluginButton {
  const installTip = `${p.label} をインストール: ${p.description}`;
  if (f.installing) return { state: 'installing', badge: 'インストール中…', tooltip: installTip, disabled: true };
  if (f.open) return { state: 'open', badge: '開いています', tooltip: 'すでに開いています', disabled: true };
  if (f.installed) return { state: 'installed', badge: '開く', tooltip: p.description, disabled: false };
  return { state: 'missing', badge: 'インストール', tooltip: installTip, disabled: false };
}

// The count of the watcher bar: selected sessions that still exist, have not ended and
// are top-level.
export function groupCount(selection: Set<string>, sessions: Array<{ id: string; status: string; parentId: string | null }>): number {
  return sessions.filter((s) => selection.has(s.id) && s.status !== 'exited' && s.status !== 'error' && !s.parentId).length;
}
