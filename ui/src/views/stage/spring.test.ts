import { expect, it } from 'vitest';
import { stepSpring, type SpringState } from './spring';

it('the card spring settles on its target within a second, barely overshooting', () => {
  const state: SpringState = { at: { left: 0, top: 0, width: 100, height: 100 }, velocity: { left: 0, top: 0, width: 0, height: 0 } };
  const target = { left: 400, top: 0, width: 300, height: 100 };
  let t = 0;
  let peak = 0;
  while (!stepSpring(state, target, 1 / 120)) {
    t += 1 / 120;
    peak = Math.max(peak, state.at.left);
    if (t > 3) break;
  }
  expect(t).toBeLessThan(1);
  expect(peak).toBeLessThan(401);
  expect(state.at).toEqual(target);
});
