// The assistant's parts of every plugin page: the request field, the toggle, the
// drawer, and the way frames and lists hand it requests.

import { sendToAssistant } from '../assistant/assistant';
import { AssistantDrawer } from '../assistant/AssistantDrawer';
import { AssistantToggle } from '../assistant/AssistantToggle';
import { FreeInput } from '../assistant/FreeInput';
import type { ThreadLink } from '../assistant/threads';
import type { PluginExtension } from '../types';

export const parts: PluginExtension['parts'] = {
  FreeInput,
  AssistantToggle,
  AssistantDrawer,
  // A page's requests are handed on one at a time: each is done once it has been typed.
  sendToAssistant: (session, text, link) => sendToAssistant(session, text, link as ThreadLink | undefined, true),
};
