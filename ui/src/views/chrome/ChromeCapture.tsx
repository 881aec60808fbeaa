// A rail card's picture of the Chrome window that its session drives.

import { useStore } from 'zustand';
import type { SessionRecord } from '../../lib/sessionList';
import { sessionStore } from '../../stores/sessionStore';
import { useChromeCapture } from './chromeCapture';
import './chrome.css';

export default function ChromeCapture({ session }: { session: SessionRecord }) {
  const windowId = useStore(sessionStore, (s) => s.chromeWindowIds[session.id]);
  const { picture } = useChromeCapture(windowId);
  return picture ? (
    <img className="chrome-thumb" src={picture.dataUrl} alt="Chrome preview" draggable={false} />
  ) : (
    <div className="chrome-preview-waiting">Chrome を捕捉中…</div>
  );
}
