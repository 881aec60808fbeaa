// The note tabs: the page kinds "note" (Markdown beside its preview) and "wysiwyg"
// (rich text). Their editors load on demand, each in a chunk of its own.

import { MarkdownNoteTab, RichNoteTab } from '../notes/NoteTab';
import type { PluginExtension } from '../types';

export const pageKinds: PluginExtension['pageKinds'] = {
  note: MarkdownNoteTab,
  wysiwyg: RichNoteTab,
};
