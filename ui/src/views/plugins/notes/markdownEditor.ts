// The Markdown source editor of a note tab, loaded on demand: wrapped lines, no line
// numbers or folding, a placeholder, and a light or dark look after the tab's.

import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { Compartment, EditorState } from '@codemirror/state';
import { oneDark } from '@codemirror/theme-one-dark';
import { EditorView, keymap, placeholder } from '@codemirror/view';
import type { NoteTheme } from './notes';

export const MARKDOWN_PLACEHOLDER = 'Markdown で記述 ・ # で見出し ・ 右下のチャットで Claude に依頼';

export interface MarkdownEditor {
  setTheme(theme: NoteTheme): void;
  // Replaces the whole text as if the user typed it, so the change is saved.
  replaceText(text: string): void;
  selection(): string;
  focus(): void;
  destroy(): void;
}

const base = EditorView.theme({
  '&': { height: '100%', fontSize: '13px', backgroundColor: 'transparent' },
  '.cm-scroller': { fontFamily: 'var(--note-font)', lineHeight: '1.6' },
  '.cm-content': { padding: '12px 4px' },
  '&.cm-focused': { outline: 'none' },
});

const themeOf = (theme: NoteTheme) => (theme === 'dark' ? [oneDark, base] : [syntaxHighlighting(defaultHighlightStyle), base]);

export function createMarkdownEditor(parent: HTMLElement, text: string, theme: NoteTheme, onChange: (text: string) => void): MarkdownEditor {
  const look = new Compartment();
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        history(),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        markdown(),
        EditorView.lineWrapping,
        placeholder(MARKDOWN_PLACEHOLDER),
        look.of(themeOf(theme)),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) onChange(u.state.doc.toString());
        }),
      ],
    }),
  });
  return {
    setTheme: (t) => view.dispatch({ effects: look.reconfigure(themeOf(t)) }),
    replaceText: (t) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t }, userEvent: 'input' }),
    selection: () => {
      const { from, to } = view.state.selection.main;
      return view.state.sliceDoc(from, to);
    },
    focus: () => view.focus(),
    destroy: () => view.destroy(),
  };
}
