// The frame around a tab's body. With the keyboard in it (or a pointer press), the tab
// fills the window until the focus leaves, Escape is pressed or a view asks it to.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { typedIntoField, whenUnclaimed } from '../common/overlayStack';
import { useWindowEvent } from './hooks';

export function TabShell({ children, fullScreenOnFocus = true }: { children: ReactNode; fullScreenOnFocus?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState(false);
  const leave = () => {
    setFocused(false);
    const active = document.activeElement as HTMLElement | null;
    if (active && box.current?.contains(active)) active.blur();
  };
  useWindowEvent('korvane:tab-defocus', leave);
  // A press puts the tab full screen only once it has ended: the layout would move under
  // the pointer, and the release, landing elsewhere, would make no click of the press.
  const pressing = useRef(false);
  const fullScreenAfterPress = () => {
    if (pressing.current) return;
    pressing.current = true;
    const release = () => {
      window.removeEventListener('pointerup', release, true);
      window.removeEventListener('pointercancel', release, true);
      // After the click that the release makes.
      setTimeout(() => {
        pressing.current = false;
        setFocused(true);
      }, 0);
    };
    window.addEventListener('pointerup', release, true);
    window.addEventListener('pointercancel', release, true);
  };
  useEffect(() => {
    if (!focused) return;
    // Caught before every other handler, and kept from them; but Escape typed into a
    // field is the field's first (to cancel an edit), and leaves only when unclaimed.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (typedIntoField(e)) return whenUnclaimed(e, leave);
      e.preventDefault();
      e.stopImmediatePropagation();
      leave();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [focused]);
  return (
    <div
      ref={box}
      className={`tab-shell${focused ? ' tab-shell-focused' : ''}`}
      onFocus={() => fullScreenOnFocus && !pressing.current && setFocused(true)}
      onBlur={(e) => {
        if (!box.current?.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
      onPointerDown={(e) => {
        if (!(e.target as Element).closest('.tab-shell-exit')) fullScreenAfterPress();
      }}
    >
      {focused && (
        <div className="tab-shell-head">
          <button type="button" className="btn btn-ghost btn-sm tab-shell-exit" title="全画面を終了 (Esc)" onClick={leave}>
            ✕ 全画面を終了
          </button>
        </div>
      )}
      <div className="tab-shell-body">{children}</div>
    </div>
  );
}
