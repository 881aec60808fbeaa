// The code editor of the editor viewer, on CodeMirror. This module and each language
// mode load on demand, so the page pays for them only once a file is opened.

import { basicSetup } from 'codemirror';
import { Compartment, EditorState, Prec, type Extension, type Text } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { oneDark } from '@codemirror/theme-one-dark';
import type { EditorMode } from '../files/fileKinds';

export interface CodeEditor {
  view: EditorView;
  doc(): Text;
  // Replaces the whole text, with a fresh undo history: a file read is no edit.
  load(text: string): void;
  setMode(mode: EditorMode): Promise<void>;
  destroy(): void;
}

export async function languageOf(mode: EditorMode): Promise<Extension> {
  switch (mode.lang) {
    case 'javascript':
      return (await import('@codemirror/lang-javascript')).javascript({ jsx: mode.jsx, typescript: mode.typescript });
    case 'json':
      return (await import('@codemirror/lang-json')).json();
    case 'css':
      return (await import('@codemirror/lang-css')).css();
    case 'html':
      return (await import('@codemirror/lang-html')).html();
    case 'markdown':
      return (await import('@codemirror/lang-markdown')).markdown();
    case 'python':
      return (await import('@codemirror/lang-python')).python();
    case 'rust':
      return (await import('@codemirror/lang-rust')).rust();
    case 'sql':
      return (await import('@codemirror/lang-sql')).sql();
    default:
      return [];
  }
}

export function createCodeEditor(parent: HTMLElement, on: { change(doc: Text): void; save(): void }): CodeEditor {
  const language = new Compartment();
  let modeAsked = 0;
  let current: Extension = [];
  const extensions = () => [
    // Ahead of every other binding, completion's and search's included.
    Prec.highest(
      keymap.of([
        {
          key: 'Mod-s',
          preventDefault: true,
          run: () => {
            on.save();
            return true;
          },
        },
      ]),
    ),
    basicSetup,
    EditorView.lineWrapping,
    oneDark,
    language.of(current),
    EditorView.updateListener.of((u) => {
      if (u.docChanged) on.change(u.state.doc);
    }),
  ];
  const view = new EditorView({ parent, state: EditorState.create({ doc: '', extensions: extensions() }) });
  return {
    view,
    doc: () => view.state.doc,
    load(text) {
      view.setState(EditorState.create({ doc: text, extensions: extensions() }));
    },
    async setMode(mode) {
      const asked = ++modeAsked;
      const ext = await languageOf(mode);
      // A later file's mode may have been asked while this one loaded.
      if (asked !== modeAsked) return;
      current = ext;
      view.dispatch({ effects: language.reconfigure(ext) });
    },
    destroy: () => view.destroy(),
  };
}
