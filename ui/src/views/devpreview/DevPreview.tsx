// A web page beside the session: the back end's one native preview view, placed over
// the dock body below a toolbar of ours, or alone over the whole dock for a canvas.
// The view steps aside while any overlay is open. Its element picker sends a click's
// element here, and the user's request about it is typed into the session's agent.

import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { devviewHide, devviewNavigate, devviewOpen, devviewReload, devviewSetBounds, devviewSetPicker } from '../../bridge/commands/browser';
import { sessionWrite } from '../../bridge/commands/sessions';
import { onEvent } from '../../bridge/events';
import type { Bounds } from '../../bridge/types';
import { agentDisplayName } from '../../lib/launchArgs';
import type { DockRect } from '../../lib/paneDock';
import { sessionStore } from '../../stores/sessionStore';
import { Button, IconButton } from '../common/Button';
import { Modal } from '../common/Modal';
import { pickedElement, pickRequestText, pickSummary, previewBounds, sameBounds, TOOLBAR_PX, typedAddress, type PickedElement } from './picks';
import './devpreview.css';

// Failures of the preview's commands are not shown: the frame keeps its state.
const quiet = (what: string) => (error: unknown) => console.warn(`[devview] ${what} failed`, error);

function useWindowWidth(onResize: () => void): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  const latest = useRef(onResize);
  latest.current = onResize;
  useEffect(() => {
    const resized = () => {
      setWidth(window.innerWidth);
      latest.current();
    };
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  return width;
}

interface Pick {
  element: PickedElement;
  at: number;
  seq: number;
}

let pickSeq = 0;

export default function DevPreview({ sessionId, slotRect }: { sessionId: string; slotRect: DockRect | null }) {
  const preview = useStore(sessionStore, (s) => s.devPreviews[sessionId]);
  const hidden = useStore(sessionStore, (s) => s.overlayCount > 0);
  const railOpen = useStore(sessionStore, (s) => s.railOpen);
  const railWidth = useStore(sessionStore, (s) => s.railWidth);
  const drawerOpen = useStore(sessionStore, (s) => s.drawerMode !== null);
  const drawerWidth = useStore(sessionStore, (s) => s.drawerWidth);
  const [picker, setPicker] = useState(false);
  const [picks, setPicks] = useState<Pick[]>([]);
  const [address, setAddress] = useState(preview?.url ?? '');

  // What the native view was last told: shown or not, which address, where.
  const native = useRef<{ shown: boolean; url: string | null; bounds: Bounds | null }>({ shown: false, url: null, bounds: null });
  const windowWidth = useWindowWidth(() => {
    const n = native.current;
    if (n.shown && n.bounds) devviewSetBounds(n.bounds).catch(quiet('set_bounds'));
  });

  const url = preview?.url ?? null;
  const canvas = !!preview?.canvasTitle;
  const frame = slotRect && preview ? previewBounds(slotRect, canvas, { windowWidth, railOpen, railWidth, drawerOpen, drawerWidth }) : null;
  const bounds = hidden ? null : frame;

  const { x = 0, y = 0, w = 0, h = 0 } = bounds ?? {};
  const placed = bounds !== null;
  useEffect(() => {
    const n = native.current;
    if (!placed || url === null) {
      if (n.shown) {
        devviewHide().catch(quiet('hide'));
        // Shown again, the view loads its page afresh, whose picker starts off.
        setPicker(false);
      }
      n.shown = false;
      return;
    }
    const next = { x, y, w, h };
    if (!n.shown || n.url !== url) {
      devviewOpen(url, next).catch(quiet('open'));
      Object.assign(n, { shown: true, url, bounds: next });
    } else if (!sameBounds(n.bounds, next)) {
      devviewSetBounds(next).catch(quiet('set_bounds'));
      n.bounds = next;
    }
  }, [placed, url, x, y, w, h]);
  useEffect(
    () => () => {
      if (native.current.shown) devviewHide().catch(quiet('hide'));
      native.current.shown = false;
    },
    [],
  );

  useEffect(() => {
    devviewSetPicker(picker).catch(quiet('set_picker'));
  }, [picker]);

  useEffect(() => {
    const off = onEvent('devview://picked', (payload) => {
      setPicks((q) => [...q, { element: pickedElement(payload), at: Date.now(), seq: ++pickSeq }]);
      setPicker(false);
    });
    return () => {
      off.then((f) => f(), () => {});
    };
  }, []);

  useEffect(() => setAddress(url ?? ''), [url]);

  if (!preview) return null;
  const navigate = () => {
    const next = typedAddress(address);
    if (next === null) return;
    // Loaded here; the changed address must not open the view a second time.
    native.current.url = next;
    sessionStore.getState().setDevPreviewUrl(sessionId, next);
    devviewNavigate(next).catch(quiet('navigate'));
  };
  const finishPick = () => setPicks((q) => q.slice(1));

  return (
    <>
      {!canvas && (
        <div className="dev-preview-frame layout-fullscreen" style={{ width: frame ? frame.w : undefined, height: TOOLBAR_PX }}>
          <div className="dev-preview-urlbar">
            <IconButton icon="resume" size="sm" title="再読込" onClick={() => devviewReload().catch(quiet('reload'))} />
            <Button
              variant="ghost"
              size="sm"
              className={`dev-preview-picker${picker ? ' active' : ''}`}
              title={picker ? '要素ピッカー OFF' : '要素ピッカー ON'}
              aria-pressed={picker}
              onClick={() => setPicker((on) => !on)}
            >
              🎯
            </Button>
            <input
              className="dev-preview-url-input"
              value={address}
              placeholder="http://localhost:3000"
              spellCheck={false}
              onChange={(e) => setAddress(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) navigate();
              }}
            />
            <IconButton icon="close" size="sm" title="閉じる" onClick={() => sessionStore.getState().setDevPreview(sessionId, null)} />
          </div>
        </div>
      )}
      {picks.length > 0 && <PickDialog key={picks[0].seq} sessionId={sessionId} pick={picks[0].element} onDone={finishPick} />}
    </>
  );
}

function PickDialog({ sessionId, pick, onDone }: { sessionId: string; pick: PickedElement; onDone: () => void }) {
  const [request, setRequest] = useState('');
  const agent = useStore(sessionStore, (s) => s.sessions.find((r) => r.id === sessionId)?.agentKind ?? 'claude');
  const heading = `選択した要素を ${agentDisplayName(agent)} に依頼`;
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => field.current?.focus(), []);
  const send = () => {
    // The dialog stays open with its text when the write fails.
    sessionWrite(sessionId, pickRequestText(pick, request)).then(onDone, (error) => console.warn('[devview] request failed', error));
  };
  return (
    <Modal
      open
      onClose={onDone}
      label={heading}
      title={heading}
      overlayClassName="dev-picker-overlay"
      className="dev-picker-dialog"
      footer={
        <>
          <Button onClick={onDone}>キャンセル</Button>
          <Button variant="primary" className="dev-picker-send" onClick={send}>
            送信 (Enter)
          </Button>
        </>
      }
    >
      <pre className="dev-picker-element">{pickSummary(pick)}</pre>
      <textarea
        ref={field}
        className="dev-picker-textarea"
        rows={3}
        value={request}
        placeholder="この要素について依頼したいことを書いて Enter (Shift+Enter で改行)"
        onChange={(e) => setRequest(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
          if (e.ctrlKey || e.metaKey || !e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
      />
    </Modal>
  );
}
