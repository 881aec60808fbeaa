// Follows each session to the agent conversation it is really in: when the session,
// alone in its folder, starts a new conversation (the agent's "/clear"), its
// conversation id, its canvases and its status file move along.
//
// Other programs write transcripts into the same folders: the hidden plan-usage
// poller runs `claude` in the folder of the latest project, the assistant-chat helpers
// run in their plugin's folder. Only a conversation the session itself can have made
// is adopted: one of its own agent, begun after the session started, holding a real
// message (the poller's run of "/usage" holds none), claimed by no other session, in a
// folder where no other session of the back end runs (its own auxiliary shell aside).

import { historySessions } from '../../bridge/commands/records';
import { sessionList } from '../../bridge/commands/sessions';
import { adoptConversation, conversationIds } from '../../stores/conversations';
import { sessionStore } from '../../stores/sessionStore';
import { switchStatusConversation } from '../sessions/statusFile';

export const CONVERSATION_TRACK_MS = 5_000;
// Enough recent conversations per folder that a helper's newer one cannot hide the
// session's own.
const TRACK_ROWS = 10;

export async function trackConversations(): Promise<void> {
  const top = sessionStore.getState().sessions.filter((s) => !s.parentId);
  const folders = [...new Set(top.map((s) => s.cwd))];
  if (folders.length === 0) return;
  let rows;
  let live;
  try {
    [rows, live] = await Promise.all([historySessions(folders, TRACK_ROWS), sessionList()]);
  } catch {
    return;
  }
  for (const session of top) {
    if (top.some((o) => o.id !== session.id && o.cwd === session.cwd)) continue;
    // The session's own auxiliary shell shares its folder and runs no agent of it.
    if (live.some((o) => o.id !== session.id && o.parentId !== session.id && o.cwd === session.cwd)) continue;
    const key = conversationIds.lookup(session.id) ?? session.id;
    const claimed = conversationIds.all();
    const own = rows.find(
      (row) =>
        row.cwd === session.cwd &&
        typeof row.sessionId === 'string' &&
        (row.sessionId === key ||
          (row.agent === session.agentKind &&
            row.startedAt >= session.createdAt &&
            typeof row.preview === 'string' &&
            !claimed.has(row.sessionId))),
    );
    if (!own || own.sessionId === key) continue;
    sessionStore.getState().swapConversationCanvases(session.id, key, own.sessionId);
    // Saved at once: a restart before the next change of the store would resume the
    // conversation the session has left.
    adoptConversation(session.id, own.sessionId);
    await switchStatusConversation(session.cwd, session.id, key, own.sessionId).catch(() => {});
  }
}
