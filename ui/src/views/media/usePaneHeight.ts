// A plugin tab fills its pane: from its own top to 20 px above the bottom of the area
// that holds it (the window's without one), at least 240 px; measured at once, after
// 200 and 600 ms, on every resize of the window and whenever that area changes size (a
// tab put full screen grows it). The area is scrolled to its top when the tab appears.

import { useEffect, useState, type RefObject } from 'react';

export function usePaneHeight(element: RefObject<HTMLElement | null>): number | undefined {
  const [height, setHeight] = useState<number>();
  useEffect(() => {
    const el = element.current;
    const pane = el?.parentElement?.closest<HTMLElement>('.tab-shell-body, .plugin-tab-body') ?? null;
    if (pane) pane.scrollTop = 0;
    const measure = () => {
      const node = element.current;
      if (!node) return;
      const bottom = pane ? pane.getBoundingClientRect().bottom : window.innerHeight;
      setHeight(Math.max(240, Math.floor(bottom - node.getBoundingClientRect().top - 20)));
    };
    measure();
    const timers = [setTimeout(measure, 200), setTimeout(measure, 600)];
    window.addEventListener('resize', measure);
    const observer = pane && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (pane) observer?.observe(pane);
    return () => {
      timers.forEach(clearTimeout);
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [element]);
  return height;
}
