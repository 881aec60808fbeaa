// The panel that slides in from the window's right edge. The element stays in the page
// while closed (without the class "open", hidden from assistive technology); while open
// its left edge is a handle that sets its width, and it counts as an overlay: it holds
// the keyboard, and native child views step aside.

import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { IconButton } from './Button';
import { useOverlay } from './Modal';

interface DrawerProps {
  open: boolean;
  onClose: () => void;
  label: string;
  title: ReactNode;
  closeTitle?: string;
  width: number;
  onResize: (width: number) => void;
  className?: string;
  children: ReactNode;
}

export function Drawer({ open, onClose, label, title, closeTitle = '閉じる', width, onResize, className, children }: DrawerProps) {
  const box = useRef<HTMLElement>(null);
  useOverlay(open, onClose, { box });
  const [dragging, setDragging] = useState(false);
  // The drawer hangs below the top bar, whose buttons open and switch it.
  const [top, setTop] = useState(0);
  useLayoutEffect(() => {
    if (!open) return;
    const bar = document.querySelector('.topbar');
    const place = () => setTop(bar ? Math.max(0, bar.getBoundingClientRect().bottom) : 0);
    place();
    if (!bar || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(place);
    observer.observe(bar);
    return () => observer.disconnect();
  }, [open]);
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    setDragging(true);
    document.body.classList.add('resizing');
    document.body.style.cursor = 'col-resize';
    const move = (ev: PointerEvent) => onResize(window.innerWidth - ev.clientX);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      document.body.classList.remove('resizing');
      document.body.style.cursor = '';
      setDragging(false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const classes = ['drawer', open && 'open', dragging && 'dragging', className].filter(Boolean).join(' ');
  return (
    <aside
      ref={box}
      className={classes}
      tabIndex={open ? -1 : undefined}
      role={open ? 'dialog' : undefined}
      aria-label={open ? label : undefined}
      aria-hidden={!open}
      style={{ '--drawer-width': `${width}px`, top } as React.CSSProperties}
    >
      {open && (
        <>
          <div className="drawer-resize" title="ドラッグして幅を変更" onPointerDown={onPointerDown} />
          <div className="drawer-head">
            <div className="drawer-title">{title}</div>
            <IconButton icon="close" title={closeTitle} size="sm" onClick={onClose} />
          </div>
          <div className="drawer-body">{children}</div>
        </>
      )}
    </aside>
  );
}
