// The frame around a tab's body. With the keyboard in it (or a pointer press), the tab
// fills the window until the focus leaves, Escape is pressed or a view asks it to.

import { useEffect, useRef, useState, type ReactNode } from 'react';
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
  useEffect(() => {
    if (!focused) return;
    // Caught before every other handler, and kept from them; except in a field that
    // answers Escape itself (it cancels an edit there, which leaving would commit).
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || (e.target as Element | null)?.closest?.('[data-own-escape]')) return;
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
      onFocus={() => fullScreenOnFocus && setFocused(true)}
      onBlur={(e) => {
        if (!box.current?.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
      onPointerDown={(e) => {
        if (!(e.target as Element).closest('.tab-shell-exit')) setFocused(true);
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
