// A small spring for card movement: the card's rectangle follows its target with the
// stiffness, damping and mass the layout asks for, written straight to the element's
// style so that a moving card costs no rendering of the view.

import { useLayoutEffect, useRef } from 'react';
import type { Rect } from '../../lib/stage';

export const CARD_SPRING = { stiffness: 220, damping: 28, mass: 0.9 };
const KEYS = ['left', 'top', 'width', 'height'] as const;

export interface SpringState {
  at: Rect;
  velocity: Rect;
}

// One step of a damped spring toward `target`; answers whether it has come to rest.
export function stepSpring(state: SpringState, target: Rect, dtSeconds: number): boolean {
  const { stiffness, damping, mass } = CARD_SPRING;
  let resting = true;
  for (const key of KEYS) {
    const force = -stiffness * (state.at[key] - target[key]) - damping * state.velocity[key];
    state.velocity[key] += (force / mass) * dtSeconds;
    state.at[key] += state.velocity[key] * dtSeconds;
    if (Math.abs(state.at[key] - target[key]) > 0.5 || Math.abs(state.velocity[key]) > 0.5) resting = false;
  }
  if (resting) {
    state.at = { ...target };
    state.velocity = { left: 0, top: 0, width: 0, height: 0 };
  }
  return resting;
}

function place(el: HTMLElement, r: Rect): void {
  el.style.left = `${r.left}px`;
  el.style.top = `${r.top}px`;
  el.style.width = `${r.width}px`;
  el.style.height = `${r.height}px`;
}

export function useSpringRect(rect: Rect, animate: boolean) {
  const ref = useRef<HTMLDivElement>(null);
  const state = useRef<SpringState | null>(null);
  const frame = useRef<number | null>(null);
  const { left, top, width, height } = rect;
  useLayoutEffect(() => {
    const target = { left, top, width, height };
    const el = ref.current;
    if (!el) return;
    if (state.current === null || !animate) {
      state.current = { at: { ...target }, velocity: { left: 0, top: 0, width: 0, height: 0 } };
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      place(el, target);
      return;
    }
    const s = state.current;
    let last = performance.now();
    const tick = (now: number) => {
      // Small steps keep the integration stable when a frame comes late.
      let dt = Math.min(0.05, Math.max(0, (now - last) / 1000));
      last = now;
      let resting = false;
      while (dt > 0 && !resting) {
        const step = Math.min(dt, 1 / 120);
        resting = stepSpring(s, target, step);
        dt -= step;
      }
      place(el, s.at);
      frame.current = resting ? null : requestAnimationFrame(tick);
    };
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(tick);
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [left, top, width, height, animate]);
  return ref;
}
