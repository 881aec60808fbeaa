// The "browser" plugin: the page draws the browser's bar and an empty stage, and the
// back end lays its native web view exactly over the stage, hides it under overlays and
// pictures it for the session's thumbnail.

import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { openUrl } from '../../bridge/commands/app';
import {
  browserBack,
  browserClose,
  browserForward,
  browserHide,
  browserNavigate,
  browserOpen,
  browserReload,
  browserSetBounds,
  browserShow,
  browserSnapshot,
} from '../../bridge/commands/browser';
import { readTextFile, writeTextFile } from '../../bridge/commands/workspace';
import { onEvent } from '../../bridge/events';
import { isMissingFileError } from '../../lib/instructionBlock';
import type { Bounds } from '../../bridge/types';
import { alertFailure } from '../alert/alert';
import { sessionStore } from '../../stores/sessionStore';
import {
  bookmarkLabel,
  bookmarksText,
  faviconUrl,
  isBookmarked,
  normalizeAddress,
  parseBookmarks,
  removeBookmark,
  SEARCH,
  toggleBookmark,
  type Bookmark,
} from './browserRules';
import './browser.css';

export const BOUNDS_POLL_MS = 500;
export const OPEN_SNAPSHOT_MS = 1500;
export const NAV_SNAPSHOT_MS = 1200;

export function stageBounds(el: HTMLElement | null): Bounds | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return null;
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

const ignore = () => {};

export default function BrowserView({ session }: { session: { id: string; cwd: string } }) {
  const [address, setAddress] = useState(SEARCH.home);
  const [field, setField] = useState(SEARCH.home);
  const [bookmarks, setBookmarks] = useState<Bookmark[]>([]);
  const current = useRef(SEARCH.home);
  const opened = useRef(false);
  // Navigation waits for the view that the open creates: a navigation that reached the
  // back end before the view existed would be dropped.
  const created = useRef<Promise<unknown>>(Promise.resolve());
  const snapTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const stage = useRef<HTMLDivElement>(null);
  const covered = useStore(sessionStore, (s) => s.overlayCount > 0 || s.overlayDetected);
  const bookmarksPath = `${session.cwd}/bookmarks.json`;

  const scheduleSnapshot = (ms = NAV_SNAPSHOT_MS) => {
    clearTimeout(snapTimer.current);
    snapTimer.current = setTimeout(() => {
      const bounds = stageBounds(stage.current);
      if (!opened.current || !bounds) return;
      browserSnapshot(bounds, window.devicePixelRatio || 1).then(
        (url) => sessionStore.getState().setBrowserCover(session.id, url),
        (error) => console.error('[browser] snapshot failed', error),
      );
    }, ms);
  };
  const snapshotRef = useRef(scheduleSnapshot);
  snapshotRef.current = scheduleSnapshot;

  // Open once the stage has a size; close when the view goes away.
  useEffect(() => {
    let frame = 0;
    const measure = () => {
      const bounds = stageBounds(stage.current);
      if (!bounds) {
        frame = requestAnimationFrame(measure);
        return;
      }
      opened.current = true;
      created.current = browserOpen(current.current, bounds).catch(ignore);
      snapshotRef.current(OPEN_SNAPSHOT_MS);
    };
    frame = requestAnimationFrame(measure);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(snapTimer.current);
      opened.current = false;
      browserClose().catch(ignore);
    };
  }, []);

  // Keep the native view on the stage.
  useEffect(() => {
    const place = () => {
      const bounds = stageBounds(stage.current);
      if (opened.current && bounds) browserSetBounds(bounds).catch(ignore);
    };
    const observer = new ResizeObserver(place);
    if (stage.current) observer.observe(stage.current);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    const timer = setInterval(place, BOUNDS_POLL_MS);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      clearInterval(timer);
    };
  }, []);

  // Hidden while anything covers the page.
  const wasCovered = useRef(false);
  useEffect(() => {
    if (covered === wasCovered.current) return;
    wasCovered.current = covered;
    if (!opened.current) return;
    if (covered) browserHide().catch(ignore);
    else {
      const bounds = stageBounds(stage.current);
      if (bounds) browserShow(bounds).catch(ignore);
    }
  }, [covered]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    onEvent('browser://nav', (payload) => {
      current.current = payload.url;
      setAddress(payload.url);
      setField(payload.url);
      snapshotRef.current(NAV_SNAPSHOT_MS);
    }).then(
      (stop) => (gone ? stop() : (unlisten = stop)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    let gone = false;
    readTextFile(bookmarksPath).then(
      (text) => !gone && setBookmarks(parseBookmarks(text)),
      () => !gone && setBookmarks([]),
    );
    return () => {
      gone = true;
    };
  }, [bookmarksPath]);

  const navigate = (text: string) => {
    const url = normalizeAddress(text);
    current.current = url;
    setAddress(url);
    setField(url);
    void created.current.then(() => browserNavigate(url)).catch(ignore);
  };
  // The file is read fresh before each change; one that exists but cannot be read or
  // parsed is left as it is and the change fails with the reason.
  const saveBookmarks = (change: (list: Bookmark[]) => Bookmark[]) => {
    readTextFile(bookmarksPath)
      .then(
        (text) => {
          JSON.parse(text);
          return parseBookmarks(text);
        },
        (error: unknown) => {
          if (isMissingFileError(error)) return [];
          throw error;
        },
      )
      .then(async (fresh) => {
        const list = change(fresh);
        await writeTextFile(bookmarksPath, bookmarksText(list));
        setBookmarks(list);
      })
      .catch((error) => alertFailure('ブックマークを保存できませんでした。', error));
  };
  const starred = isBookmarked(bookmarks, address);

  return (
    <div className="browser-view">
      <div className="browser-bar">
        <button type="button" className="browser-nav-btn" title="戻る" onClick={() => browserBack().catch(ignore)}>
          ‹
        </button>
        <button type="button" className="browser-nav-btn" title="進む" onClick={() => browserForward().catch(ignore)}>
          ›
        </button>
        <button type="button" className="browser-nav-btn" title="再読み込み" onClick={() => browserReload().catch(ignore)}>
          ⟳
        </button>
        <form
          className="browser-url-form"
          onSubmit={(e) => {
            e.preventDefault();
            navigate(field);
          }}
        >
          <input
            className="browser-url-input"
            value={field}
            placeholder="URL か検索語を入力"
            spellCheck={false}
            aria-label="URL"
            onChange={(e) => setField(e.target.value)}
            onFocus={(e) => e.currentTarget.select()}
          />
        </form>
        <button
          type="button"
          className={`browser-nav-btn browser-star${starred ? ' on' : ''}`}
          title={starred ? 'お気に入りから削除' : 'お気に入りに追加'}
          onClick={() => saveBookmarks((list) => toggleBookmark(list, address))}
        >
          {starred ? '★' : '☆'}
        </button>
        <button type="button" className="browser-nav-btn" title="外部ブラウザで開く" onClick={() => openUrl(current.current).catch(ignore)}>
          ↗
        </button>
      </div>
      {bookmarks.length > 0 && (
        <div className="browser-favs">
          {bookmarks.map((b, i) => (
            <span key={`${i}-${b.url}`} className="browser-fav">
              <button type="button" className="browser-fav-open" title={`${b.name}\n${b.url}`} onClick={() => navigate(b.url)}>
                <img className="browser-fav-icon" src={faviconUrl(b.url)} alt="" onError={(e) => (e.currentTarget.style.display = 'none')} />
                <span className="browser-fav-label">{bookmarkLabel(b)}</span>
              </button>
              <button
                type="button"
                className="browser-fav-del"
                title="削除"
                onClick={(e) => {
                  e.stopPropagation();
                  saveBookmarks((list) => removeBookmark(list, b.url));
                }}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div ref={stage} className="browser-stage" />
    </div>
  );
}
