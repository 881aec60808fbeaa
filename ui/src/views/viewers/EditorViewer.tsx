// A session's one editor file, docked in its pane: read when the tab is shown, edited in
// a code editor and written back whole (the back end writes through a temporary sibling,
// so a failed save never leaves half a file).

import type { Text } from '@codemirror/state';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { readTextFile, writeTextFile } from '../../bridge/commands/workspace';
import { readKey } from '../../lib/storage';
import { sessionStore } from '../../stores/sessionStore';
import { registerUnsavedEdit } from '../../stores/unsavedEdits';
import { Button, IconButton } from '../common/Button';
import { showAlert } from '../common/dialogs';
import { Icon } from '../common/Icon';
import { baseName, editorModeOf, isMarkdownPath } from '../files/fileKinds';
import type { CodeEditor } from './codeEditor';
import { SHELL_LAYOUT_NAMES } from './ShellViewer';
import { parseViewerBounds, type ViewerBounds } from './viewerFrame';
import './viewers.css';
import './editor.css';

export const SAVED_MARK_MS = 1_500;
export const EDITOR_BOUNDS_KEY = 'korvane.editorViewer.bounds.v1';

const LAYOUTS = ['floating', 'split-right', 'split-bottom', 'fullscreen'] as const;
type EditorLayout = (typeof LAYOUTS)[number] | 'drawer';
const LAYOUT_NAMES: Record<EditorLayout, string> = { ...SHELL_LAYOUT_NAMES, drawer: 'ドロワー' };

const layoutOf = (value: unknown): EditorLayout =>
  value === 'drawer' || LAYOUTS.includes(value as (typeof LAYOUTS)[number]) ? (value as EditorLayout) : 'split-right';

export function nextEditorLayout(layout: unknown): EditorLayout {
  const at = layoutOf(layout);
  if (at === 'drawer') return 'floating';
  return LAYOUTS[(LAYOUTS.indexOf(at) + 1) % LAYOUTS.length];
}

export type EditorBounds = ViewerBounds;

const DEFAULT_BOUNDS: EditorBounds = { right: 16, top: 80, width: 620, height: 460 };

// The floating frame's place: each member falls back alone, the size to at least 360 x 240.
export const readEditorBounds = (raw: string | null = readKey(EDITOR_BOUNDS_KEY)): EditorBounds =>
  parseViewerBounds(raw, DEFAULT_BOUNDS, { width: 360, height: 240 });

// Unsaved text of a file that the session's editor left, for its tab was hidden or
// another file was opened in it, so neither loses the edits. It comes back with the
// file only while the file still holds what it was edited from. Closing the editor
// drops it. Until then it counts as unsaved, so ending the session asks about it.
const drafts = new Map<string, { base: string; text: string; unregister: () => void }>();
const draftKey = (sessionId: string, path: string) => `${sessionId}\n${path}`;
export function clearEditorDrafts(): void {
  for (const draft of drafts.values()) draft.unregister();
  drafts.clear();
}

function takeDraft(sessionId: string, path: string) {
  const draft = drafts.get(draftKey(sessionId, path));
  drafts.delete(draftKey(sessionId, path));
  draft?.unregister();
  return draft;
}

function keepDraft(sessionId: string, path: string, base: string, text: string): void {
  const unregister = registerUnsavedEdit(sessionId, {
    path,
    // Written only over the file it was edited from; a file changed since is left for
    // the user to compare in the editor.
    save: async () => {
      const disk = await readTextFile(path).catch(() => null);
      if (disk !== base) {
        void showAlert(`${baseName(path)} は他のプログラムによって変更されています。エディタで開いて確かめてください。`);
        return false;
      }
      await writeTextFile(path, text);
      takeDraft(sessionId, path);
      return true;
    },
    discard: () => void takeDraft(sessionId, path),
  });
  drafts.set(draftKey(sessionId, path), { base, text, unregister });
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export default function EditorViewer({ sessionId }: { sessionId: string; docked?: boolean }) {
  const path = useStore(sessionStore, (s) => s.editorPaths[sessionId]);
  return path ? <EditorFrame key={sessionId} sessionId={sessionId} path={path} /> : null;
}

function EditorFrame({ sessionId, path }: { sessionId: string; path: string }) {
  const layout = useStore(sessionStore, (s) => layoutOf(s.editorLayouts[sessionId]));
  const collapsed = useStore(sessionStore, (s) => !!s.viewerCollapsed[`${sessionId}:editor`]);
  const host = useRef<HTMLDivElement>(null);
  const [editor, setEditor] = useState<CodeEditor | null>(null);
  const [changed, setChanged] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [savedAt, setSavedAt] = useState(0);
  // Set while a save waits for the user: the file on disk changed or went away.
  const [conflict, setConflict] = useState<'changed' | 'gone' | null>(null);
  const [, redraw] = useState(0);
  // The text last read or written, to tell whether the editor's differs.
  const saved = useRef<Text | null>(null);
  const savedText = useRef('');
  const loadedPath = useRef<string | null>(null);
  const saving = useRef(false);
  const editorRef = useRef<CodeEditor | null>(null);
  editorRef.current = editor;

  // Writes the editor's text. Unless `overwrite`, the file is read first: when another
  // program changed (or removed) it since it was read or saved here, nothing is written
  // and the user chooses between overwriting, reloading and going on editing.
  // Answers whether the text is in the file now.
  const save = useCallback(async (overwrite = false): Promise<boolean> => {
    const ed = editorRef.current;
    const at = loadedPath.current;
    if (!ed || at === null) return false;
    if (ed.doc().eq(saved.current!)) return true;
    if (saving.current) return false;
    saving.current = true;
    try {
      if (!overwrite) {
        const disk = await readTextFile(at).catch(() => null);
        if (loadedPath.current !== at) return false;
        if (disk !== savedText.current) {
          setConflict(disk === null ? 'gone' : 'changed');
          return false;
        }
      }
      const doc = ed.doc();
      const text = doc.toString();
      await writeTextFile(at, text);
      if (loadedPath.current !== at) return true;
      saved.current = doc;
      savedText.current = text;
      setChanged(!ed.doc().eq(doc));
      setSavedAt(Date.now());
      setError(null);
      setConflict(null);
      return true;
    } catch (e) {
      if (loadedPath.current === at) setError(messageOf(e));
      return false;
    } finally {
      saving.current = false;
    }
  }, []);

  // Back to the text last read or written.
  const discard = useCallback(() => {
    const ed = editorRef.current;
    if (!ed || loadedPath.current === null) return;
    ed.load(savedText.current);
    saved.current = ed.doc();
    setChanged(false);
    setConflict(null);
  }, []);

  // Drops the edits for the file as it is on disk now.
  const reload = useCallback(async () => {
    const ed = editorRef.current;
    const at = loadedPath.current;
    if (!ed || at === null) return;
    try {
      const text = await readTextFile(at);
      if (loadedPath.current !== at) return;
      ed.load(text);
      saved.current = ed.doc();
      savedText.current = text;
      setChanged(false);
      setConflict(null);
    } catch (e) {
      if (loadedPath.current === at) setError(messageOf(e));
    }
  }, []);

  // The editor itself, made once per mounted viewer.
  useEffect(() => {
    let gone = false;
    let made: CodeEditor | null = null;
    import('./codeEditor').then(
      ({ createCodeEditor }) => {
        if (gone || !host.current) return;
        made = createCodeEditor(host.current, {
          change: (doc) => setChanged(saved.current !== null && !doc.eq(saved.current)),
          save: () => void save(),
        });
        setEditor(made);
      },
      (e) => !gone && setError(messageOf(e)),
    );
    return () => {
      gone = true;
      made?.destroy();
    };
  }, [save]);

  // The file, read whenever the path changes; an answer for an earlier path is dropped.
  useEffect(() => {
    if (!editor) return;
    let current = true;
    loadedPath.current = null;
    saved.current = null;
    setError(null);
    setConflict(null);
    setChanged(false);
    void editor.setMode(editorModeOf(path));
    readTextFile(path).then(
      (text) => {
        if (!current) return;
        const draft = takeDraft(sessionId, path);
        const restored = draft && draft.base === text ? draft.text : null;
        editor.load(text);
        saved.current = editor.doc();
        savedText.current = text;
        if (restored !== null) editor.load(restored);
        loadedPath.current = path;
        setChanged(restored !== null && restored !== text);
      },
      (e) => current && setError(messageOf(e)),
    );
    return () => {
      current = false;
      const at = loadedPath.current;
      const open = sessionStore.getState().editorPaths[sessionId];
      if (at !== null && open && saved.current && !editor.doc().eq(saved.current)) keepDraft(sessionId, at, savedText.current, editor.doc().toString());
    };
  }, [editor, path, sessionId]);

  // While the text differs from the file, ending the session asks about it first.
  useEffect(() => {
    const at = loadedPath.current;
    if (!changed || at === null) return;
    return registerUnsavedEdit(sessionId, { path: at, save: () => save(), discard });
  }, [changed, sessionId, save, discard]);

  // Ctrl+S (Cmd+S) anywhere inside this viewer, also where the editor has no focus.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 's') return;
      const owner = (e.target as Element | null)?.closest?.('.editor-viewer');
      if (owner?.getAttribute('data-sid') !== sessionId) return;
      e.preventDefault();
      e.stopPropagation();
      void save();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [sessionId, save]);

  // The saved mark goes once its time is up.
  useEffect(() => {
    if (savedAt === 0) return;
    const t = setTimeout(() => redraw((n) => n + 1), SAVED_MARK_MS);
    return () => clearTimeout(t);
  }, [savedAt]);

  const store = () => sessionStore.getState();
  const name = baseName(path);
  const close = () => store().setEditorPath(sessionId, null);
  const setCollapsed = (flag: boolean) => store().setViewerCollapsed(sessionId, 'editor', flag);
  const vertical = layout === 'split-right' || layout === 'fullscreen';
  const floatingStrip = collapsed && layout === 'floating' ? readEditorBounds() : null;
  return (
    <div
      className={`editor-viewer layout-${layout}${collapsed ? ' is-collapsed' : ''}`}
      data-sid={sessionId}
      style={floatingStrip ? { left: 'auto', bottom: 'auto', right: floatingStrip.right, top: floatingStrip.top, width: floatingStrip.width } : undefined}
    >
      {collapsed ? (
        <div className={`viewer-strip${vertical ? ' vertical' : ''}`}>
          <button type="button" className="btn btn-ghost btn-sm viewer-strip-open" title={`${name} を開く`} onClick={() => setCollapsed(false)}>
            <Icon name="chevron-left" size={14} />
            {name}
          </button>
          <IconButton icon="close" size="sm" title="閉じる" onClick={close} />
        </div>
      ) : (
        <div className="editor-viewer-header">
          <span className="editor-viewer-title" title={path}>
            {changed ? '● ' : ''}
            {name}
          </span>
          {savedAt > 0 && Date.now() - savedAt < SAVED_MARK_MS && <span className="editor-viewer-saved">保存</span>}
          {isMarkdownPath(path) && (
            <IconButton
              className="pane-btn"
              icon="markdown"
              size="sm"
              title="プレビュー (MD ビューに切替)"
              onClick={() => {
                store().setEditorPath(sessionId, null);
                store().setMarkdownPath(sessionId, path);
              }}
            />
          )}
          <IconButton
            className="pane-btn editor-viewer-save"
            icon="edit"
            size="sm"
            title={changed ? '保存 (⌘S)' : '変更なし'}
            disabled={!changed}
            onClick={() => void save()}
          />
          <IconButton
            className="pane-btn"
            icon="grid"
            size="sm"
            title={`レイアウト: ${LAYOUT_NAMES[layout]} (クリックで切替)`}
            onClick={() => store().setEditorLayout(sessionId, nextEditorLayout(layout))}
          />
          <IconButton className="pane-btn" icon="chevron-right" size="sm" title="畳む (端に残る)" onClick={() => setCollapsed(true)} />
          <IconButton className="pane-btn" icon="close" size="sm" title="閉じる" onClick={close} />
        </div>
      )}
      <div className="editor-viewer-body" style={collapsed ? { display: 'none' } : undefined}>
        {error !== null && <div className="editor-viewer-error">{error}</div>}
        {conflict !== null && error === null && (
          <div className="editor-viewer-conflict" role="alertdialog" aria-label="保存の確認">
            <span className="editor-viewer-conflict-text">
              {conflict === 'gone' ? 'このファイルは他のプログラムによって削除されました。' : 'このファイルは他のプログラムによって変更されています。'}
            </span>
            <Button size="sm" variant="primary" onClick={() => void save(true)}>
              {conflict === 'gone' ? '保存し直す' : '上書き保存'}
            </Button>
            {conflict === 'changed' && (
              <Button size="sm" onClick={() => void reload()}>
                再読み込み (編集を破棄)
              </Button>
            )}
            <Button size="sm" onClick={() => setConflict(null)}>
              キャンセル
            </Button>
          </div>
        )}
        {/* Kept mounted under an error, so a failed save loses none of the typed text. */}
        <div ref={host} className="editor-viewer-code" style={error !== null ? { display: 'none' } : undefined} />
      </div>
    </div>
  );
}
