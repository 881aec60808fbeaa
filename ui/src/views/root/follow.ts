// Follow mode: after a prompt in the main session the next waiting session comes up,
// at once or after a countdown; and the automatic tile view while every session works.

import { isAwaiting } from '../../lib/sessionList';
import { trackEvent } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { settingsStore } from '../../stores/settingsStore';
import { isTerminalEvent } from '../terminal/terminalRegistry';
import { rootState } from './rootState';

let countdown: ReturnType<typeof setTimeout> | null = null;

export function cancelFollow(): void {
  if (countdown !== null) clearTimeout(countdown);
  countdown = null;
  if (rootState.getState().followCountdown !== null) rootState.setState({ followCountdown: null });
}

export function handlePrompt(id: string, line: string): void {
  const text = line.trim();
  if (text === '') return;
  const s = sessionStore.getState();
  const session = s.sessions.find((r) => r.id === id);
  trackEvent('prompt_submitted', {
    agent_kind: session?.agentKind ?? 'unknown',
    text_length: text.length,
    follow_mode: s.followMode,
    total_sessions: s.sessions.length,
  });
  if (!s.followMode || id !== s.mainId) return;
  const next = s.pickNextAwaiting([id]);
  if (!next) return;
  cancelFollow();
  const delay = settingsStore.getState().followDelayMs;
  if (delay <= 0) {
    s.setMain(next.id);
    return;
  }
  rootState.setState({ followCountdown: { id: next.id, label: next.label, from: id, delay } });
  countdown = setTimeout(() => {
    countdown = null;
    const now = sessionStore.getState();
    const target = now.sessions.find((r) => r.id === next.id);
    if (now.mainId === id && target && isAwaiting(target)) {
      now.setMain(next.id);
      trackEvent('follow_switched', { delay_ms: delay });
    }
    rootState.setState({ followCountdown: null });
  }, delay);
}

// The countdown ends when follow mode goes off, another session becomes main, or
// Escape is pressed outside a terminal (there it belongs to the agent).
export function installFollowCancel(): () => void {
  const off = sessionStore.subscribe((s, prev) => {
    const pending = rootState.getState().followCountdown;
    if (!pending) return;
    if ((prev.followMode && !s.followMode) || (s.mainId !== prev.mainId && s.mainId !== pending.from)) cancelFollow();
  });
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && rootState.getState().followCountdown !== null && !isTerminalEvent(e)) cancelFollow();
  };
  window.addEventListener('keydown', onKey, true);
  return () => {
    off();
    window.removeEventListener('keydown', onKey, true);
  };
}

let allTopLevelBusy = false;

export function autoTileStep(): void {
  const s = sessionStore.getState();
  const top = s.sessions.filter((r) => !r.parentId);
  const busy = top.length >= 2 && top.every((r) => r.status === 'running' || r.status === 'starting');
  const was = allTopLevelBusy;
  allTopLevelBusy = busy;
  if (!s.followMode) {
    if (s.autoTiled) s.setAutoTile(false);
    return;
  }
  if (busy && !was && s.viewMode === 'main') {
    s.setAutoTile(true);
  } else if (!busy && was && s.autoTiled) {
    const next = s.pickNextAwaiting();
    if (next) s.setMain(next.id);
    sessionStore.getState().setAutoTile(false);
  }
}

export const resetAutoTile = () => (allTopLevelBusy = false);

export function installAutoTile(): () => void {
  return sessionStore.subscribe((s, prev) => {
    if (s.sessions !== prev.sessions || s.followMode !== prev.followMode) autoTileStep();
  });
}
