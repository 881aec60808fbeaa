// Instant tooltips in place of the browser's delayed ones. The current element's title
// moves into a stash attribute while the box shows it, so the browser shows nothing of
// its own; the box reads key texts in the platform's labels.

import { useEffect, useState } from 'react';
import { keyLabel } from '../../lib/keyLabel';

const STASH = 'data-tip';
export const TOOLTIP_GAP = 6;
export const BELOW_UNDER = 64;

export interface TipPlace {
  left: number;
  top: number;
  below: boolean;
}

// Above the element's centre, or below it when the element is near the window's top.
export function tipPlace(rect: { left: number; width: number; top: number; bottom: number }): TipPlace {
  const below = rect.top < BELOW_UNDER;
  return { left: rect.left + rect.width / 2, top: below ? rect.bottom + TOOLTIP_GAP : rect.top - TOOLTIP_GAP, below };
}

interface Shown extends TipPlace {
  text: string;
}

function titled(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  return target.closest<HTMLElement>(`[title], [${STASH}]`);
}

export function Tooltips() {
  const [shown, setShown] = useState<Shown | null>(null);
  useEffect(() => {
    let current: HTMLElement | null = null;
    // A title set while the box shows (a toggle's new state) is the element's new text:
    // it replaces the stash and the box, and is what goes back when the box hides.
    const titles = new MutationObserver(() => {
      const el = current;
      const text = el?.getAttribute('title');
      if (!el || text == null) return;
      el.setAttribute(STASH, text);
      el.removeAttribute('title');
      setShown(text === '' ? null : { text: keyLabel(text), ...tipPlace(el.getBoundingClientRect()) });
    });
    const restore = () => {
      titles.disconnect();
      if (current?.hasAttribute(STASH)) {
        current.setAttribute('title', current.getAttribute(STASH)!);
        current.removeAttribute(STASH);
      }
      current = null;
      setShown(null);
    };
    const over = (e: PointerEvent) => {
      const el = titled(e.target);
      if (el === current) return;
      restore();
      if (!el) return;
      const text = el.getAttribute('title') ?? el.getAttribute(STASH) ?? '';
      current = el;
      el.setAttribute(STASH, text);
      el.removeAttribute('title');
      titles.observe(el, { attributes: true, attributeFilter: ['title'] });
      if (text === '') return;
      setShown({ text: keyLabel(text), ...tipPlace(el.getBoundingClientRect()) });
    };
    const out = (e: PointerEvent) => {
      if (e.relatedTarget === null) restore();
    };
    document.addEventListener('pointerover', over, true);
    document.addEventListener('pointerout', out, true);
    document.addEventListener('mousedown', restore, true);
    document.addEventListener('scroll', restore, true);
    window.addEventListener('blur', restore);
    return () => {
      restore();
      document.removeEventListener('pointerover', over, true);
      document.removeEventListener('pointerout', out, true);
      document.removeEventListener('mousedown', restore, true);
      document.removeEventListener('scroll', restore, true);
      window.removeEventListener('blur', restore);
    };
  }, []);
  if (!shown) return null;
  return (
    <div className={`tooltip${shown.below ? ' below' : ''}`} role="tooltip" style={{ left: shown.left, top: shown.top }}>
      {shown.text}
    </div>
  );
}
