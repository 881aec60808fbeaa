// Which agent conversation each session follows. The launcher adopts a conversation once
// the agent has written it; whoever keeps a copy (the session snapshot) listens here,
// so the launcher need not know who that is.

import { ConversationIds } from '../lib/histories';

export const conversationIds = new ConversationIds();

const adoptedListeners = new Set<() => void>();

export function onConversationAdopted(listener: () => void): () => void {
  adoptedListeners.add(listener);
  return () => adoptedListeners.delete(listener);
}

export function adoptConversation(sessionId: string, conversationId: string): void {
  conversationIds.record(sessionId, conversationId);
  for (const listener of [...adoptedListeners]) listener();
}
