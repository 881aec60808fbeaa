import { describe, expect, it } from 'vitest';
import { absentSeats, CARD_HH, CARD_HW, departmentLabels, layoutOffice, masterOf, OFFSETS_KEY, officeState, readOffsets, shownSessions, writeOffsets } from './officeLayout';

const s = (id: string, cwd: string, parentId: string | null = null) => ({ id, cwd, parentId });
const seat = (layout: ReturnType<typeof layoutOffice>, id: string) => layout.seats.find((x) => x.id === id)!;
const overlap = (a: { x: number; y: number }, b: { x: number; y: number }) =>
  Math.abs(a.x - b.x) < 2 * CARD_HW && Math.abs(a.y - b.y) < 2 * CARD_HH;

describe('office states', () => {
  it.each([
    ['awaiting-approval', 'done', 'awaiting-approval'],
    ['awaiting-input', null, 'awaiting-input'],
    ['exited', 'working', 'resting'],
    ['running', 'done', 'resting'],
    ['running', 'blocked', 'awaiting-input'],
    ['starting', undefined, 'working'],
  ])('%s with phase %s is %s', (status, phase, state) => {
    expect(officeState(status, phase)).toBe(state);
  });
});

describe('who the office shows', () => {
  it('shows team roots and team children, not shells; the master is a root in the master folder', () => {
    const sessions = [s('a', '/w/korvane/master/'), s('b', '/p'), s('shell', '/p', 'b'), s('c', '/p'), s('d', '/q')];
    const teamOf = { c: 'b', d: 'c' };
    expect(shownSessions(sessions, teamOf).map((x) => x.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(masterOf(shownSessions(sessions, teamOf), teamOf)).toBe('a');
  });

  it('labels departments by their last step, or two where they clash', () => {
    expect(departmentLabels(['/a/web', '/b/web', '/c/api/'])).toEqual({ '/a/web': 'a/web', '/b/web': 'b/web', '/c/api/': 'api' });
  });
});

describe('the layout', () => {
  it('puts one department without a master in a grid of blocks, children under their parent', () => {
    const shown = [s('r1', '/p'), s('r2', '/p'), s('r3', '/p'), s('k1', '/p'), s('k2', '/p')];
    const layout = layoutOffice({ shown, teamOf: { k1: 'r1', k2: 'r1' }, master: null, absent: {} });
    expect(layout.zones).toHaveLength(1);
    const [r1, r2, r3, k1, k2] = ['r1', 'r2', 'r3', 'k1', 'k2'].map((id) => seat(layout, id));
    expect(k1.y - r1.y).toBe(250);
    expect(k2.x - k1.x).toBe(260);
    expect((k1.x + k2.x) / 2).toBe(r1.x);
    expect(r2.y).toBe(r1.y);
    expect(r3.y).toBeGreaterThan(k1.y);
    expect([r1, k1].map((x) => x.depth)).toEqual([0, 1]);
    // Cards of one row never overlap (a child's card reaches up behind its parent's).
    for (const a of layout.seats) for (const b of layout.seats) if (a !== b && a.y === b.y) expect(overlap(a, b)).toBe(false);
  });

  it('draws a child of another folder in its own department, below that department’s cards', () => {
    const shown = [s('lead', '/p'), s('own', '/q'), s('guest', '/q')];
    const layout = layoutOffice({ shown, teamOf: { guest: 'lead' }, master: null, absent: {} });
    const zoneOf = (id: string) => layout.zones.find((z) => z.dept === seat(layout, id).dept)!;
    expect(zoneOf('guest').dept).toBe('/q');
    expect(seat(layout, 'guest').y).toBeGreaterThan(seat(layout, 'own').y);
    expect(seat(layout, 'guest').depth).toBe(1);
  });

  it('sets eight departments in the fixed directions around the master and a ninth on a circle', () => {
    const around = (n: number) => {
      const shown = [s('m', '/h/korvane/master'), ...Array.from({ length: n }, (_, i) => s(`d${i}`, `/d${i}`))];
      const layout = layoutOffice({ shown, teamOf: {}, master: 'm', absent: {} });
      return shown.slice(1).map((x) => {
        const p = seat(layout, x.id);
        return [Math.sign(Math.round(p.x)), Math.sign(Math.round(p.y - seat(layout, 'm').y))];
      });
    };
    expect(around(8)).toEqual([[-1, -1], [1, -1], [-1, 1], [1, 1], [-1, 0], [1, 0], [0, -1], [0, 1]]);
    expect(around(9)[0]).toEqual([0, -1]);
  });

  it('puts absent seats in rows of four under their department with the overflow label below', () => {
    const shown = [s('a', '/p')];
    const keys = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'];
    const layout = layoutOffice({ shown, teamOf: {}, master: null, absent: { '/p': keys }, absentMore: { '/p': 1 } });
    expect(layout.absent).toHaveLength(6);
    const first = layout.absent[0];
    expect(first.y - seat(layout, 'a').y).toBe(CARD_HH + 46 + 62);
    expect(layout.absent[4].y - first.y).toBe(146);
    expect(layout.absent[1].x - first.x).toBe(178);
    expect(layout.overflow).toEqual([{ dept: '/p', x: seat(layout, 'a').x, y: layout.absent[5].y + 62 + 16, count: 1 }]);
  });
});

describe('saved seat offsets', () => {
  it('drops entries that are not finite or too far, and reads garbage as none', () => {
    localStorage.setItem(OFFSETS_KEY, JSON.stringify({ a: { dx: 1, dy: 2 }, b: { dx: 'x', dy: 0 }, c: { dx: 2e6, dy: 0 }, d: null }));
    expect(readOffsets()).toEqual({ a: { dx: 1, dy: 2 } });
    localStorage.setItem(OFFSETS_KEY, '[');
    expect(readOffsets()).toEqual({});
  });

  it('keeps at most 200: the living sessions, then the ones added last; none removes the key', () => {
    const offsets = Object.fromEntries(Array.from({ length: 250 }, (_, i) => [`s${i}`, { dx: i, dy: 0 }]));
    writeOffsets(offsets, new Set(['s0', 's1']));
    const kept = Object.keys(JSON.parse(localStorage.getItem(OFFSETS_KEY)!));
    expect(kept).toHaveLength(200);
    expect(kept.slice(0, 2)).toEqual(['s0', 's1']);
    expect(kept).toContain('s249');
    expect(kept).not.toContain('s2');
    writeOffsets({}, new Set());
    expect(localStorage.getItem(OFFSETS_KEY)).toBeNull();
  });
});

describe('absent seats', () => {
  const row = (n: number, cwd = '/p', startedAt = 0) => ({ key: `k${n}`, cwd, agent: 'claude', sessionId: `c${n}`, startedAt, updatedMs: 0, preview: '' });
  it('leaves out current sessions and keeps six per folder with the rest counted', () => {
    const current = [{ id: 's', cwd: '/p', createdAt: 100_000 }];
    const rows = [row(1, '/p', 120_000), row(2, '/p', 140_000), ...[3, 4, 5, 6, 7, 8, 9].map((n) => row(n)), row(10, '/elsewhere')];
    const { byDept, more } = absentSeats(rows, current, ['/p']);
    expect(byDept['/p'].map((r) => r.key)).toEqual(['k2', 'k3', 'k4', 'k5', 'k6', 'k7']);
    expect(more).toEqual({ '/p': 2 });
    expect(byDept['/elsewhere']).toBeUndefined();
  });
});
