// The assistant's operations on a plugin workspace: recording the user's requests,
// handing them to the hidden helper session, and starting, archiving and restoring
// threads. The agent answers by appending to `assistant.json` itself.

import type { SessionRecord } from '../../../lib/sessionList';
import { appendPluginMemory } from '../catalogue';
import { jsonText } from '../../../lib/jsonFile';
import { readWorkspaceJson, writeWorkspaceText } from '../files';
import { typePrompt } from '../typePrompt';
import { chatHelperFor, HELPER_MODEL } from './helperPool';
import {
  archiveCurrent,
  ASSISTANT_FILE,
  newThread,
  parseIndex,
  parseMessages,
  requestPrompt,
  restoreThread,
  shortTitle,
  switchesThread,
  THREADS_FILE,
  withUserMessage,
  type AssistantMessage,
  type ThreadIndex,
  type ThreadLink,
} from './threads';

export const OPEN_ASSISTANT_EVENT = 'korvane:open-assistant';
export const PREFILL_EVENT = 'korvane:assistant-prefill';

type PluginSession = Pick<SessionRecord, 'id' | 'cwd'>;

const workspaceOf = (session: PluginSession) => session.cwd.replace(/\/+$/, '');

// The thread as it is on disk now: a missing file is an empty thread, and one that
// exists but cannot be read or parsed (the agent may be in the middle of writing it)
// fails the operation, so that it is never rewritten from nothing.
export async function readThread(workspace: string): Promise<{ index: ThreadIndex; messages: AssistantMessage[] }> {
  const [threads, messages] = await Promise.all([readWorkspaceJson(workspace, THREADS_FILE, null), readWorkspaceJson(workspace, ASSISTANT_FILE, [])]);
  return { index: parseIndex(threads), messages: parseMessages(messages) };
}

const writeIndex = (workspace: string, index: ThreadIndex) => writeWorkspaceText(workspace, THREADS_FILE, jsonText(index));
// An emptied thread is "[]" and a line end.
const writeMessages = (workspace: string, messages: AssistantMessage[]) =>
  writeWorkspaceText(workspace, ASSISTANT_FILE, messages.length === 0 ? '[]\n' : jsonText(messages));

export const openAssistant = () => window.dispatchEvent(new CustomEvent(OPEN_ASSISTANT_EVENT));

export async function startNewThread(workspace: string, link: ThreadLink | null = null, model?: string): Promise<void> {
  const { index, messages } = await readThread(workspace);
  const next = newThread(archiveCurrent(index, messages, new Date()), link, model);
  await writeIndex(workspace, next);
  await writeMessages(workspace, []);
}

// Restores an archived thread; nothing is written when the id is not in the archive.
export async function restoreArchivedThread(workspace: string, id: string): Promise<boolean> {
  const { index, messages } = await readThread(workspace);
  const restored = restoreThread(index, messages, id, new Date());
  if (!restored) return false;
  await writeIndex(workspace, restored.index);
  await writeMessages(workspace, restored.messages);
  return true;
}

// Resolves once the request is in the thread, or with `untilTyped` once it has been typed
// to the helper as well (so that a caller can hand requests on one at a time).
export async function sendToAssistant(session: PluginSession, text: string, link?: ThreadLink | null, untilTyped = false): Promise<void> {
  const workspace = workspaceOf(session);
  const { index, messages } = await readThread(workspace);
  const update = withUserMessage(index, messages, text, link ?? null);
  if (update.changed) await writeIndex(workspace, update.index);
  await writeMessages(workspace, [...messages, { role: 'user', text, at: new Date().toISOString() }]);
  await appendPluginMemory(workspace, `🗨 依頼: ${text}`);
  const helper = await chatHelperFor(session, HELPER_MODEL);
  const typed = typePrompt(helper, requestPrompt(text)).catch((error) => console.warn('[plugin-chat] sendToClaude failed', error));
  if (untilTyped) await typed;
}

async function enterItemThread(workspace: string, link: ThreadLink): Promise<void> {
  const { index, messages } = await readThread(workspace);
  if (switchesThread(index, messages, link.itemId)) await startNewThread(workspace, link);
}

// A question about one item of a list: a thread of its own per item.
export async function askAboutItem(session: PluginSession, text: string, link: ThreadLink): Promise<void> {
  await enterItemThread(workspaceOf(session), link);
  await sendToAssistant(session, text, link);
  openAssistant();
}

// A suggested question whose answer was prepared with the item: recorded as a pair of
// messages without asking the agent.
export async function recordLocalAnswer(session: PluginSession, question: string, answer: string, link: ThreadLink): Promise<void> {
  const workspace = workspaceOf(session);
  await enterItemThread(workspace, link);
  const { index, messages } = await readThread(workspace);
  if (messages.length === 0) await writeIndex(workspace, { ...index, active: { ...index.active, title: shortTitle(question), link } });
  const at = new Date().toISOString();
  await writeMessages(workspace, [...messages, { role: 'user', text: question, at }, { role: 'assistant', text: answer, at }]);
  await appendPluginMemory(workspace, `🗨 ${link.label}: ${question}`);
  openAssistant();
}
