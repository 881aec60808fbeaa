// The Chrome window that the session's agent drives, as a live picture with its tabs;
// a tab chip brings that tab forward in Chrome itself.

import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { activateChromeTab, focusChrome, listChromeWindows } from '../../bridge/commands/browser';
import type { ChromeTab, ChromeWindow } from '../../bridge/types';
import { sessionStore } from '../../stores/sessionStore';
import { alertFailure } from '../alert/alert';
import { IconButton } from '../common/Button';
import { elementInSight, every } from '../common/poll';
import { useChromeCapture } from './chromeCapture';
import './chrome.css';

export const WINDOW_LIST_MS = 4_000;

export const tabText = (t: ChromeTab) => t.title || t.url || `tab ${t.index}`;

export const shownWindow = (windows: ChromeWindow[], id: number | undefined) => windows.find((w) => w.id === id) ?? windows[0];

const toFront = () => focusChrome(null).catch((error) => alertFailure('Chrome を前面に出せませんでした', error));

export default function ChromePreview({ sessionId }: { sessionId: string }) {
  const windowId = useStore(sessionStore, (s) => s.chromeWindowIds[sessionId]);
  const { picture, error } = useChromeCapture(windowId);
  const [windows, setWindows] = useState<ChromeWindow[]>([]);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let gone = false;
    const list = () =>
      listChromeWindows().then(
        (all) => !gone && setWindows(all),
        () => {},
      );
    const stop = every(WINDOW_LIST_MS, () => void list(), { now: true, inSight: () => elementInSight(box.current) });
    return () => {
      gone = true;
      stop();
    };
  }, []);
  const win = shownWindow(windows, windowId);
  return (
    <div ref={box} className="chrome-preview">
      <div className="chrome-preview-header" title="ダブルクリックで Chrome を前面に" onDoubleClick={() => void toFront()}>
        <span className="chrome-preview-title">Chrome (CIC)</span>
        <IconButton className="pane-btn" icon="external" size="sm" title="Chrome に切替" onClick={() => void toFront()} />
        <IconButton className="pane-btn" icon="close" size="sm" title="閉じる" onClick={() => sessionStore.getState().closeCicPreview(sessionId)} />
      </div>
      {win && win.tabs.length > 0 && (
        <div className="chrome-preview-tabs">
          {win.tabs.map((t) => (
            <button
              key={`${t.index}:${t.url}`}
              type="button"
              className={`chrome-tab-chip${t.active ? ' active' : ''}`}
              title={`${t.title}\n${t.url}`}
              onClick={() => activateChromeTab(win.title, t.index).catch((e) => alertFailure('タブを切り替えられませんでした', e))}
            >
              {tabText(t)}
            </button>
          ))}
        </div>
      )}
      <div className="chrome-preview-body">
        {picture ? (
          <img src={picture.dataUrl} alt="Chrome preview" draggable={false} />
        ) : error !== null ? (
          <div className="chrome-preview-error">{error}</div>
        ) : (
          <div className="chrome-preview-waiting">Chrome を捕捉中…</div>
        )}
      </div>
    </div>
  );
}
