// The office's stage: its measured size, and the map panned by a drag of the
// background or the wheel, zoomed by the wheel with Ctrl held.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { zoomAt, type View } from './officeLayout';

export function useOfficeStage(stageRef: RefObject<HTMLDivElement>, setView: Dispatch<SetStateAction<View>>) {
  const [stage, setStage] = useState<{ w: number; h: number }>({ w: 900, h: 600 });
  const [measured, setMeasured] = useState(false);
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => {
      setStage({ w: el.clientWidth, h: el.clientHeight });
      setMeasured(el.clientWidth > 0 && el.clientHeight > 0);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [stageRef]);

  // Panning the background, once per frame.
  const pending = useRef<{ dx: number; dy: number } | null>(null);
  const frame = useRef(0);
  const panBy = useCallback(
    (dx: number, dy: number) => {
      const p = pending.current ?? { dx: 0, dy: 0 };
      pending.current = { dx: p.dx + dx, dy: p.dy + dy };
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        const d = pending.current;
        pending.current = null;
        if (d) setView((v) => ({ ...v, tx: v.tx + d.dx, ty: v.ty + d.dy }));
      });
    },
    [setView],
  );
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const [panning, setPanning] = useState(false);
  const onStageDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('.vo-card, .vo-absent, button, .vo-focus')) return;
    let last = { x: e.clientX, y: e.clientY };
    setPanning(true);
    const move = (ev: PointerEvent) => {
      panBy(ev.clientX - last.x, ev.clientY - last.y);
      last = { x: ev.clientX, y: ev.clientY };
    };
    const up = () => {
      setPanning(false);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if ((e.target as Element).closest('.vo-focus')) return;
      e.preventDefault();
      const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? el.clientHeight : 1;
      const dx = e.deltaX * unit;
      const dy = e.deltaY * unit;
      if (e.ctrlKey || e.metaKey) {
        const box = el.getBoundingClientRect();
        const d = Math.max(-120, Math.min(120, dy));
        setView((v) => zoomAt(v, Math.exp(-0.0022 * d), e.clientX - box.left - box.width / 2, e.clientY - box.top - box.height / 2));
      } else if (e.shiftKey) panBy(-(dy || dx), 0);
      else panBy(-dx, -dy);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [stageRef, setView, panBy]);

  return { stage, measured, panning, onStageDown };
}
