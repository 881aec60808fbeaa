// The two note tabs of a plugin page: Markdown source beside its preview, and rich
// text that edits the same Markdown. Both save a pause after the last change, keep 24
// hours of versions, have their own font and look, and hand the note (or the selected
// passage) to the plugin's assistant.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { writeClipboardText } from '../../../bridge/shell';
import { IconButton } from '../../common/Button';
import { OPEN_ASSISTANT_EVENT, PREFILL_EVENT } from '../assistant/assistant';
import { usePluginUi } from '../hooks';
import { FRAME_LOADER_URL, LOADER_MESSAGE_TYPE } from '../protocol';
import type { PageKindProps } from '../types';
import type { MarkdownEditor } from './markdownEditor';
import { listHistory, useNoteText, type NoteText } from './noteFile';
import { renderNote } from './noteMarkdown';
import {
  askAction,
  cheatSheetFor,
  fontStackOf,
  historyTitle,
  isCheatSheetKey,
  MARKDOWN_SAVE_MS,
  NOTE_FONTS,
  noteFileOf,
  noteIdOfLink,
  noteNameOf,
  readNoteSetting,
  RICH_SAVE_MS,
  tabHeight,
  versionPreview,
  writeNoteSetting,
  type HistoryEntry,
  type NoteTheme,
} from './notes';
import type { RichCommand, RichEditor } from './richEditor';
import './notes.css';

const HEIGHT_DELAY_MS = 200;
const COPIED_MS = 1200;

const send = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

interface EditorHandle {
  selection(): string;
}

export function MarkdownNoteTab(props: PageKindProps) {
  return <NoteTab {...props} rich={false} />;
}

export function RichNoteTab(props: PageKindProps) {
  return <NoteTab {...props} rich />;
}

function NoteTab({ session, page, workspace, rich }: PageKindProps & { rich: boolean }) {
  const file = noteFileOf(page);
  const note = useNoteText(workspace, file, page.id, rich ? RICH_SAVE_MS : MARKDOWN_SAVE_MS);
  const [font, setFont] = useState(() => readNoteSetting(workspace, page.id, 'font'));
  const [theme, setTheme] = useState<NoteTheme>(() => (readNoteSetting(workspace, page.id, 'theme') === 'light' ? 'light' : 'dark'));
  useEffect(() => {
    setFont(readNoteSetting(workspace, page.id, 'font'));
    setTheme(readNoteSetting(workspace, page.id, 'theme') === 'light' ? 'light' : 'dark');
  }, [workspace, page.id]);
  const [assistantOpen, setAssistantOpen] = usePluginUi(session.id, 'assistantOpen', false);
  const [cheatOpen, setCheatOpen] = useState(false);
  const [history, setHistory] = useState<HistoryEntry[] | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; selection: string } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const mdEditor = useRef<MarkdownEditor | null>(null);
  const richEditor = useRef<RichEditor | null>(null);
  const editor = (): EditorHandle | null => (rich ? richEditor.current : mdEditor.current);

  useTabHeight(box);

  // A press on the round button reaches nothing around it: the pane would take the
  // keyboard for its terminal and the tab would leave full screen and lose the
  // selection before the button is clicked. Caught at the window, ahead of them.
  const fab = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const stop = (e: Event) => {
      if (!fab.current?.contains(e.target as Node)) return;
      e.stopPropagation();
      if (e.type === 'mousedown') e.preventDefault();
    };
    window.addEventListener('pointerdown', stop, true);
    window.addEventListener('mousedown', stop, true);
    return () => {
      window.removeEventListener('pointerdown', stop, true);
      window.removeEventListener('mousedown', stop, true);
    };
  }, []);

  // Ctrl+/ toggles the cheat sheet, ahead of every other handler.
  useEffect(() => {
    if (rich) return;
    const onKey = (e: KeyboardEvent) => {
      if (!isCheatSheetKey(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setCheatOpen((o) => !o);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [rich]);

  const chooseFont = (id: string) => {
    setFont(id);
    writeNoteSetting(workspace, page.id, 'font', id);
  };
  const switchTheme = () => {
    const next = theme === 'dark' ? 'light' : 'dark';
    setTheme(next);
    writeNoteSetting(workspace, page.id, 'theme', next);
  };

  const ask = (selection: string) => {
    const action = askAction(assistantOpen, selection);
    if (action.close) {
      setAssistantOpen(false);
      return;
    }
    send('korvane:tab-defocus');
    if (action.prefill !== null) send(PREFILL_EVENT, { text: action.prefill });
    send(OPEN_ASSISTANT_EVENT);
  };

  const openHistory = () => {
    void listHistory(workspace, page.id).then(setHistory);
  };
  const restore = (entry: HistoryEntry) => {
    setHistory(null);
    if (rich) void note.replaceNow(entry.md);
    else mdEditor.current?.replaceText(entry.md);
  };

  const runCommand = (command: RichCommand) => {
    try {
      richEditor.current?.run(command);
    } catch (error) {
      console.warn('[note] command failed', error);
    }
  };

  const askItem = { label: menu && menu.selection.trim() !== '' ? '選択範囲について Claude に依頼' : 'このノートについて Claude に依頼', act: () => ask(menu?.selection ?? '') };
  const menuItems: Array<{ label: string; act: () => void } | null> = rich
    ? [
        { label: '見出し 1', act: () => runCommand('h1') },
        { label: '見出し 2', act: () => runCommand('h2') },
        { label: '見出し 3', act: () => runCommand('h3') },
        { label: '本文に戻す', act: () => runCommand('paragraph') },
        null,
        { label: '太字', act: () => runCommand('bold') },
        { label: '斜体', act: () => runCommand('italic') },
        null,
        askItem,
      ]
    : [askItem];

  return (
    <div ref={box} className="note-tab" data-theme={theme} data-note={page.id} style={{ ['--note-font' as string]: fontStackOf(font) }}>
      <div className="note-toolbar">
        <span className="note-toolbar-name" title={file}>
          {noteNameOf(file)}
          {rich ? ' (WYSIWYG)' : ''}
        </span>
        <span className="note-toolbar-tools">
          {!rich && (
            <button type="button" className={`note-btn${cheatOpen ? ' on' : ''}`} title="Markdown 記法一覧 (Ctrl+/)" onClick={() => setCheatOpen((o) => !o)}>
              記法 <kbd>Ctrl+/</kbd>
            </button>
          )}
          <select className="note-font-select" title="本文フォント" value={NOTE_FONTS.some((f) => f.id === font) ? font : NOTE_FONTS[0].id} onChange={(e) => chooseFont(e.target.value)}>
            {NOTE_FONTS.map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="note-btn note-icon-btn"
            title={theme === 'light' ? 'ダークモードにする' : 'ライトモードにする'}
            aria-label={theme === 'light' ? 'ダークモードにする' : 'ライトモードにする'}
            onClick={switchTheme}
          >
            {theme === 'light' ? '☾' : '☀'}
          </button>
          <button type="button" className="note-btn" title="24時間以内の履歴" onClick={openHistory}>
            履歴
          </button>
        </span>
      </div>
      <div
        className="note-area"
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY, selection: editor()?.selection() ?? window.getSelection()?.toString() ?? '' });
        }}
      >
        {note.error !== null ? (
          <div className="plugin-read-error note-read-error" role="alert">
            <p>このノートは読み込めないため、読み取り専用で開いています。変更は保存されません。</p>
            <pre>
              {file}: {note.error}
            </pre>
          </div>
        ) : rich ? (
          <RichBody note={note} editorRef={richEditor} />
        ) : (
          <MarkdownBody note={note} theme={theme} editorRef={mdEditor} cheatOpen={cheatOpen} onCloseCheat={() => setCheatOpen(false)} tabId={page.id} />
        )}
      </div>
      <button
        ref={fab}
        type="button"
        className={`note-chat-fab${assistantOpen ? ' open' : ''}`}
        title={assistantOpen ? 'チャットを閉じる' : 'このノートについて Claude に依頼 (テキスト選択中ならその範囲)'}
        onClick={() => ask(editor()?.selection() ?? '')}
      >
        {assistantOpen ? 'チャットを閉じる' : 'Claude に依頼'}
      </button>
      {menu && <NoteMenu x={menu.x} y={menu.y} items={menuItems} onClose={() => setMenu(null)} />}
      {history && <HistoryPopup entries={history} onRestore={restore} onClose={() => setHistory(null)} />}
    </div>
  );
}

// The tab reaches down to 16 px above its pane's bottom, unless it fills the window.
function useTabHeight(box: React.RefObject<HTMLDivElement | null>) {
  useLayoutEffect(() => {
    const fit = () => {
      const el = box.current;
      if (!el || el.closest('.tab-shell-focused')) return;
      const pane = el.closest('.plugin-view');
      const bottom = pane ? pane.getBoundingClientRect().bottom : window.innerHeight;
      el.style.height = `${tabHeight(el.getBoundingClientRect().top, bottom)}px`;
    };
    fit();
    const timer = setTimeout(fit, HEIGHT_DELAY_MS);
    window.addEventListener('resize', fit);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('resize', fit);
    };
  }, [box]);
}

interface MarkdownBodyProps {
  note: NoteText;
  theme: NoteTheme;
  editorRef: React.MutableRefObject<MarkdownEditor | null>;
  cheatOpen: boolean;
  onCloseCheat: () => void;
  tabId: string;
}

function MarkdownBody({ note, theme, editorRef, cheatOpen, onCloseCheat, tabId }: MarkdownBodyProps) {
  const host = useRef<HTMLDivElement>(null);
  const ready = note.text !== undefined;
  const themeRef = useRef(theme);
  themeRef.current = theme;
  const textRef = useRef(note.text);
  textRef.current = note.text;
  const change = note.change;

  // Built once the text has arrived, and again for every new load.
  useEffect(() => {
    if (!ready || !host.current) return;
    let alive = true;
    let made: MarkdownEditor | null = null;
    void import('./markdownEditor').then(({ createMarkdownEditor }) => {
      if (!alive || !host.current) return;
      made = createMarkdownEditor(host.current, textRef.current ?? '', themeRef.current, change);
      editorRef.current = made;
    });
    return () => {
      alive = false;
      made?.destroy();
      if (editorRef.current === made) editorRef.current = null;
    };
  }, [ready, note.generation, change, editorRef]);

  useEffect(() => editorRef.current?.setTheme(theme), [theme, editorRef]);

  return (
    <div className="note-split">
      <div ref={host} className="note-editor" />
      <NotePreview text={note.text ?? ''} />
      <CheatSheet open={cheatOpen} onClose={onCloseCheat} tabId={tabId} />
    </div>
  );
}

function NotePreview({ text }: { text: string }) {
  const pane = useRef<HTMLDivElement>(null);
  const rendered = useMemo(() => renderNote(text), [text]);

  // Each "artifact" block runs in a sandboxed frame of its own: scripts with an opaque
  // origin, under the loader's policy of no network.
  useEffect(() => {
    const root = pane.current;
    if (!root) return;
    root.querySelectorAll<HTMLElement>('.note-artifact-slot').forEach((slot) => {
      const html = rendered.artifacts[Number(slot.dataset.artifact)] ?? '';
      const frame = document.createElement('iframe');
      frame.className = 'note-artifact';
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.title = 'artifact';
      frame.src = FRAME_LOADER_URL;
      frame.addEventListener('load', () => frame.contentWindow?.postMessage({ type: LOADER_MESSAGE_TYPE, html }, '*'));
      slot.replaceChildren(frame);
    });
  }, [rendered]);

  const onClick = (e: React.MouseEvent) => {
    const anchor = (e.target as Element).closest('a');
    const id = noteIdOfLink(anchor?.getAttribute('href'));
    if (id === null) return;
    e.preventDefault();
    e.stopPropagation();
    send('korvane:open-tab', { tabId: id });
  };

  // The renderer escapes every raw HTML tag of the note.
  return <div ref={pane} className="note-preview-pane md-viewer-body" onClick={onClick} dangerouslySetInnerHTML={{ __html: rendered.html }} />;
}

function CheatSheet({ open, onClose, tabId }: { open: boolean; onClose: () => void; tabId: string }) {
  const [copied, setCopied] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = (i: number, sample: string) => {
    writeClipboardText(sample).then(
      () => {
        setCopied(i);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(null), COPIED_MS);
      },
      (error) => console.warn('[note] clipboard failed', error),
    );
  };
  return (
    <aside className={`note-cheat${open ? ' open' : ''}`} aria-hidden={!open}>
      <div className="note-cheat-head">
        <span>Markdown 記法</span>
        <IconButton icon="close" size="sm" title="閉じる (Ctrl+/)" onClick={onClose} />
      </div>
      {cheatSheetFor(tabId).map((row, i) => (
        <div key={row.label} className="note-cheat-row">
          <div className="note-cheat-row-head">
            <span>{row.label}</span>
            <button type="button" className="note-btn" onClick={() => copy(i, row.sample)}>
              {copied === i ? '✓ コピー' : 'コピー'}
            </button>
          </div>
          <pre>{row.sample}</pre>
        </div>
      ))}
    </aside>
  );
}

function RichBody({ note, editorRef }: { note: NoteText; editorRef: React.MutableRefObject<RichEditor | null> }) {
  const host = useRef<HTMLDivElement>(null);
  const ready = note.text !== undefined;
  const textRef = useRef(note.text);
  textRef.current = note.text;
  const change = note.change;

  useEffect(() => {
    if (!ready || !host.current) return;
    let alive = true;
    let made: RichEditor | null = null;
    const root = document.createElement('div');
    host.current.replaceChildren(root);
    void import('./richEditor')
      .then(({ createRichEditor }) => createRichEditor(root, textRef.current ?? '', change))
      .then(
        (editor) => {
          made = editor;
          if (!alive) editor.destroy();
          else editorRef.current = editor;
        },
        (error) => console.warn('[note] rich editor failed', error),
      );
    return () => {
      alive = false;
      if (made) made.destroy();
      if (editorRef.current === made) editorRef.current = null;
      root.remove();
    };
  }, [ready, note.generation, change, editorRef]);

  // A note link opens its tab; a plain click on a web link places the caret, and only
  // Ctrl+click opens it, so editing a link never leaves the page.
  const onClick = (e: React.MouseEvent) => {
    const anchor = (e.target as Element).closest('a');
    if (!anchor) return;
    const id = noteIdOfLink(anchor.getAttribute('href'));
    if (id !== null) {
      e.preventDefault();
      e.stopPropagation();
      send('korvane:open-tab', { tabId: id });
    } else if (!e.ctrlKey) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  return <div ref={host} className="note-wysiwyg" onClick={onClick} />;
}

function NoteMenu({ x, y, items, onClose }: { x: number; y: number; items: Array<{ label: string; act: () => void } | null>; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  // Any press outside the menu closes it (an item closes it once it has acted), as do
  // a scroll and Escape. Presses, not clicks: the right button's own release may be
  // reported as a click after the menu has opened.
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) onClose();
    };
    const close = () => onClose();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('scroll', close, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  return (
    <div ref={box} className="note-ctx-menu" role="menu" style={{ left: x, top: y }}>
      {items.map((item, i) =>
        item === null ? (
          <div key={`sep${i}`} className="note-ctx-sep" role="separator" />
        ) : (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className="note-ctx-item"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              item.act();
              onClose();
            }}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}

function HistoryPopup({ entries, onRestore, onClose }: { entries: HistoryEntry[]; onRestore: (e: HistoryEntry) => void; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  // A press anywhere outside the pop-up closes it.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [onClose]);
  return (
    <div className="note-history-overlay">
      <div ref={box} className="note-history" role="dialog" aria-label="履歴">
        <div className="note-history-head">
          <span>{historyTitle(entries.length)}</span>
          <IconButton icon="close" size="sm" title="閉じる" onClick={onClose} />
        </div>
        {entries.length === 0 ? (
          <p className="note-history-empty">履歴はまだありません</p>
        ) : (
          <div className="note-history-list">
            {entries.map((entry, i) => (
              <button key={`${entry.at}${i}`} type="button" className="note-history-item" title="この版に戻す" onClick={() => onRestore(entry)}>
                <span className="note-history-at">{new Date(entry.at).toLocaleString('ja-JP')}</span>
                <span className="note-history-preview">{versionPreview(entry.md)}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

