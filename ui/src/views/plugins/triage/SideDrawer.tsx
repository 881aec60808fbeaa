// The detail drawer that service views open at the right of their list: it plays a
// closing state before it goes, keeps the width the user dragged it to, and holds a
// small chat whose height the user can drag too.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type PointerEvent as ReactPointerEvent } from 'react';
import { writeKey } from '../../../lib/storage';
import { Button } from '../../common/Button';
import { useOverlay } from '../../common/Modal';
import { LinkedText } from './LinkedText';
import { CHAT, clampSize, DRAWER, storedSize } from './rules';

const CLOSE_MS = 380;
const PLACE_MS = 200;

const str = (v: unknown) => (typeof v === 'string' ? v : '');

// The drawer's place: the right edge of the plugin page's body (else the pane) around
// the list, its top and height, so the page's header stays in reach.
export function useDrawerPlace(anchor: React.RefObject<HTMLElement | null>, active: boolean, width: number) {
  const [place, setPlace] = useState<{ top: number; height: number; right: number } | null>(null);
  useLayoutEffect(() => {
    const host = anchor.current;
    const pane = (host?.closest('.plugin-body') ?? host?.closest('.session-pane') ?? host?.closest('.plugin-view')) as HTMLElement | null;
    const view = host?.closest('.plugin-view') as HTMLElement | null;
    if (!active || !pane) {
      setPlace(null);
      return;
    }
    const measure = () => {
      const r = pane.getBoundingClientRect();
      setPlace((p) => {
        const next = { top: r.top, height: r.height, right: Math.max(0, window.innerWidth - r.right) };
        return p && p.top === next.top && p.height === next.height && p.right === next.right ? p : next;
      });
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(pane);
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    const timer = setInterval(measure, PLACE_MS);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
      clearInterval(timer);
      view?.style.setProperty('--sq-detail', '0px');
    };
  }, [anchor, active]);
  useLayoutEffect(() => {
    const view = anchor.current?.closest('.plugin-view') as HTMLElement | null;
    view?.style.setProperty('--sq-detail', active && place ? `${width + 8}px` : '0px');
  }, [anchor, active, place, width]);
  return place;
}

// Dragging a handle: `apply` gets the pointer's movement from where it went down.
export function dragFrom(e: ReactPointerEvent, apply: (dx: number, dy: number) => void, done: () => void, cursorClass: string) {
  e.preventDefault();
  const x0 = e.clientX;
  const y0 = e.clientY;
  document.body.classList.add('resizing', cursorClass);
  const move = (ev: PointerEvent) => apply(ev.clientX - x0, ev.clientY - y0);
  const up = () => {
    document.body.classList.remove('resizing', cursorClass);
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    done();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

// A size the user drags a handle to, kept under `key` when the drag ends.
function useDraggedSize(key: string, limits: typeof DRAWER, axis: 'x' | 'y') {
  const [size, setSize] = useState(() => storedSize(key, limits));
  const startResize = (e: ReactPointerEvent) => {
    const start = size;
    let last = start;
    dragFrom(
      e,
      (dx, dy) => setSize((last = clampSize(start - (axis === 'x' ? dx : dy), limits))),
      () => writeKey(key, String(last)),
      axis === 'x' ? 'col-resize' : 'row-resize',
    );
  };
  return [size, startResize] as const;
}

interface SideDrawerProps<T> {
  item: T | null;
  widthKey: string;
  className: string;
  onClose: () => void;
  // The drawer's content for the item shown; `close` plays the closing state first.
  children: (shown: T, close: () => void) => ReactNode;
}

export function SideDrawer<T extends { id: string }>({ item, widthKey, className, onClose, children }: SideDrawerProps<T>) {
  const anchor = useRef<HTMLSpanElement>(null);
  // The item stays drawn while the drawer plays its closing state.
  const [shownItem, setShownItem] = useState<T | null>(item);
  const [closing, setClosing] = useState(false);
  const [width, startResize] = useDraggedSize(widthKey, DRAWER, 'x');
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!item) return;
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    setClosing(false);
    setShownItem(item);
  }, [item]);
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);
  const close = () => {
    setClosing(true);
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      setClosing(false);
      setShownItem(null);
      onClose();
    }, CLOSE_MS);
  };
  // Escape typed in the page closes it.
  useOverlay(item !== null, close, { scope: () => anchor.current?.closest('.plugin-view') ?? anchor.current?.parentElement ?? null });
  const visible = item ?? (closing ? shownItem : null);
  const place = useDrawerPlace(anchor, !!visible, width);
  return (
    <>
      <span ref={anchor} className="triage-anchor" aria-hidden />
      {visible && place && (
        <aside className={`${className}${closing ? ' closing' : ''}`} style={{ top: place.top, height: place.height, right: place.right, width }} aria-label="詳細">
          <div className="triage-drawer-handle" onPointerDown={startResize} aria-hidden />
          {children(visible, close)}
        </aside>
      )}
    </>
  );
}

interface DrawerChatProps {
  chat: Record<string, unknown>[];
  suggestions: Record<string, unknown>[];
  sending: boolean;
  heightKey: string;
  // What the chat is about, as its texts name it ("これ", "このメール").
  about: string;
  onAsk: (question: string) => void;
  onSuggestion: (q: string, a: string) => void;
}

// The chat at the foot of a drawer: suggested questions, the messages and a question field.
export function DrawerChat({ chat, suggestions, sending, heightKey, about, onAsk, onSuggestion }: DrawerChatProps) {
  const [question, setQuestion] = useState('');
  const [height, startResize] = useDraggedSize(heightKey, CHAT, 'y');
  const waiting = chat.length > 0 && chat[chat.length - 1].role === 'user';
  const expanded = sending || chat.length > 0;
  const shownSuggestions = suggestions.slice(0, 3);
  return (
    <div className={`triage-chat${expanded ? ' expanded' : ''}`} style={expanded ? { height } : undefined}>
      {expanded && <div className="triage-chat-handle" title="ドラッグで高さ変更" onPointerDown={startResize} />}
      {shownSuggestions.length > 0 ? (
        <div className="triage-suggestions">
          {shownSuggestions.map((s, i) => (
            <button key={i} type="button" className="triage-suggestion" title={str(s.q)} onClick={() => onSuggestion(str(s.q), str(s.a))}>
              {str(s.q)}
            </button>
          ))}
        </div>
      ) : (
        <div className="triage-chat-head">{`💬 ${about}について聞く`}</div>
      )}
      {expanded && (
        <div className="triage-chat-messages">
          {chat.map((m, i) => (
            <div key={i} className={`assistant-bubble role-${m.role === 'assistant' ? 'assistant' : 'user'}`}>
              <LinkedText text={str(m.text)} />
            </div>
          ))}
          {(sending || waiting) && (
            <div className="assistant-bubble role-pending">
              <span className="plugin-spinner" aria-hidden />
              {sending ? '送信中…' : '応答を待っています…'}
            </div>
          )}
        </div>
      )}
      <form
        className="triage-chat-form"
        onSubmit={(e) => {
          e.preventDefault();
          const text = question.trim();
          if (text === '') return;
          setQuestion('');
          onAsk(text);
        }}
      >
        <input className="input" value={question} placeholder={`${about}について質問…`} aria-label={`${about}について質問`} onChange={(e) => setQuestion(e.target.value)} />
        <Button size="sm" type="submit" variant="primary" disabled={question.trim() === ''}>
          送信
        </Button>
      </form>
    </div>
  );
}
