// Pressing a desk: a click opens its focus view, a drag moves it with its team and
// keeps the seats where they were dropped.

import { useCallback, useEffect, useRef, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import type { SessionRecord } from '../../lib/sessionList';
import { DRAG_PX, parentOf, writeOffsets, type Offsets } from './officeModel';

interface CardDrag {
  shown: SessionRecord[];
  all: SessionRecord[];
  teamOf: Record<string, string>;
  shownIds: Set<string>;
  scale: number;
  offsetsRef: MutableRefObject<Offsets>;
  setOffsets: Dispatch<SetStateAction<Offsets>>;
  openFocus: (id: string) => void;
}

export function useCardDrag({ shown, all, teamOf, shownIds, scale, offsetsRef, setOffsets, openFocus }: CardDrag) {
  const drag = useRef<{ cancel: () => void } | null>(null);
  const onCardPress = useCallback(
    (e: React.PointerEvent, id: string) => {
      if (e.button !== 0 || (e.target as Element).closest('button')) return;
      e.stopPropagation();
      const target = e.currentTarget as HTMLElement;
      target.setPointerCapture?.(e.pointerId);
      const start = { x: e.clientX, y: e.clientY };
      const team = [id];
      for (let i = 0; i < team.length; i++) for (const s of shown) if (parentOf(s.id, teamOf, shownIds) === team[i] && !team.includes(s.id)) team.push(s.id);
      const base = offsetsRef.current;
      let moving = false;
      let latest = base;
      let raf = 0;
      const move = (ev: PointerEvent) => {
        const dx = ev.clientX - start.x;
        const dy = ev.clientY - start.y;
        if (!moving && Math.hypot(dx, dy) < DRAG_PX) return;
        moving = true;
        const next = { ...base };
        for (const t of team) {
          const o = base[t] ?? { dx: 0, dy: 0 };
          next[t] = { dx: o.dx + dx / scale, dy: o.dy + dy / scale };
        }
        latest = next;
        if (!raf)
          raf = requestAnimationFrame(() => {
            raf = 0;
            setOffsets(latest);
          });
      };
      const finish = (save: boolean) => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        cancelAnimationFrame(raf);
        drag.current = null;
        if (!save) {
          setOffsets(base);
          return;
        }
        if (moving) {
          setOffsets(latest);
          writeOffsets(latest, new Set(all.map((s) => s.id)));
        } else openFocus(id);
      };
      const up = () => finish(true);
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      drag.current = { cancel: () => finish(false) };
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shown, teamOf, shownIds, scale, all],
  );
  useEffect(() => () => drag.current?.cancel(), []);
  return onCardPress;
}
