// The thread of a workspace as the drawer and the toggle see it, polled from its files.

import { usePluginFile } from '../files';
import { ASSISTANT_FILE, parseIndex, parseMessages, THREADS_FILE } from './threads';

export function useThread(workspace: string) {
  const messages = usePluginFile<unknown>(workspace, ASSISTANT_FILE);
  const index = usePluginFile<unknown>(workspace, THREADS_FILE);
  return { messages: parseMessages(messages), index: parseIndex(index) };
}

export const workspaceOf = (cwd: string) => cwd.replace(/\/+$/, '');
