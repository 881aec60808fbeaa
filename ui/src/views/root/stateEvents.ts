// What the root does with each `session://state` event beyond storing it: the Chrome
// preview and tab binding, and the desktop notifications about stopped work.

import { chromeActiveTab } from '../../bridge/commands/browser';
import type { SessionStateEvent } from '../../bridge/types';
import { pluginIdOfPath } from '../../lib/launchArgs';
import { delegationNotice, stoppedNotice } from '../../lib/notifyText';
import { teamParentOf } from '../../lib/sessionList';
import { sessionStore } from '../../stores/sessionStore';
import { applyStateEvent } from '../sessions/connect';
import { notifyDesktop } from './notify';

export const STATE_NOTIFY_GAP_MS = 30_000;
const CIC_REVEAL_MS = 5_000;
const CIC_BIND_MS = 1_000;

// Session id to the time of its last notice that work stopped.
const lastStateNotifyAt = new Map<string, number>();
export const resetStateNotices = () => lastStateNotifyAt.clear();

const working = (status: string | undefined) => status === 'running' || status === 'starting';
const waiting = (status: string) => status === 'awaiting-input' || status === 'awaiting-approval';

export function handleStateEvent(e: SessionStateEvent, windowFocused: boolean, now = Date.now()): void {
  const before = sessionStore.getState();
  const session = before.sessions.find((s) => s.id === e.id);
  const previousStatus = session?.status;
  const previousCic = session?.lastCicAtMs ?? null;
  applyStateEvent(e);

  if (e.usesCic && e.lastCicAtMs != null) {
    const gap = previousCic === null ? Infinity : e.lastCicAtMs - previousCic;
    if (gap > CIC_REVEAL_MS) sessionStore.getState().revealCicPreview(e.id);
    if (gap >= CIC_BIND_MS) {
      chromeActiveTab().then(
        (tab: any) => {
          if (tab && typeof tab.windowTitle === 'string' && typeof tab.tabUrl === 'string') {
            sessionStore.getState().setChromeTabBinding(e.id, { windowTitle: tab.windowTitle, tabUrl: tab.tabUrl });
          }
        },
        () => {},
      );
    }
  }
  if (!session) return;

  if (e.status === 'awaiting-approval' && previousStatus !== 'awaiting-approval' && e.inputOrigin !== 'human') {
    const s = sessionStore.getState();
    const ids = new Set(s.sessions.map((r) => r.id));
    const parentId = teamParentOf(e.id, s.teamOf, ids) ?? (session.spawnedBy && ids.has(session.spawnedBy) ? session.spawnedBy : null);
    const parent = parentId ? s.sessions.find((r) => r.id === parentId) : undefined;
    const notice = delegationNotice(session.label, parent ? parent.label : null, e.approvalTool);
    void notifyDesktop(notice.title, notice.body);
  }

  if (working(previousStatus) && waiting(e.status) && !windowFocused && pluginIdOfPath(session.cwd) === null) {
    const last = lastStateNotifyAt.get(e.id);
    if (last === undefined || now - last >= STATE_NOTIFY_GAP_MS) {
      lastStateNotifyAt.set(e.id, now);
      const notice = stoppedNotice({
        label: session.label,
        status: e.status as 'awaiting-input' | 'awaiting-approval',
        humanInput: e.inputOrigin === 'human',
        input: sessionStore.getState().lastInputs[e.id] ?? '',
      });
      void notifyDesktop(notice.title, notice.body);
    }
  }
}
