// The root's start-up: the page's background work in its fixed order, the event
// subscriptions and the reactions to the store, each released by the returned function.

import { appChannel, openUrl } from '../../bridge/commands/app';
import { activateChromeTabByUrl } from '../../bridge/commands/browser';
import { sessionList, watchList } from '../../bridge/commands/sessions';
import { onEvent, onWatchChanged, onSessionState } from '../../bridge/events';
import { currentWindow, getVersion } from '../../bridge/shell';
import type { WatchEntry } from '../../bridge/types';
import { startAnalytics, trackEvent } from '../../stores/analytics';
import { installAppearance } from '../../stores/appearance';
import { sessionStore } from '../../stores/sessionStore';
import { settingsStore } from '../../stores/settingsStore';
import { syncClaudeInstructions } from '../launcher/instructions';
import { toRecord } from '../launcher/launch';
import { focusTerminal, installTerminals, onLineSubmitted } from '../terminal/terminalRegistry';
import { killRequest, notifyRequest, openCanvas, openDevPreview, openMarkdown, spawnRequest } from './agentRequests';
import { handleCloseRequest, handleQuitRequest } from './closeFlow';
import { CONVERSATION_TRACK_MS, trackConversations } from './conversations';
import { handlePrompt, installAutoTile, installFollowCancel } from './follow';
import { installKeyboardHome, userIsElsewhere } from './keyboardHome';
import { installShortcuts } from './shortcuts';
import { installPageDialogs } from '../common/dialogs';
import { installOverlayStack } from '../common/overlayStack';
import { every } from '../common/poll';
import { endOrphanedHelpers } from '../plugins/assistant/helperPool';
import { startRefreshScheduler } from '../plugins/refresh';
import { typePrompt } from '../plugins/typePrompt';
import { rootState } from './rootState';
import { handleStateEvent } from './stateEvents';
import { installSnapshotSaving, restoreSessions, saveSnapshot } from '../sessions/snapshot';

export const HEARTBEAT_MS = 300_000;
export const FIRST_UPDATE_CHECK_MS = 5_000;
export const UPDATE_RECHECK_MS = 600_000;

// The updater module is loaded when first needed, in a chunk of its own.
export const updaterModule = () => import('../updater/updater');

// A check the root starts itself or for the version button; failures show in the
// updater's state, never as an alert.
export function startUpdateCheck(): void {
  rootState.setState({ lastUpdateCheckAt: Date.now() });
  void updaterModule().then((m) => m.checkForUpdates());
}

export const OVERLAY_SELECTOR = [
  '.plugin-lib-overlay',
  '.ns-picker-overlay',
  '.updater-overlay',
  '.dev-picker-overlay',
  '.browser-fav-menu',
  '.plugin-tab-menu',
  '.plugin-icon-pop',
  '.gmail-drawer.fixed',
  '[role="dialog"]',
].join(', ');

export function heartbeat(): void {
  if (document.hidden) return;
  const s = sessionStore.getState();
  const open = s.sessions.filter((r) => r.status !== 'exited');
  const count = (status: string) => open.filter((r) => r.status === status).length;
  trackEvent('app_heartbeat', {
    sessions_open: open.length,
    awaiting_input: count('awaiting-input'),
    awaiting_approval: count('awaiting-approval'),
    running: count('running'),
    codex_sessions: open.filter((r) => r.agentKind === 'codex').length,
    teams: new Set(Object.values(s.teamOf)).size,
    view_mode: s.viewMode,
    follow_mode: s.followMode,
    rail_open: s.railOpen,
  });
}

// A link to the web opens in the user's browser, never inside the page.
// A link to a plugin page's tab ("korvane://note/<tab id>") shows that tab.
export const NOTE_LINK_PREFIX = 'korvane://note/';

function onLinkClick(e: MouseEvent): void {
  const anchor = (e.target as Element | null)?.closest?.('a');
  const href = anchor?.getAttribute('href') ?? '';
  if (href.startsWith(NOTE_LINK_PREFIX)) {
    e.preventDefault();
    const tabId = href.slice(NOTE_LINK_PREFIX.length);
    if (tabId !== '') window.dispatchEvent(new CustomEvent('korvane:open-tab', { detail: { tabId } }));
    return;
  }
  if (!/^https?:\/\//.test(href)) return;
  e.preventDefault();
  openUrl(href).catch((error) => console.warn('[korvane] open_url failed', error));
}

const isAwaitingStatus = (status: string | undefined) => status === 'awaiting-input' || status === 'awaiting-approval';

// The reactions that keep the layout sound whatever changed the store.
export function installStoreReactions(): () => void {
  const ensureMain = () => {
    const s = sessionStore.getState();
    const top = s.sessions.filter((r) => !r.parentId);
    if (top.length > 0 && !top.some((r) => r.id === s.mainId)) s.setMain(top[0].id);
  };
  let frame: number | null = null;
  let lastFocusKey = '';
  const focusWaiting = () => {
    const s = sessionStore.getState();
    const statusOf = (id: string | null) => s.sessions.find((r) => r.id === id)?.status;
    const key = `${s.focusedId}:${statusOf(s.focusedId)}|${s.mainId}:${statusOf(s.mainId)}`;
    if (key === lastFocusKey) return;
    lastFocusKey = key;
    const target = isAwaitingStatus(statusOf(s.focusedId)) ? s.focusedId : isAwaitingStatus(statusOf(s.mainId)) ? s.mainId : null;
    if (target === null) return;
    if (frame !== null) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = null;
      if (!userIsElsewhere()) focusTerminal(target);
    });
  };
  ensureMain();
  focusWaiting();
  const off = sessionStore.subscribe((s, prev) => {
    if (s.sessions !== prev.sessions || s.mainId !== prev.mainId) ensureMain();
    if (s.sessions !== prev.sessions || s.mainId !== prev.mainId || s.focusedId !== prev.focusedId) focusWaiting();
    if (s.mainId !== prev.mainId && s.mainId !== null) {
      const binding = s.chromeTabBindings[s.mainId];
      if (binding) activateChromeTabByUrl(binding.windowTitle, binding.tabUrl).catch(() => {});
    }
  });
  return () => {
    off();
    if (frame !== null) cancelAnimationFrame(frame);
  };
}

export function installOverlayDetector(): () => void {
  const check = () => sessionStore.getState().setOverlayDetected(document.querySelector(OVERLAY_SELECTOR) !== null);
  const observer = new MutationObserver(check);
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'role'] });
  check();
  return () => observer.disconnect();
}

export function startRoot(): () => void {
  const cleanups: Array<() => void> = [];
  let gone = false;
  // A subscription that resolves after the root went away is released at once.
  const keep = (pending: Promise<() => void>) =>
    pending.then(
      (off) => (gone ? off() : cleanups.push(off)),
      (error) => console.warn('[korvane] subscription failed', error),
    );
  // The root's timers run on the page's poll clock, which rests while the page is hidden.
  const repeat = (ms: number, run: () => void) => cleanups.push(every(ms, run));

  // Escape reaches the topmost overlay before any other handler.
  cleanups.push(installOverlayStack(), installPageDialogs(), installAppearance(), installTerminals());
  void syncClaudeInstructions();
  appChannel().then((channel) => rootState.setState({ isDev: channel === 'dev' }));
  keep(onEvent('mcp://socket-info-conflict', (text) => rootState.setState({ socketConflict: String(text) })));
  document.addEventListener('click', onLinkClick);
  cleanups.push(() => document.removeEventListener('click', onLinkClick));
  restoreSessions()
    .catch((error) => console.warn('[korvane] session restore failed', error))
    .finally(() => {
      if (gone) return;
      rootState.setState({ restored: true });
      // The restored sessions' new ids are saved at once, not at the next change.
      if (sessionStore.getState().sessions.length > 0) saveSnapshot();
      cleanups.push(installSnapshotSaving());
    });
  currentWindow.isFocused().then(
    (focused) => rootState.setState({ windowFocused: focused }),
    () => {},
  );
  cleanups.push(
    currentWindow.onFocusChanged((focused) => {
      rootState.setState({ windowFocused: focused });
      if (focused && Date.now() - rootState.getState().lastUpdateCheckAt > UPDATE_RECHECK_MS) startUpdateCheck();
    }),
  );
  getVersion().then(
    (version) => {
      rootState.setState({ appVersion: version });
      void startAnalytics(settingsStore.getState().telemetry, version);
    },
    () => {
      rootState.setState({ appVersion: '?' });
      void startAnalytics(settingsStore.getState().telemetry, 'unknown');
    },
  );
  repeat(HEARTBEAT_MS, heartbeat);
  sessionList().then(
    (list) => {
      if (list.length > 0) sessionStore.getState().hydrate(list.map(toRecord));
      void endOrphanedHelpers(list);
    },
    () => {},
  );
  let watchEventSeen = false;
  keep(
    onWatchChanged((list) => {
      watchEventSeen = true;
      sessionStore.getState().setWatches(list);
    }).then((off) => {
      watchList().then((list) => !watchEventSeen && sessionStore.getState().setWatches(list as WatchEntry[]), () => {});
      return off;
    }),
  );
  keep(
    updaterModule().then((m) =>
      m.subscribeUpdater((state) => {
        rootState.setState({ updaterState: state });
        if (state.status === 'available' && !m.isUpdateDismissed(state.version)) rootState.setState({ updaterOpen: true });
      }),
    ),
  );
  const firstCheck = setTimeout(startUpdateCheck, FIRST_UPDATE_CHECK_MS);
  cleanups.push(() => clearTimeout(firstCheck));
  repeat(CONVERSATION_TRACK_MS, () => void trackConversations());

  cleanups.push(installShortcuts(), installOverlayDetector(), installKeyboardHome());
  keep(onSessionState((e) => handleStateEvent(e, rootState.getState().windowFocused)));
  cleanups.push(onLineSubmitted(handlePrompt));
  keep(onEvent('window://close-requested', () => void handleCloseRequest().catch((error) => console.warn('[korvane] close failed', error))));
  keep(onEvent('window://quit-requested', () => void handleQuitRequest().catch((error) => console.warn('[korvane] quit failed', error))));
  keep(onEvent('mcp://open-markdown', openMarkdown));
  keep(onEvent('mcp://open-canvas', (p) => void openCanvas(p)));
  keep(onEvent('mcp://open-dev-preview', openDevPreview));
  keep(onEvent('mcp://notify', (p) => void notifyRequest(p)));
  keep(onEvent('mcp://kill-session', (p) => void killRequest(p)));
  keep(onEvent('mcp://spawn-session', (p) => void spawnRequest(p)));
  cleanups.push(installFollowCancel(), installAutoTile(), installStoreReactions());
  cleanups.push(
    startRefreshScheduler({
      sessions: () => sessionStore.getState().sessions,
      now: Date.now,
      // The plugin views load only when a refresh is due.
      handlerPrompt: (id) => import('../plugins/handlers').then((m) => m.builtinHandler(id)?.refreshPrompt),
      typePrompt,
    }),
  );
  return () => {
    gone = true;
    for (const off of cleanups.splice(0)) off();
  };
}
