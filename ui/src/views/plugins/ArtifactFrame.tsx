// A plugin page in a sandboxed frame. The frame loads our loader document, which is
// served under a policy of inline code and no network, and the host writes the page's
// text into it. Scripts run with an opaque origin: the page reaches neither this page,
// its storage nor the window's commands, and talks to the host only in the messages
// of protocol.ts, from its own window.

import { alertFailure } from '../alert/alert';
import { useEffect, useRef, useState } from 'react';
import { readFileDataUrl } from '../../bridge/commands/workspace';
import { readPdfPages } from '../../bridge/commands/app';
import { isDesktopShell } from '../../bridge/fallbacks';
import { currentWindow, type DragDropEvent } from '../../bridge/shell';
import type { SessionRecord } from '../../lib/sessionList';
import { sessionStore } from '../../stores/sessionStore';
import { every } from '../common/poll';
import { readWorkspaceText, STATE_POLL_MS } from './files';
import { hostParts } from './handlers';
import {
  dragMessage,
  filesMessages,
  FOCUS_BRIDGE_SCRIPT,
  FRAME_LOADER_URL,
  FrameRequestQueue,
  LOADER_MESSAGE_TYPE,
  readFrameMessage,
  REFRESH_FROM_FRAME_PROMPT,
  RefreshGate,
  RepeatFilter,
  threadMessages,
  type FileEntry,
} from './protocol';
import { typePrompt } from './typePrompt';
import { KeyWitness } from './keyWitness';

const DROP_REPEAT_MS = 600;

// The bounds hold per session, over every page of it that is open.
const refreshGates = new Map<string, RefreshGate>();
const chatQueues = new Map<string, FrameRequestQueue>();
// One for the page: a key press vouches for one forwarded key, whichever frame sent it.
const keyWitness = new KeyWitness(() => currentWindow.lastKeyPress());
const sessionBound = <T,>(bounds: Map<string, T>, id: string, make: () => T): T => {
  let bound = bounds.get(id);
  if (!bound) bounds.set(id, (bound = make()));
  return bound;
};

// Whether a window position lies over the element; the framework may report physical
// pixels, so the position divided by the pixel ratio counts too.
export function positionOver(el: Element | null, p: { x: number; y: number }): boolean {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  const inside = (x: number, y: number) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  const ratio = window.devicePixelRatio || 1;
  return inside(p.x, p.y) || inside(p.x / ratio, p.y / ratio);
}

// The dropped paths as file entries: a PDF page by page as pictures; a file that cannot
// be read is left out.
export async function readDropped(paths: string[]): Promise<FileEntry[]> {
  const entries: FileEntry[] = [];
  for (const path of paths) {
    try {
      if (/\.pdf$/i.test(path)) {
        const name = path.slice(path.lastIndexOf('/') + 1) || 'document.pdf';
        const answer = await readPdfPages(path);
        const pages = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === 'string') : [];
        pages.forEach((dataUrl, i) => entries.push({ name: `${name} (p${i + 1}/${pages.length})`, mime: 'image/png', size: 0, dataUrl }));
      } else {
        entries.push(await readFileDataUrl(path));
      }
    } catch (error) {
      console.warn('[plugin] skip dropped file', path, error);
    }
  }
  return entries;
}

interface Props {
  session: SessionRecord;
  workspace: string;
  file?: string;
}

export function ArtifactFrame({ session, workspace, file = 'artifact.html' }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  // undefined: not read yet; null: unreadable.
  const [doc, setDoc] = useState<{ text: string | null | undefined; version: number }>({ text: undefined, version: 0 });
  const text = doc.text;
  const [busy, setBusy] = useState(false);
  const threadRef = useRef<unknown[]>([]);
  const textRef = useRef(text);
  textRef.current = text;

  const post = (message: unknown) => frame.current?.contentWindow?.postMessage(message, '*');
  const sendThread = () => threadMessages(threadRef.current).forEach(post);

  useEffect(() => {
    let alive = true;
    const show = (t: string | null) =>
      alive && setDoc((d) => (d.text === t ? d : { text: t, version: d.version + 1 }));
    const read = () =>
      readWorkspaceText(workspace, file).then(
        (t) => show(t),
        () => show(null),
      );
    const stop = every(STATE_POLL_MS, () => void read(), { now: true });
    return () => {
      alive = false;
      stop();
    };
  }, [workspace, file]);

  // The chat thread: every read that parses goes to the page, changed or not, so a page
  // that missed one gets the next. Absent or unreadable is an empty thread.
  useEffect(() => {
    let alive = true;
    threadRef.current = [];
    const read = () =>
      readWorkspaceText(workspace, 'assistant.json').then(
        (t) => {
          let value: unknown;
          try {
            value = JSON.parse(t);
          } catch {
            return;
          }
          if (!alive) return;
          threadRef.current = Array.isArray(value) ? value : [];
          sendThread();
        },
        () => alive && (threadRef.current = []),
      );
    const stop = every(STATE_POLL_MS, () => void read(), { now: true });
    return () => {
      alive = false;
      stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspace]);

  useEffect(() => {
    const repeats = new RepeatFilter();
    const onMessage = (e: MessageEvent) => {
      const verdict = readFrameMessage(e.source, frame.current?.contentWindow ?? null, e.data);
      if (!verdict.ok) return;
      const request = verdict.request;
      switch (request.kind) {
        case 'chat-send': {
          if (!repeats.accept(request.text)) return;
          const send = hostParts.sendToAssistant;
          if (send) {
            sessionBound(chatQueues, session.id, () => new FrameRequestQueue()).push(() =>
              send(session, request.text).catch((error) => alertFailure('送信できませんでした。', error)),
            );
          } else {
            console.warn('[plugin] no assistant to send to');
          }
          return;
        }
        case 'ready':
          sendThread();
          return;
        case 'refresh': {
          const gate = sessionBound(refreshGates, session.id, () => new RefreshGate());
          if (!gate.accept()) return;
          typePrompt(session.id, REFRESH_FROM_FRAME_PROMPT)
            .catch((error) => console.warn('[plugin] refresh failed', error))
            .finally(() => gate.settle());
          return;
        }
        case 'open-viewer':
          hostParts.openMediaViewer?.(request.items);
          return;
        case 'focus':
          // Its window too: the element alone would take the keys from the page's field
          // that the press asking for this has just focused.
          frame.current?.focus();
          frame.current?.contentWindow?.focus();
          return;
        case 'blur':
          frame.current?.blur();
          window.focus();
          (document.activeElement as HTMLElement | null)?.blur?.();
          return;
        case 'key': {
          // Only a key the user pressed in this frame a moment ago: the window's record of
          // the press vouches for it, not the page's word. The page's user activation tells
          // nothing here: a click into the frame gives it, and a key pressed in the frame
          // does not renew it, so it lets a made-up key through and may refuse a real one.
          if (document.activeElement !== frame.current) return;
          const key = request.key;
          void keyWitness.vouches(key).then((pressed) => pressed && window.dispatchEvent(new CustomEvent('korvane:frame-key', { detail: key })));
          return;
        }
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session.id]);

  // Ctrl+F in the main session's page goes to the page's own search, not the window's.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 'f') return;
      if (sessionStore.getState().mainId !== session.id || !frame.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      frame.current.focus();
      frame.current.contentWindow?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [session.id]);

  // Files dropped on the frame from other programs.
  useEffect(() => {
    if (!isDesktopShell) return;
    let gone = false;
    let off: (() => void) | null = null;
    let lastDrop = 0;
    const onDrag = (e: DragDropEvent) => {
      const over = positionOver(frame.current, e.position);
      if (e.type === 'enter' || e.type === 'over') return post(dragMessage(over ? 'over' : 'none'));
      post(dragMessage('none'));
      if (e.type !== 'drop' || !over || Date.now() - lastDrop < DROP_REPEAT_MS) return;
      lastDrop = Date.now();
      setBusy(true);
      void readDropped(e.paths).then((entries) => {
        if (gone) return;
        setBusy(false);
        if (entries.length === 0) return;
        const images = entries.filter((f) => f.mime.startsWith('image/'));
        if (images.length > 0) hostParts.openMediaViewer?.(images.map((f) => ({ name: f.name, src: f.dataUrl })));
        filesMessages(entries).forEach(post);
      });
    };
    currentWindow.onDragDropEvent(onDrag).then(
      (unlisten) => (gone ? unlisten() : (off = unlisten)),
      (error) => console.warn('[plugin] window dragdrop listen failed', error),
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  // The loader takes the page once; every load of the frame offers it again, so a page
  // that reloads itself comes back.
  const onLoad = () => {
    const t = textRef.current;
    if (typeof t !== 'string') return;
    post({ type: LOADER_MESSAGE_TYPE, html: t + FOCUS_BRIDGE_SCRIPT });
    sendThread();
  };

  if (text === null) {
    return (
      <div className="plugin-artifact-missing">
        キャンバスを読み込めませんでした。上の入力欄で 「グラフにして」などと頼むと <code>./artifact.html</code> を 作り直せます。
      </div>
    );
  }
  return (
    <div className="plugin-artifact">
      {text !== undefined && (
        <iframe
          // A changed text is a fresh frame: the page starts over with its new content.
          key={doc.version}
          ref={frame}
          className="plugin-artifact-frame"
          title="Plugin artifact"
          sandbox="allow-scripts"
          src={FRAME_LOADER_URL}
          onLoad={onLoad}
        />
      )}
      {busy && (
        <div className="plugin-artifact-loading">
          <span className="plugin-spinner" /> ファイルを読み込み中…
        </div>
      )}
    </div>
  );
}
