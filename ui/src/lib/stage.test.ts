import { describe, expect, it } from 'vitest';
import { sessionRecord } from '../../test/testRecords';
import {
  mainViewLayout,
  masterScopes,
  progressPercent,
  railOrder,
  stageInputs,
  teamAccent,
  teamSummary,
  tileSet,
  tileViewLayout,
  type MainViewInput,
  type StageState,
} from './stage';
import { bandKey } from './sessionTree';
import type { SessionRecord } from './sessionList';

const main = (extra: Partial<MainViewInput>): MainViewInput => ({
  width: 1600,
  height: 900,
  pinned: [],
  mainId: 'm',
  mainKids: [],
  pinKidCounts: new Map(),
  railOpen: true,
  pinColWidth: 0,
  railFontPx: 14,
  ...extra,
});

describe('main view layout', () => {
  it('gives the main card the width beside the rail, or all of it with the rail closed', () => {
    expect(mainViewLayout(main({})).rects.m).toEqual({ left: 0, top: 0, width: 1600 - 294, height: 900 });
    expect(mainViewLayout(main({ railOpen: false })).rects.m).toEqual({ left: 0, top: 0, width: 1600, height: 900 });
  });

  it('stacks three pins of 294.67 px on a 900 px stage and puts the resizer left of the main card', () => {
    const layout = mainViewLayout(main({ pinned: ['a', 'b', 'c'] }));
    // 0.42 × 1306 = 548.5 lies between 320 and 600.
    expect(layout.pinWidth).toBe(549);
    for (const [i, id] of ['a', 'b', 'c'].entries()) {
      expect(layout.rects[id].height).toBeCloseTo(294.67, 2);
      expect(layout.rects[id].top).toBeCloseTo(i * (294.6667 + 8), 2);
    }
    expect(layout.rects.m).toEqual({ left: 557, top: 0, width: 1306 - 557, height: 900 });
    expect(layout.resizerLeft).toBe(553);
  });

  it.each([
    [0, 1306, 549],
    [0, 400, 320],
    [0, 3000, 600],
    [700, 1306, 700],
    [900, 600, 480],
    [260, 100, 200],
  ])('pin column: stored %i with %i px usable gives %i', (stored, usable, expected) => {
    const layout = mainViewLayout(main({ pinned: ['a'], pinColWidth: stored, width: usable + 294 }));
    expect(layout.pinWidth).toBe(expected);
  });

  it('keeps bands for the main session and a pin with children, and leaves the main kids out of the pins', () => {
    const layout = mainViewLayout(main({ pinned: ['a', 'k'], mainKids: ['k', 'k2'], pinKidCounts: new Map([['a', 1]]) }));
    expect(layout.pins).toEqual(['a']);
    const row = Math.ceil(14 * 2.6) + 19;
    expect(layout.rects[bandKey('m')]).toEqual({ left: 557, top: 900 - (2 * row + 4), width: 749, height: 2 * row + 4 });
    expect(layout.rects.m.height).toBe(900 - (2 * row + 4) - 8);
    expect(layout.rects[bandKey('a')]).toEqual({ left: 0, top: 900 - (row + 4), width: 549, height: row + 4 });
    expect(layout.rects.a.height).toBe(900 - 8 - (row + 4));
  });
});

describe('stage inputs', () => {
  const state = (sessions: SessionRecord[], extra: Partial<StageState> = {}): StageState => ({
    sessions,
    mainId: null,
    pinnedIds: [],
    collapsedPinIds: [],
    stayIds: new Set(),
    stayOrder: [],
    skippedIds: new Set(),
    teamOf: {},
    watches: [],
    drafts: {},
    statusSince: {},
    railAlertsOnly: false,
    ...extra,
  });

  it('orders the rail stay first, skipped last, and keeps auxiliary shells out', () => {
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((id) => sessionRecord(id));
    const shell = sessionRecord('sh', { parentId: 'a' });
    expect(railOrder([a, b, c, d], ['d', 'b'], new Set(['b', 'd']), new Set(['a'])).map((s) => s.id)).toEqual(['d', 'b', 'c', 'a']);
    const inputs = stageInputs(state([a, b, shell], { mainId: 'a', pinnedIds: ['b'], collapsedPinIds: ['b'] }), 0);
    expect(inputs.topLevel.map((s) => s.id)).toEqual(['a', 'b']);
    expect(inputs.pinned).toEqual([]);
    expect(inputs.collapsed.map((s) => s.id)).toEqual(['b']);
  });

  it('gives a pin no band when all its children are pinned themselves', () => {
    const [m, p, k1, k2] = ['m', 'p', 'k1', 'k2'].map((id) => sessionRecord(id));
    const inputs = stageInputs(
      state([m, p, k1, k2], { mainId: 'm', pinnedIds: ['p', 'k1', 'k2'], teamOf: { k1: 'p', k2: 'p' } }),
      0,
    );
    expect(inputs.pinKids.has('p')).toBe(false);
  });

  it('alerts only: a warned grandchild keeps its parent and grandparent and nothing else', () => {
    const now = 1_000_000;
    const [g, p, c, other] = ['g', 'p', 'c', 'o'].map((id) => sessionRecord(id));
    const waiting = { ...c, status: 'awaiting-input' as const };
    const inputs = stageInputs(
      state([g, p, waiting, other], { teamOf: { p: 'g', c: 'p' }, statusSince: { c: now - 60_000 }, railAlertsOnly: true }),
      now,
    );
    expect(inputs.railListNodes.map((n) => n.session.id)).toEqual(['g', 'p', 'c']);
    expect(inputs.railAlertCount).toBe(1);
    const none = stageInputs(state([g, other], { railAlertsOnly: true }), now);
    expect(none.railListNodes).toEqual([]);
  });
});

describe('tile view layout', () => {
  const base = { width: 1000, height: 800, railOpen: true, childrenOf: new Map(), teamParent: () => null, railFontPx: 14 };

  it('lays five tiles in three columns and two rows', () => {
    const tiled = ['a', 'b', 'c', 'd', 'e'].map((id) => sessionRecord(id));
    const layout = tileViewLayout({ ...base, tiled, stayIds: new Set() });
    const w = (1000 - 16) / 3;
    const h = (800 - 8) / 2;
    expect(layout.rects.a).toEqual({ left: 0, top: 0, width: w, height: h });
    expect(layout.rects.e).toEqual({ left: w + 8, top: h + 8, width: w, height: h });
  });

  it('puts stay sessions only in group tiles of four, or out of sight with the rail closed', () => {
    const tiled = ['a', 's1', 's2', 's3', 's4', 's5'].map((id) => sessionRecord(id));
    const stayIds = new Set(['s1', 's2', 's3', 's4', 's5']);
    const open = tileViewLayout({ ...base, tiled, stayIds });
    expect(open.full).toEqual(['a']);
    expect(open.groups).toEqual([['s1', 's2', 's3', 's4'], ['s5']]);
    expect(open.roles).toMatchObject({ a: 'main', s1: 'rail' });
    // Three tiles: two columns, two rows; the second group tile starts the second row.
    const cw = (1000 - 8) / 2;
    const ch = (800 - 8) / 2;
    expect(open.rects.s4).toEqual({ left: cw + 8 + (cw - 5) / 2 + 5, top: (ch - 5) / 2 + 5, width: (cw - 5) / 2, height: (ch - 5) / 2 });
    expect(open.rects.s5.top).toBe(ch + 8);
    const closed = tileViewLayout({ ...base, railOpen: false, tiled, stayIds });
    expect(closed.rects.a).toEqual({ left: 0, top: 0, width: 1000, height: 800 });
    expect(closed.rects.s2).toEqual({ left: 258, top: 824, width: 250, height: 120 });
  });

  it('draws team children in the band under their tiled parent, not as tiles', () => {
    const [p, k, x] = ['p', 'k', 'x'].map((id) => sessionRecord(id));
    const layout = tileViewLayout({
      ...base,
      tiled: [p, k, x],
      stayIds: new Set(),
      childrenOf: new Map([['p', [k]]]),
      teamParent: (id) => (id === 'k' ? 'p' : null),
    });
    expect(layout.full).toEqual(['p', 'x']);
    const band = Math.ceil(14 * 2.6) + 19 + 4;
    expect(layout.rects[bandKey('p')]).toEqual({ left: 0, top: 800 - band, width: 496, height: band });
    expect(layout.rects.p.height).toBe(800 - band - 5);
  });

  it('tiles the pins with the main session when there are open pins', () => {
    const [a, b, c] = ['a', 'b', 'c'].map((id) => sessionRecord(id));
    expect(tileSet([a, b, c], [c], a).map((s) => s.id)).toEqual(['a', 'c']);
    expect(tileSet([a, b, c], [], a).map((s) => s.id)).toEqual(['a', 'b', 'c']);
  });
});

describe('teams and texts', () => {
  it('summarises a team and colours it from the parent id', () => {
    const kids = [sessionRecord('a'), sessionRecord('b', { status: 'starting' }), sessionRecord('c', { status: 'awaiting-input' })];
    expect(teamSummary(kids)).toBe('子3 · 作業中2 / 待ち1');
    expect(teamSummary([])).toBe('子0');
    // "ab": (97 × 31 + 98) mod 8 = 3105 mod 8 = 1.
    expect(teamAccent('ab')).toBe('hsl(20, 70%, 62%)');
    expect(teamAccent('x'.repeat(40))).toMatch(/^hsl\((265|20|150|200|45|320|95|240), 70%, 62%\)$/);
  });

  it('names a master session by its team folders, two components where one is ambiguous', () => {
    const master = sessionRecord('m', { cwd: '/h/korvane/master' });
    const kids = [
      sessionRecord('a', { cwd: '/w/one/app' }),
      sessionRecord('b', { cwd: '/w/two/app' }),
      sessionRecord('c', { cwd: '/w/lib' }),
      sessionRecord('d', { cwd: '/h/korvane/master' }),
    ];
    const teamOf = { a: 'm', b: 'm', c: 'a', d: 'm' };
    expect(masterScopes(master, [master, ...kids], teamOf)).toEqual(['one/app', 'two/app', 'lib']);
    expect(masterScopes(master, [master], {}, ' 決済, 認証、 UI/ 決済 /x')).toEqual(['決済', '認証', 'UI']);
  });

  it('shows a missing progress as none, not 0%', () => {
    expect(progressPercent(0.5)).toBe(50);
    expect(progressPercent(undefined)).toBeNull();
    expect(progressPercent(3)).toBe(100);
  });
});
