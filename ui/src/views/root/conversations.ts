// Follows each session to the agent conversation it is really in: when the newest
// transcript of a folder changes and the session is alone in that folder, its
// conversation id, its canvases and its status file move along.

import { historySessions } from '../../bridge/commands/records';
import { sessionStore } from '../../stores/sessionStore';
import { conversationIds } from '../launcher/launch';
import { switchStatusConversation } from '../sessions/statusFile';

export const CONVERSATION_TRACK_MS = 5_000;

export async function trackConversations(): Promise<void> {
  const top = sessionStore.getState().sessions.filter((s) => !s.parentId);
  const folders = [...new Set(top.map((s) => s.cwd))];
  if (folders.length === 0) return;
  let rows;
  try {
    rows = await historySessions(folders, 1);
  } catch {
    return;
  }
  const newest = new Map<string, string>();
  for (const row of rows) if (!newest.has(row.cwd) && typeof row.sessionId === 'string') newest.set(row.cwd, row.sessionId);
  for (const session of top) {
    if (top.some((o) => o.id !== session.id && o.cwd === session.cwd)) continue;
    const latest = newest.get(session.cwd);
    const key = conversationIds.lookup(session.id) ?? session.id;
    if (!latest || latest === key) continue;
    conversationIds.record(session.id, latest);
    sessionStore.getState().swapConversationCanvases(session.id, key, latest);
    await switchStatusConversation(session.cwd, session.id, key, latest).catch(() => {});
  }
}
