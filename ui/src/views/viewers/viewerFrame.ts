// The frame that the collapsible viewers share: their remembered floating position,
// moved by the header and sized by the corner handle, written when a drag ends.

import { useRef, useState } from 'react';
import { readKey, writeKey } from '../../lib/storage';

export interface ViewerBounds {
  right: number;
  top: number;
  width: number;
  height: number;
}

export const STRIP_PX = 34;

// A stored position: a missing or non-numeric member takes its default, and the size
// is raised to the minimum.
export function parseViewerBounds(text: string | null, defaults: ViewerBounds, min: { width: number; height: number }): ViewerBounds {
  let stored: Record<string, unknown> = {};
  try {
    const parsed = text === null ? null : JSON.parse(text);
    if (typeof parsed === 'object' && parsed !== null) stored = parsed;
  } catch {
    // unreadable: the defaults
  }
  const num = (k: keyof ViewerBounds) => (typeof stored[k] === 'number' && Number.isFinite(stored[k]) ? (stored[k] as number) : defaults[k]);
  return { right: num('right'), top: num('top'), width: Math.max(min.width, num('width')), height: Math.max(min.height, num('height')) };
}

export const movedBounds = (start: ViewerBounds, dx: number, dy: number): ViewerBounds => ({
  ...start,
  right: Math.max(0, start.right - dx),
  top: Math.max(0, start.top + dy),
});

export const resizedBounds = (start: ViewerBounds, dx: number, dy: number, min: { width: number; height: number }): ViewerBounds => ({
  ...start,
  width: Math.max(min.width, start.width - dx),
  height: Math.max(min.height, start.height + dy),
});

type Drag = (e: React.MouseEvent) => void;

// The floating position under `key`, and the two drags that change it.
export function useFloatingBounds(key: string, defaults: ViewerBounds, min: { width: number; height: number }): [ViewerBounds, Drag, Drag] {
  const [bounds, setBounds] = useState(() => parseViewerBounds(readKey(key), defaults, min));
  const latest = useRef(bounds);
  latest.current = bounds;
  const drag =
    (cursor: string, next: (start: ViewerBounds, dx: number, dy: number) => ViewerBounds): Drag =>
    (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const start = latest.current;
      const x0 = e.clientX;
      const y0 = e.clientY;
      document.body.classList.add('resizing');
      document.body.style.cursor = cursor;
      const move = (ev: MouseEvent) => setBounds(next(start, ev.clientX - x0, ev.clientY - y0));
      const up = (ev: MouseEvent) => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        document.body.classList.remove('resizing');
        document.body.style.cursor = '';
        const done = next(start, ev.clientX - x0, ev.clientY - y0);
        setBounds(done);
        writeKey(key, JSON.stringify(done));
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    };
  return [bounds, drag('grabbing', movedBounds), drag('nesw-resize', (s, dx, dy) => resizedBounds(s, dx, dy, min))];
}
