// The top bar's tool buttons in one row; those that do not fit go into a menu behind a
// "more" button. Widths are remembered by position, so a button folded away comes back
// as soon as its measured width fits again.

import { Children, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { IconButton } from '../common/Button';
import { useOverlay } from '../common/Modal';

const ITEM_GAP = 6;
const SIBLING_GAP = 10;
const UNMEASURED = 36;
const MORE_WIDTH = 34;

// How many items fit in `room`, given their widths (undefined: never measured).
export function visibleCount(widths: Array<number | undefined>, count: number, room: number): number {
  const width = (i: number) => widths[i] ?? UNMEASURED;
  let sum = 0;
  let n = 0;
  while (n < count && sum + width(n) <= room) sum += width(n++);
  if (n < count) {
    while (n > 0 && sum + MORE_WIDTH > room) sum -= width(--n);
  }
  return n;
}

export function OverflowBar({ children }: { children: ReactNode }) {
  const items = Children.toArray(children);
  const count = items.length;
  const bar = useRef<HTMLSpanElement>(null);
  const widths = useRef<Array<number | undefined>>([]);
  const [shown, setShown] = useState(count);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLSpanElement>(null);
  // Escape closes the menu; the keyboard in it goes back to the button that opened it.
  useOverlay(menuOpen, () => {
    if (menu.current?.contains(document.activeElement)) bar.current?.querySelector<HTMLElement>('.ob-more')?.focus();
    setMenuOpen(false);
  });

  const measure = useCallback(() => {
    const el = bar.current;
    const parent = el?.parentElement;
    if (!el || !parent) return;
    el.querySelectorAll<HTMLElement>(':scope > .ob-item').forEach((item, i) => {
      widths.current[i] = item.getBoundingClientRect().width + ITEM_GAP;
    });
    const style = getComputedStyle(parent);
    let room = parent.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
    for (const child of Array.from(parent.children)) {
      if (child !== el) room -= child.getBoundingClientRect().width + SIBLING_GAP;
    }
    if (room <= 0) return;
    setShown(visibleCount(widths.current, count, room));
  }, [count]);

  useLayoutEffect(measure, [measure]);
  useEffect(() => {
    const el = bar.current;
    if (!el?.parentElement || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(el);
    observer.observe(el.parentElement);
    for (const child of Array.from(el.parentElement.children)) if (child !== el) observer.observe(child);
    return () => observer.disconnect();
  }, [measure]);

  useEffect(() => {
    if (!menuOpen) return;
    const close = (e: MouseEvent) => {
      const target = e.target as Element;
      if (target.closest('.ob-menu, .ob-more')) return;
      setMenuOpen(false);
    };
    window.addEventListener('mousedown', close, true);
    return () => window.removeEventListener('mousedown', close, true);
  }, [menuOpen]);

  const hidden = items.slice(shown);
  useEffect(() => {
    if (hidden.length === 0) setMenuOpen(false);
  }, [hidden.length]);
  return (
    <span ref={bar} className="tool-group overflow-bar">
      {items.slice(0, shown).map((item, i) => (
        <span key={i} className="ob-item">
          {item}
        </span>
      ))}
      {hidden.length > 0 && (
        <span className="ob-more-wrap">
          <IconButton
            className="ob-more"
            icon="more"
            label="その他のボタン"
            title={`あと ${hidden.length} 個 (入り切らないぶん)`}
            active={menuOpen}
            onClick={() => setMenuOpen(!menuOpen)}
          />
          {/* Kept mounted while closed: a tool opened from the menu owns its dialog and
              lives until that dialog is closed. */}
          <span ref={menu} className="ob-menu" role="menu" hidden={!menuOpen}>
            {hidden.map((item, i) => (
              <span key={shown + i} className="ob-menu-item">
                {item}
              </span>
            ))}
          </span>
        </span>
      )}
    </span>
  );
}
