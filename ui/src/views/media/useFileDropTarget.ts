// Files dropped on one element of the page: the shell reports drags for the whole
// window, with a position, and this keeps those that land on the element.

import { useEffect, useRef, useState, type RefObject } from 'react';
import { currentWindow, type DragDropEvent } from '../../bridge/shell';
import { isDesktopShell } from '../../bridge/fallbacks';
import { dropGate, dropInside } from './mediaRules';

export function useFileDropTarget(element: RefObject<HTMLElement | null>, onDrop: (paths: string[]) => void): boolean {
  const [hover, setHover] = useState(false);
  const callback = useRef(onDrop);
  callback.current = onDrop;
  useEffect(() => {
    if (!isDesktopShell) return;
    let gone = false;
    const gate = dropGate();
    const inside = (e: DragDropEvent) => {
      const el = element.current;
      return !!el && dropInside(el.getBoundingClientRect(), e.position, window.devicePixelRatio || 1);
    };
    const handle = (e: DragDropEvent) => {
      if (gone) return;
      if (e.type === 'enter' || e.type === 'over') setHover(inside(e));
      else if (e.type === 'leave') setHover(false);
      else if (e.type === 'drop') {
        setHover(false);
        if (inside(e) && gate()) callback.current(e.paths);
      }
    };
    let unlisten: (() => void) | null = null;
    currentWindow.onDragDropEvent(handle).then(
      (stop) => (gone ? stop() : (unlisten = stop)),
      (error) => console.error('[drop] window listen failed', error),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [element]);
  return hover;
}
