import { beforeEach, describe, expect, it } from 'vitest';
import { sessionRecord } from '../../../test/testRecords';
import * as layout from './officeLayout';
import * as model from './officeModel';

const m = { ...model, ...layout };

beforeEach(() => localStorage.clear());

describe('who sits in the office and how they are', () => {
  it.each([
    ['awaiting-approval', 'done', 'awaiting-approval'],
    ['awaiting-input', null, 'awaiting-input'],
    ['exited', null, 'resting'],
    ['error', 'blocked', 'resting'],
    ['running', 'done', 'resting'],
    ['running', 'blocked', 'awaiting-input'],
    ['starting', 'implementing', 'working'],
    ['running', null, 'working'],
  ])('status %s with phase %s is %s', (status, phase, state) => {
    expect(m.officeState(status, phase ? { phase } : null)).toBe(state);
  });

  it('seats team roots and team children but no shell children, and finds the master and tiers', () => {
    const list = [
      sessionRecord('m', { cwd: '/h/korvane/master/' }),
      sessionRecord('a'),
      sessionRecord('b'),
      sessionRecord('c'),
      sessionRecord('sh', { parentId: 'a' }),
    ];
    const teamOf = { b: 'm', c: 'b' };
    const shown = m.shownSessions(list, teamOf);
    expect(shown.map((s) => s.id)).toEqual(['m', 'a', 'b', 'c']);
    const ids = new Set(shown.map((s) => s.id));
    expect(m.masterOf(shown, teamOf)?.id).toBe('m');
    expect(['m', 'a', 'b', 'c'].map((id) => m.tierOf(id, 'm', m.depthOf(id, teamOf, ids)))).toEqual(['master', 'parent', 'child', 'grand']);
  });

  it('labels departments by their last folder name, two where that is shared', () => {
    const labels = m.departmentLabels(['/a/x/app', '/b/y/app/', '/c/tool']);
    expect([...labels.values()]).toEqual(['x/app', 'y/app', 'tool']);
  });
});

describe('absent seats', () => {
  const row = (id: string, startedAt: number, cwd = '/w/p'): model.AbsentRow => ({ cwd, agent: 'claude', sessionId: id, startedAt, updatedMs: startedAt, preview: null });

  it('leaves out the current sessions, by id or by a start within 30 s, and keeps six per folder', () => {
    const current = [{ id: 's1', cwd: '/w/p', createdAt: 100_000, conversationId: 'conv-1' }];
    const rows = [row('conv-1', 0), row('r20', 120_000), row('r40', 140_000), ...['a', 'b', 'c', 'd', 'e', 'f'].map((id, i) => row(id, 200_000 + i)), row('other', 1, '/w/q')];
    const { seats, more } = m.absentSeats(rows, current, new Set(['/w/p']));
    expect(seats.get('/w/p')!.map((r) => r.sessionId)).toEqual(['r40', 'a', 'b', 'c', 'd', 'e']);
    expect(more.get('/w/p')).toBe(1);
    expect(seats.has('/w/q')).toBe(false);
  });

  it.each([
    [10_000, 'たった今'],
    [5 * 60_000, '5分前'],
    [3 * 3_600_000, '3時間前'],
    [30 * 3_600_000, '昨日'],
    [6 * 86_400_000, '6日前'],
    [21 * 86_400_000, '3週間前'],
    [90 * 86_400_000, '3ヶ月前'],
  ])('an age of %i ms reads %s', (age, text) => {
    expect(m.relativeAge(1e12 - age, 1e12)).toBe(text);
  });

  it('shortens previews to 47 characters and an ellipsis', () => {
    expect(m.previewText('  a \n\t b  ')).toBe('a b');
    expect(m.previewText('')).toBe('(履歴)');
    expect(m.previewText('あ'.repeat(48))).toBe('あ'.repeat(48));
    expect(m.previewText('あ'.repeat(49))).toBe(`${'あ'.repeat(47)}…`);
  });
});

describe('the layout', () => {
  const noAbsent = new Map();

  it('sets a team below its root, a row of four, and blocks of one department in a grid', () => {
    const list = ['r', 'c1', 'c2', 'c3', 'c4', 'c5', 'x', 'y', 'z'].map((id) => sessionRecord(id, { cwd: '/w/p' }));
    const teamOf = { c1: 'r', c2: 'r', c3: 'r', c4: 'r', c5: 'r' };
    const out = m.layoutOffice(list, teamOf, null, noAbsent, new Map());
    const s = out.seats;
    // First row one drop below the root, side by side a card and a gap apart, centred.
    const drop = m.L.childDrop;
    expect([s.c1.y - s.r.y, s.c2.x - s.c1.x, (s.c1.x + s.c4.x) / 2]).toEqual([drop, 2 * m.L.cardW + m.L.siblingGap, s.r.x]);
    expect(s.c5.y - s.c1.y).toBe(drop);
    // No card, nor the request bubble above it, covers another card.
    const boxes = Object.values(s).map((p) => ({ left: p.x - m.L.cardW, right: p.x + m.L.cardW, top: p.y - m.L.cardH - m.L.bubbleH, bottom: p.y + m.L.cardH }));
    for (const [i, a] of boxes.entries())
      for (const b of boxes.slice(i + 1)) expect(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom).toBe(false);
    // Four blocks in two columns: x and y beside and below the team.
    expect(s.x.y).toBe(s.r.y);
    expect(s.y.x).toBe(s.r.x);
    expect(s.y.y).toBeGreaterThan(s.c5.y);
    expect(out.zones).toHaveLength(1);
  });

  it('draws a child of another folder in its own department, in the rows below its own cards', () => {
    const list = [sessionRecord('p', { cwd: '/w/a' }), sessionRecord('own', { cwd: '/w/b' }), sessionRecord('kid', { cwd: '/w/b' })];
    const out = m.layoutOffice(list, { kid: 'p' }, null, noAbsent, new Map());
    const zoneB = out.zones.find((z) => z.cwd === '/w/b')!;
    expect(out.seats.kid.y).toBe(out.seats.own.y + 2 * m.L.cardH + m.L.foreignGap + m.L.bubbleH);
    expect(out.seats.kid.x).toBe(out.seats.own.x);
    expect(out.seats.kid.y).toBeLessThan(zoneB.box.maxY);
  });

  it('closes gaps wider than a card to 40 along a row, and leaves narrower ones', () => {
    const seats = { a: { x: 0, y: 0 }, b: { x: 900, y: 0 }, c: { x: 1300, y: 0 }, d: { x: 5000, y: 250 } };
    m.closeWideGaps(seats);
    expect(seats).toEqual({ a: { x: 0, y: 0 }, b: { x: 300, y: 0 }, c: { x: 700, y: 0 }, d: { x: 5000, y: 250 } });
  });

  it('puts eight departments in the fixed directions around the master, a ninth on a circle from the top', () => {
    const dirs = m.directionsFor(8);
    expect(dirs.map((d) => [d.x, d.y])).toEqual([
      [-1, -1],
      [1, -1],
      [-1, 1],
      [1, 1],
      [-1, 0],
      [1, 0],
      [0, -1],
      [0, 1],
    ]);
    const nine = m.directionsFor(9);
    expect(nine[0].x).toBeCloseTo(0);
    expect(nine[0].y).toBeCloseTo(-1);
    const box = { minX: -100, minY: -100, maxX: 100, maxY: 100 };
    const at = m.placeDepartments(Array.from({ length: 9 }, () => box), 0);
    expect(at[0]).toEqual({ x: 0, y: 0 });
    expect(at[1].x).toBeLessThan(0);
    expect(at[1].y).toBeLessThan(0);
    for (let i = 0; i < at.length; i++)
      for (let j = i + 1; j < at.length; j++) expect(Math.max(Math.abs(at[i].x - at[j].x), Math.abs(at[i].y - at[j].y))).toBeGreaterThanOrEqual(200 + 120 - 1e-6);
  });

  it('places absent seats in rows of four under the department, with the overflow label below', () => {
    const rows: model.AbsentRow[] = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ cwd: '/w/p', agent: 'claude', sessionId: id, startedAt: 0, updatedMs: 0, preview: null }));
    const out = m.layoutOffice([sessionRecord('s', { cwd: '/w/p' })], {}, null, new Map([['/w/p', rows]]), new Map([['/w/p', 1]]));
    const a = out.absent;
    expect(a.a.y - out.seats.s.y).toBe(m.L.cardH + m.L.absentTop + m.L.absentH);
    expect(a.b.x - a.a.x).toBe(178);
    expect(a.e.y - a.a.y).toBe(146);
    expect(a.e.x).toBe(out.seats.s.x);
    expect(out.zones[0].moreLabel).toEqual({ x: out.seats.s.x, y: a.e.y + m.L.absentH + 16 });
  });
});

describe('fitting, zoom and saved seats', () => {
  it('zooms about a point and clamps the scale', () => {
    const v = m.zoomAt({ tx: 0, ty: 0, scale: 1 }, 2, 100, 0);
    expect(v).toEqual({ tx: -100, ty: 0, scale: 2 });
    expect(m.zoomAt({ tx: 0, ty: 0, scale: 2.4 }, 1.15, 0, 0).scale).toBe(2.5);
    expect(m.zoomAt({ tx: 0, ty: 0, scale: 0.21 }, 1 / 1.15, 0, 0).scale).toBe(0.2);
  });

  it('fits everything without growing past 1, and resets without zones or stage', () => {
    expect(m.fitAll([], { w: 900, h: 600 }, true)).toEqual({ tx: 0, ty: 0, scale: 1 });
    const v = m.fitAll([{ minX: 0, minY: 0, maxX: 1904, maxY: 100 }], { w: 1000, h: 600 }, true);
    expect(v.scale).toBeCloseTo(0.5);
    expect(v.tx).toBeCloseTo(-476);
    expect(v.ty).toBeCloseTo(-25 - 36);
    expect(m.fitZone({ minX: -10, minY: -10, maxX: 10, maxY: 10 }, { w: 1000, h: 800 }, false).scale).toBe(1.25);
  });

  it('drops unreadable offsets, keeps 200 with the living sessions first, and removes an empty set', () => {
    localStorage.setItem(m.OFFICE_KEYS.offsets, JSON.stringify({ a: { dx: 1, dy: 2 }, b: { dx: 'x', dy: 0 }, c: { dx: 2e6, dy: 0 }, d: null }));
    expect(m.readOffsets()).toEqual({ a: { dx: 1, dy: 2 } });
    const many = Object.fromEntries(Array.from({ length: 210 }, (_, i) => [`s${i}`, { dx: i, dy: 0 }]));
    const kept = Object.keys(m.prunedOffsets(many, new Set(['s0', 's1'])));
    expect(kept).toHaveLength(200);
    expect(kept.slice(0, 2)).toEqual(['s0', 's1']);
    expect(kept).toContain('s209');
    expect(kept).not.toContain('s2');
    m.writeOffsets({}, new Set());
    expect(localStorage.getItem(m.OFFICE_KEYS.offsets)).toBeNull();
    localStorage.setItem(m.OFFICE_KEYS.offsets, 'not json');
    expect(m.readOffsets()).toEqual({});
  });
});

describe('a department up close', () => {
  it.each([
    [0, 1, 'roomy', 5],
    [2, 2, 'roomy', 5],
    [3, 3, 'cozy', 3],
    [6, 3, 'cozy', 3],
    [7, 4, 'dense', 2],
    [12, 4, 'dense', 2],
    [13, 5, 'dense', 2],
  ])('%i tiles stand in %i columns, %s, with %i lines', (n, cols, density, lines) => {
    expect(m.tileGrid(n)).toEqual({ cols, density, lines });
  });

  it('keeps the chosen pinned session while it is pinned there, else the latest pinned of the department', () => {
    const dept = new Set(['a', 'b']);
    expect(m.pinnedWorkspace('a', ['a', 'b'], dept)).toBe('a');
    expect(m.pinnedWorkspace('a', ['b', 'x'], dept)).toBe('b');
    expect(m.pinnedWorkspace(null, ['a', 'x', 'b'], dept)).toBe('b');
    expect(m.pinnedWorkspace('x', ['x'], dept)).toBeNull();
  });
});

describe('the focus view', () => {
  it('sets the focused card at the left and the others in the rail, or just past the edge', () => {
    const shown = m.focusPlaces(1000, 800, true, 2);
    expect(shown.focus).toEqual({ left: 15, top: 40, height: 720, width: 700 });
    expect(shown.rail).toEqual([
      { left: 735, top: 72, width: 250, height: 158 },
      { left: 735, top: 246, width: 250, height: 158 },
    ]);
    const hidden = m.focusPlaces(1000, 800, false, 1);
    expect(hidden.focus.width).toBe(970);
    expect(hidden.rail[0].left).toBe(1016);
  });
});
