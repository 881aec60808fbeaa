// Saving the top-level sessions' arrangement and starting them again when the program
// comes back: each agent resumes its conversation where that is still possible, and the
// pins, teams, stay order, plugin views, canvases and docks are rebuilt around the new
// session ids.

import { sessionList } from '../../bridge/commands/sessions';
import { historySessions } from '../../bridge/commands/records';
import { pluginIdOfPath, resumeArgsFor } from '../../lib/launchArgs';
import {
  buildSnapshot,
  isStaleConversation,
  mainEntryIndex,
  readSnapshot,
  resolveStayIds,
  SNAPSHOT_KEY,
  UNREADABLE_SNAPSHOT_KEY,
  type SessionSnapshot,
} from '../../lib/snapshot';
import { readKey, writeKey } from '../../lib/storage';
import { sessionStore } from '../../stores/sessionStore';
import { showAlert } from '../common/dialogs';
import { conversationIds, onConversationAdopted } from '../../stores/conversations';
import { launchSession } from '../launcher/launch';
import { adoptStatusFile } from './statusFile';

export { adoptStatusFile, resolveStayIds };

const KNOWN_LIMIT = 100;

let restoreStarted = false;
let restoreDone = false;

export function resetRestore(): void {
  restoreStarted = false;
  restoreDone = false;
}

// Nothing is saved before the start-up restore has finished: a save in between (a
// Codex conversation found for a restored session) would cut the snapshot short.
export function saveSnapshot(): void {
  if (!restoreDone) return;
  const snapshot = buildSnapshot(sessionStore.getState(), (id) => conversationIds.lookup(id));
  writeKey(SNAPSHOT_KEY, JSON.stringify(snapshot));
}

// The stored snapshot, or null. An unreadable one is moved aside under its own key and
// reported once, so the user learns why nothing came back and the text is not lost to
// the next save.
export function loadSnapshot(): { snapshot: SessionSnapshot; usable: boolean[] } | null {
  const stored = readKey(SNAPSHOT_KEY);
  const read = readSnapshot(stored);
  if (read.kind === 'snapshot') return read;
  if (read.kind === 'unreadable') {
    console.warn('[korvane] unreadable session snapshot:', read.reason);
    writeKey(UNREADABLE_SNAPSHOT_KEY, stored ?? '');
    try {
      globalThis.localStorage?.removeItem(SNAPSHOT_KEY);
    } catch {
      // the next save overwrites it
    }
    void showAlert(`前回のセッションを復元できませんでした\n\n保存された状態が壊れています: ${read.reason}\n元のデータは ${UNREADABLE_SNAPSHOT_KEY} に退避しました。`);
  }
  return null;
}

async function knownConversations(cwds: string[]): Promise<Map<string, Set<string>>> {
  const known = new Map<string, Set<string>>();
  try {
    for (const row of await historySessions(cwds, KNOWN_LIMIT)) {
      const set = known.get(row.cwd) ?? new Set<string>();
      set.add(row.sessionId);
      known.set(row.cwd, set);
    }
  } catch {
    // nothing is judged stale
  }
  return known;
}

export async function restoreSessions(): Promise<void> {
  if (restoreStarted) return;
  restoreStarted = true;
  try {
    await restore();
  } finally {
    restoreDone = true;
  }
}

async function restore(): Promise<void> {
  const loaded = loadSnapshot();
  if (!loaded || loaded.snapshot.sessions.length === 0) return;
  if (sessionStore.getState().sessions.length > 0) return;
  try {
    // The page was reloaded while the program kept its sessions: they come back
    // through the session list, not as duplicates.
    if ((await sessionList()).length > 0) return;
  } catch {
    // carry on as if the back end had none
  }
  if (sessionStore.getState().sessions.length > 0) return;

  const { snapshot, usable } = loaded;
  const entries = snapshot.sessions;
  const known = await knownConversations([...new Set(entries.filter((_, i) => usable[i]).map((e) => e.cwd))]);

  const newIds: Array<string | null> = [];
  for (const [i, entry] of entries.entries()) {
    if (!usable[i]) {
      newIds.push(null);
      continue;
    }
    const agentKind = entry.agent ?? 'claude';
    const saved = entry.agentSessionId;
    const usableId = saved && !isStaleConversation(saved, known.get(entry.cwd), KNOWN_LIMIT) ? saved : null;
    const info = await launchSession({
      cwd: entry.cwd,
      label: entry.label,
      silent: true,
      agentKind,
      ...(pluginIdOfPath(entry.cwd) === null ? { claudeArgs: resumeArgsFor(agentKind, usableId) } : {}),
    });
    newIds.push(info?.id ?? null);
  }

  const store = () => sessionStore.getState();
  const toPin: string[] = [];
  const toCollapse: string[] = [];
  entries.forEach((entry, i) => {
    const id = newIds[i];
    if (!id) return;
    if (entry.ui) store().setPluginUi(id, entry.ui);
    if (entry.statusId) void adoptStatusFile(entry.cwd, entry.statusId, id).catch(() => {});
    const layout = entry.canvasLayout ?? null;
    for (const canvas of entry.canvases.filter((c) => c.id !== entry.canvasActiveId)) store().openCanvasTab(id, canvas, layout);
    const active = entry.canvases.find((c) => c.id === entry.canvasActiveId);
    if (active) store().openCanvasTab(id, active, layout);
    if (entry.pinned) {
      toPin.push(id);
      if (entry.pinCollapsed) toCollapse.push(id);
    }
    if (entry.dockLayout !== undefined) store().setDockLayout(id, entry.dockLayout);
    if (entry.dockSplit !== undefined) store().setDockSplit(id, entry.dockSplit);
    if (entry.dockCollapsed) store().toggleDockCollapsed(id);
  });
  for (const id of toPin) store().pin(id);
  for (const id of toCollapse) store().togglePinCollapsed(id);

  const teams: Record<string, string> = {};
  entries.forEach((entry, i) => {
    if (entry.parentIdx === undefined) return;
    const child = newIds[i];
    const parent = newIds[entry.parentIdx];
    if (child && parent && child !== parent) teams[child] = parent;
  });
  if (Object.keys(teams).length > 0) store().setTeamState(teams);

  const stay = resolveStayIds(snapshot.stayOrderIdx, snapshot.stayOrder, entries, newIds);
  if (stay.length > 0) store().setStayState(stay);
  const main = mainEntryIndex(snapshot, (at) => !!newIds[at]);
  if (main !== null) store().setMain(newIds[main]!);
}

// Saves again on every change of what the snapshot holds; installed once the restore
// has finished, so a new page never overwrites the snapshot it is about to restore.
export function installSnapshotSaving(): () => void {
  const stopAdopted = onConversationAdopted(saveSnapshot);
  const stopStore = sessionStore.subscribe((s, prev) => {
    if (
      s.sessions !== prev.sessions ||
      s.mainId !== prev.mainId ||
      s.pinnedIds !== prev.pinnedIds ||
      s.pluginUi !== prev.pluginUi ||
      s.stayIds !== prev.stayIds ||
      s.stayOrder !== prev.stayOrder ||
      s.teamOf !== prev.teamOf
    )
      saveSnapshot();
  });
  return () => {
    stopAdopted();
    stopStore();
  };
}
