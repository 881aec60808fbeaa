import { describe, expect, it } from 'vitest';
import { visibleCount } from './OverflowBar';

describe('the overflow bar', () => {
  // Five buttons of 40 px (34 + the 6 px gap); the more button takes 34 px.
  const widths = [40, 40, 40, 40, 40];
  it.each([
    [200, 5],
    [199, 4],
    [160, 3],
    [154, 3],
    [153, 2],
    [40, 0],
  ])('in %i px shows %i buttons', (room, shown) => expect(visibleCount(widths, 5, room)).toBe(shown));

  it('counts buttons never measured as 36 px', () => {
    expect(visibleCount([40], 3, 40 + 36 + 36)).toBe(3);
    expect(visibleCount([40], 3, 40 + 36 + 35)).toBe(2);
  });
});
