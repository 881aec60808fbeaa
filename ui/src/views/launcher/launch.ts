// The one way the interface starts, ends and restarts sessions, and the session
// actions that shortcuts and buttons call.

import { keyLabel } from '../../lib/keyLabel';
import { showAlert } from '../common/dialogs';
import { settleUnsavedEdits } from '../common/unsavedEdits';
import { sessionCreate, sessionKill, sessionWrite } from '../../bridge/commands/sessions';
import { historySessions } from '../../bridge/commands/records';
import { pluginWorkspacePath } from '../../bridge/commands/workspace';
import { onSessionState } from '../../bridge/events';
import { homeDir, openDialog } from '../../bridge/shell';
import type { SessionInfo } from '../../bridge/types';
import { CwdHistory, pluginUsage, sessionHistory } from '../../lib/histories';
import {
  agentDisplayName,
  buildAgentArgs,
  gridNeighbour,
  pluginIdOfPath,
  resumeArgsFor,
  slicePrompt,
  type AgentKind,
} from '../../lib/launchArgs';
import type { SessionRecord } from '../../lib/sessionList';
import { trackEvent } from '../../stores/analytics';
import { adoptConversation, conversationIds } from '../../stores/conversations';
import { sessionStore } from '../../stores/sessionStore';
import { settingsStore } from '../../stores/settingsStore';
import { alertFailure } from '../alert/alert';
import { adoptStatusFile } from '../sessions/statusFile';
import { syncCodexInstructions } from './instructions';
import { disposeTerminal, focusTerminal, scrollTerminal, terminalWithKeyboard } from '../terminal/terminalRegistry';
import { endChatHelpers } from '../plugins/assistant/helperPool';

export interface LaunchOptions {
  cwd?: string;
  label?: string;
  plugin?: string;
  agentKind?: AgentKind;
  codexFullAccess?: boolean;
  claudeArgs?: string[];
  spawnedBy?: string;
  silent?: boolean;
  initialPrompt?: string;
}

export { conversationIds };
export const cwdHistory = new CwdHistory();

// Timings of the launcher, changeable by tests.
export const timing = {
  promptWaitMs: 30_000,
  promptDelayMs: 500,
  pieceGapMs: 30,
  returnDelayMs: 300,
  codexPollMs: 1_500,
  codexPollLimitMs: 30_000,
  codexCutoffMs: 3_000,
};

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function toRecord(info: SessionInfo): SessionRecord {
  return {
    id: info.id,
    label: info.label ?? '',
    cwd: info.cwd ?? '',
    status: info.status ?? 'starting',
    createdAt: info.createdAt ?? Date.now(),
    exitCode: info.exitCode ?? null,
    usesCic: !!info.usesCic,
    cicTabId: info.cicTabId ?? null,
    lastCicAtMs: info.lastCicAtMs ?? null,
    tokens: info.tokens ?? null,
    contextPct: info.contextPct ?? null,
    parentId: info.parentId ?? null,
    agentKind: info.agentKind === 'codex' ? 'codex' : 'claude',
    spawnedBy: info.spawnedBy ?? null,
    inputOrigin: info.inputOrigin ?? null,
    approvalTool: null,
  };
}

async function chooseFolder(kind: AgentKind): Promise<string | null> {
  const picked = await openDialog({
    directory: true,
    multiple: false,
    title: `${agentDisplayName(kind)} を起動するディレクトリを選択`,
  });
  return typeof picked === 'string' ? picked : null;
}

export async function launchSession(request: LaunchOptions | string, label?: string): Promise<SessionInfo | undefined> {
  const opts: LaunchOptions = typeof request === 'string' ? { cwd: request, label } : request;
  const settings = settingsStore.getState();
  let kind: AgentKind = opts.agentKind ?? settings.defaultAgent;
  const fullAccess = opts.codexFullAccess ?? settings.codexFullAccess;
  const workspaceId = opts.plugin && opts.plugin !== 'plain' ? opts.plugin : null;

  let cwd = opts.cwd;
  if (!cwd && workspaceId) {
    try {
      cwd = await pluginWorkspacePath(workspaceId);
    } catch (error) {
      console.error('plugin workspace not installed:', error);
      void showAlert(keyLabel('このプラグインはまだインストールされていません。\n⌘N のピッカーから先にインストールしてください。'));
      return undefined;
    }
  }
  if (!cwd) {
    cwd = (await chooseFolder(kind)) ?? undefined;
    if (!cwd) return undefined;
  }
  const folderPlugin = pluginIdOfPath(cwd);
  const isPlugin = workspaceId !== null || folderPlugin !== null;
  let sessionLabel = opts.label;
  let initialPrompt = opts.initialPrompt;
  if (isPlugin) {
    kind = 'claude';
    // The catalogue and its instruction texts load only when a plugin starts. The label
    // and the first prompt are those of the plugin asked for (a restart asks for none);
    // the instructions are those of the folder's plugin.
    const catalogue = await import('../plugins/catalogue');
    if (workspaceId) {
      const definition = catalogue.findPlugin(workspaceId);
      sessionLabel ??= definition.sessionLabel;
      initialPrompt ??= definition.initialPrompt;
    }
    if (folderPlugin) {
      const builtin = catalogue.isBuiltinPlugin(folderPlugin);
      await catalogue
        .rewriteClaudeMd(folderPlugin, cwd)
        .catch((error) => console.error(builtin ? '[plugin] builtin CLAUDE.md resync failed' : '[plugin] CLAUDE.md resync failed', error));
    }
  }
  if (kind === 'codex') {
    await syncCodexInstructions().catch((error) => console.error('[launch] codex instructions failed', error));
  }
  const { args, conversationId } = buildAgentArgs({
    kind,
    plugin: isPlugin,
    fullAccess,
    claudeArgs: opts.claudeArgs ?? [],
  });
  const startedAt = Date.now();
  let info: SessionInfo;
  try {
    info = await sessionCreate({
      cwd,
      cols: 120,
      rows: 32,
      ...(sessionLabel ? { label: sessionLabel } : {}),
      claudeArgs: args,
      agentKind: kind,
      ...(opts.spawnedBy ? { spawnedBy: opts.spawnedBy } : {}),
    });
  } catch (error) {
    console.error('session create failed:', error);
    if (!opts.silent) alertFailure('セッション起動に失敗しました', error);
    return undefined;
  }
  const store = sessionStore.getState();
  store.add(toRecord(info));
  if (conversationId) conversationIds.record(info.id, conversationId);
  if (kind === 'codex') void detectCodexConversation(info.id, cwd, startedAt);
  trackEvent('session_created', {
    agent_kind: kind,
    is_plugin_session: isPlugin,
    plugin: isPlugin ? (folderPlugin ?? workspaceId ?? 'unknown') : null,
    spawned_by_agent: !!opts.spawnedBy,
    total_sessions: sessionStore.getState().sessions.length,
  });
  sessionHistory.add({ id: info.id, cwd, label: info.label ?? sessionLabel ?? '', agent: kind, startedAt: Date.now() });
  if (opts.spawnedBy) store.setTeamParent(info.id, opts.spawnedBy);
  if (isPlugin) {
    if (folderPlugin) pluginUsage.stamp(folderPlugin);
  } else {
    cwdHistory.add(cwd, info.label);
  }
  if (initialPrompt) void typeInitialPrompt(info.id, initialPrompt);
  return info;
}

// One detection per folder at a time: a new one waits for the previous to end.
const detections = new Map<string, Promise<void>>();

function detectCodexConversation(id: string, cwd: string, startedAt: number): Promise<void> {
  const previous = detections.get(cwd) ?? Promise.resolve();
  const run = previous.then(async () => {
    const cutoff = startedAt - timing.codexCutoffMs;
    const end = Date.now() + timing.codexPollLimitMs;
    while (Date.now() <= end) {
      let entries;
      try {
        entries = await historySessions([cwd], 50);
      } catch {
        return;
      }
      const known = conversationIds.all();
      const found = entries
        .filter((e) => e.agent === 'codex' && e.cwd === cwd && e.startedAt >= cutoff && !known.has(e.sessionId))
        .sort((a, b) => a.startedAt - b.startedAt)[0];
      if (found) {
        adoptConversation(id, found.sessionId);
        return;
      }
      await sleep(timing.codexPollMs);
    }
  });
  const settled = run.catch(() => {});
  detections.set(cwd, settled);
  return settled;
}

export function waitForStatus(id: string, status: string, timeoutMs: number): Promise<boolean> {
  if (sessionStore.getState().sessions.some((s) => s.id === id && s.status === status)) return Promise.resolve(true);
  return new Promise((resolve) => {
    let done = false;
    let unlisten: (() => void) | null = null;
    const finish = (value: boolean) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      unsubscribe();
      unlisten?.();
      resolve(value);
    };
    const timer = setTimeout(() => finish(false), timeoutMs);
    // The store follows the events, and the event itself may come first.
    const unsubscribe = sessionStore.subscribe((s) => {
      if (s.sessions.some((r) => r.id === id && r.status === status)) finish(true);
    });
    onSessionState((e) => {
      if (e.id === id && e.status === status) finish(true);
    }).then(
      (off) => (done ? off() : (unlisten = off)),
      () => {},
    );
  });
}

export async function typeInitialPrompt(id: string, text: string): Promise<void> {
  if (!(await waitForStatus(id, 'awaiting-input', timing.promptWaitMs))) return;
  await sleep(timing.promptDelayMs);
  for (const piece of slicePrompt(text)) {
    await sessionWrite(id, piece);
    await sleep(timing.pieceGapMs);
  }
  await sleep(timing.returnDelayMs);
  await sessionWrite(id, '\r');
}

const find = (id: string | null) => sessionStore.getState().sessions.find((s) => s.id === id);
const currentId = () => {
  const s = sessionStore.getState();
  return s.focusedId ?? s.mainId;
};

export async function closeSession(id: string): Promise<void> {
  // The session's auxiliary shells end with it, so none is left behind without its
  // owner, where the window's close flow could never reach it.
  for (const aux of sessionStore.getState().sessions.filter((s) => s.parentId === id)) {
    await closeSession(aux.id).catch((error) => console.warn('[korvane] closing the auxiliary shell failed', error));
  }
  conversationIds.forget(id);
  await endChatHelpers(id);
  await sessionKill(id);
  disposeTerminal(id);
  sessionStore.getState().remove(id);
}

export async function restartSession(id: string): Promise<SessionInfo | undefined> {
  const old = find(id);
  if (!old) return undefined;
  const store = sessionStore.getState();
  const wasMain = store.mainId === id;
  const wasPinned = store.pinnedIds.includes(id);
  const conversation = conversationIds.lookup(id);
  await closeSession(id);
  const info = await launchSession({
    cwd: old.cwd,
    label: old.label,
    agentKind: old.agentKind,
    claudeArgs: resumeArgsFor(old.agentKind, conversation),
  });
  if (!info) return undefined;
  await adoptStatusFile(old.cwd, id, info.id).catch(() => {});
  if (wasMain) sessionStore.getState().setMain(info.id);
  if (wasPinned) sessionStore.getState().pin(info.id);
  return info;
}

export function duplicateMainSession(kind?: AgentKind) {
  const main = find(sessionStore.getState().mainId);
  if (!main) return Promise.resolve(undefined);
  return launchSession({ cwd: main.cwd, label: main.label, agentKind: kind ?? main.agentKind });
}

export function resumeFromHistory(item: { cwd: string; agent: string; sessionId: string }) {
  const kind: AgentKind = item.agent === 'codex' ? 'codex' : 'claude';
  return launchSession({ cwd: item.cwd, agentKind: kind, claudeArgs: resumeArgsFor(kind, item.sessionId) });
}

// zsh is not part of a standard Linux install; bash is.
export const SHELL_PROGRAM = '/bin/bash';

async function createShell(cwd: string, parentId?: string): Promise<void> {
  try {
    const info = await sessionCreate({
      cwd,
      cols: 100,
      rows: 24,
      label: 'shell',
      command: SHELL_PROGRAM,
      ...(parentId ? { parentId } : {}),
    });
    sessionStore.getState().add(toRecord(info));
    focusWhenShown(info.id);
  } catch (error) {
    alertFailure('シェル起動に失敗しました', error);
  }
}

// The keys typed after opening a shell are meant for it: it takes the focus as soon as
// its terminal is in the page (its viewer loads on demand).
function focusWhenShown(id: string, until = Date.now() + 3000): void {
  if (focusTerminal(id) || Date.now() > until) return;
  requestAnimationFrame(() => focusWhenShown(id, until));
}

// A shell session of its own, in the given folder or the home folder.
export async function startShell(cwd?: string): Promise<void> {
  await createShell(cwd ?? (await homeDir().catch(() => '/')));
}

export async function toggleShell(): Promise<void> {
  const s = sessionStore.getState();
  const current = find(s.mainId ?? s.focusedId);
  if (!current) {
    await startShell();
    return;
  }
  const shell = s.sessions.find((r) => r.parentId === current.id);
  if (shell) await closeSession(shell.id);
  else await createShell(current.cwd, current.id);
}

export async function sendResumeCommand(): Promise<void> {
  const id = currentId();
  if (!id) return;
  await sessionWrite(id, '/resume');
  await sleep(60);
  await sessionWrite(id, '\r');
}

// Asks first when the session's editor holds unsaved text.
export async function closeCurrentSession(): Promise<void> {
  const id = currentId();
  if (id && (await settleUnsavedEdits([id]))) await closeSession(id);
}

export function togglePinCurrent(): void {
  const id = currentId();
  if (!id) return;
  const store = sessionStore.getState();
  if (store.pinnedIds.includes(id)) store.unpin(id);
  else store.pin(id);
}

export function pinCurrent(): boolean {
  const id = currentId();
  if (!id) return false;
  if (!sessionStore.getState().pinnedIds.includes(id)) sessionStore.getState().pin(id);
  return true;
}

function focusSession(id: string): void {
  sessionStore.getState().setFocused(id);
  focusTerminal(id);
}

export function rotateMainAmongPins(step: number): void {
  const s = sessionStore.getState();
  if (s.pinnedIds.length === 0) {
    if (s.mainId) focusSession(s.mainId);
    return;
  }
  const ring = s.sessions
    .filter(
      (r) => !r.parentId && (r.id === s.mainId || (s.pinnedIds.includes(r.id) && !s.collapsedPinIds.includes(r.id))),
    )
    .sort((a, b) => a.createdAt - b.createdAt);
  if (ring.length <= 1) return;
  const at = ring.findIndex((r) => r.id === s.mainId);
  const from = at < 0 ? 0 : at;
  const target = ring[(((from + step) % ring.length) + ring.length) % ring.length];
  if (target.id === s.mainId) return;
  s.swapMainWithPin(target.id);
  focusSession(target.id);
}

export function moveFocusInGrid(direction: 'left' | 'right' | 'up' | 'down'): void {
  const s = sessionStore.getState();
  const grid = s.sessions.filter((r) => !r.parentId).sort((a, b) => a.createdAt - b.createdAt);
  if (grid.length === 0) return;
  const at = grid.findIndex((r) => r.id === s.focusedId);
  if (at < 0) {
    focusSession(grid[0].id);
    return;
  }
  const next = gridNeighbour(grid.length, at, direction);
  if (next !== null) focusSession(grid[next].id);
}

// The terminal the keys are typed into (a shell beside its agent, say), else the
// focused or main session's.
export function scrollCurrentTerminal(amount: number, page: boolean): void {
  const id = terminalWithKeyboard() ?? currentId();
  if (id) scrollTerminal(id, amount, page ? 'page' : 'line');
}

export async function groupIntoTeam(kind: AgentKind): Promise<void> {
  const s = sessionStore.getState();
  const children = [...s.groupSelection]
    .map((id) => find(id))
    .filter((r): r is SessionRecord => !!r && r.status !== 'exited' && r.status !== 'error' && !r.parentId);
  if (children.length === 0) {
    s.endGrouping();
    return;
  }
  const info = await launchSession({
    cwd: children[0].cwd,
    agentKind: kind,
    label: `${agentDisplayName(kind)} 親 (子${children.length})`,
  });
  const store = sessionStore.getState();
  if (!info) {
    store.endGrouping();
    return;
  }
  for (const child of children) store.setTeamParent(child.id, info.id);
  store.endGrouping();
  store.setMain(info.id);
  const kinds = new Set(children.map((c) => c.agentKind));
  trackEvent('team_grouped', {
    parent_agent: kind,
    children: children.length,
    mixed_vendor: kinds.size > 1 || !kinds.has(kind),
  });
}

export interface SpawnRequest {
  cwd: string | null;
  agent: string | null;
  label: string | null;
  codexFullAccess: boolean | null;
  spawnedBy: string | null;
}

// A spawn request from an agent or the phone never turns on Codex full access by
// itself: the request must ask for it and the user's setting must allow it.
export function launchOptionsForSpawn(req: SpawnRequest): LaunchOptions {
  return {
    ...(req.cwd ? { cwd: req.cwd } : {}),
    ...(req.label ? { label: req.label } : {}),
    ...(req.agent === 'claude' || req.agent === 'codex' ? { agentKind: req.agent } : {}),
    codexFullAccess: req.codexFullAccess === true && settingsStore.getState().codexFullAccess,
    ...(req.spawnedBy ? { spawnedBy: req.spawnedBy } : {}),
  };
}
