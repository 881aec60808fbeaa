import { describe, expect, it } from 'vitest';
import type { CanvasMeta } from '../../bridge/types';
import { canvasTime, deletionSummary, filterCanvases, marqueeSelection, overlaps, rectOf } from './canvasRules';

const canvas = (id: string, title: string, session_label: string | null = null): CanvasMeta => ({
  id,
  title,
  file: `/c/${id}.html`,
  source_path: '',
  created_at: '',
  updated_at: '',
  session_label,
});

describe('canvas list rules', () => {
  const list = [canvas('a', 'Market Report', 'shop'), canvas('b', '競合調査'), canvas('c', 'Notes', 'Market')];
  it.each([
    ['', ['a', 'b', 'c']],
    ['  market ', ['a', 'c']],
    ['競合', ['b']],
    ['zzz', []],
  ])('%j shows %j', (q, ids) => expect(filterCanvases(list, q).map((c) => c.id)).toEqual(ids));

  it.each([
    ['2026-07-17T09:05:00', '今日 09:05'],
    ['2026-03-02T23:59:00', '3/2 23:59'],
    ['not a date', ''],
  ])('time of %j', (text, shown) => expect(canvasTime(text, new Date('2026-07-17T18:00:00'))).toBe(shown));

  it('a marquee selects what it overlaps strictly, adding to or replacing the selection', () => {
    const cards = [
      { id: 'a', box: { left: 0, top: 0, right: 100, bottom: 100 } },
      { id: 'b', box: { left: 110, top: 0, right: 210, bottom: 100 } },
    ];
    const touching = rectOf({ x: 100, y: 50 }, { x: 105, y: 60 });
    expect(overlaps(touching, cards[0].box)).toBe(false);
    expect(marqueeSelection(['z'], false, rectOf({ x: 150, y: 150 }, { x: 50, y: 50 }), cards)).toEqual(['a', 'b']);
    expect(marqueeSelection(['z', 'b'], true, rectOf({ x: 90, y: 10 }, { x: 95, y: 20 }), cards)).toEqual(['z', 'b', 'a']);
    expect(marqueeSelection(['z'], false, touching, cards)).toEqual([]);
  });

  it('the confirmation names six titles in list order and counts the rest', () => {
    const seven = Array.from({ length: 7 }, (_, i) => canvas(`k${i}`, `T${i}`));
    const { titles, more } = deletionSummary(seven, ['k6', 'k0', 'k1', 'k2', 'k3', 'k4', 'k5']);
    expect(titles).toEqual(['T0', 'T1', 'T2', 'T3', 'T4', 'T5']);
    expect(more).toBe(1);
  });
});
