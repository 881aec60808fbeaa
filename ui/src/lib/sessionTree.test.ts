import { describe, expect, it } from 'vitest';
import type { SessionRecord } from './sessionList';
import { sessionRecord as rec } from '../../test/testRecords';
import {
  alertSessionIds,
  bandHeight,
  buildSessionForest,
  flattenForest,
  formatElapsed,
  keepAlertsAndAncestors,
  stallWarnings,
  teamNavigation,
  watchedTargets,
} from './sessionTree';


describe('forest', () => {
  it('breaks a team cycle at the first session of the list', () => {
    const forest = buildSessionForest([rec('a'), rec('b')], { a: 'b', b: 'a' });
    expect(forest.map((r) => r.session.id)).toEqual(['a']);
    expect(forest[0].children.map((c) => [c.session.id, c.depth, c.children.length])).toEqual([['b', 1, 0]]);
  });

  it('flattens in pre-order and keeps alert sessions with their ancestors', () => {
    const list = [rec('p'), rec('c1'), rec('g'), rec('c2'), rec('x')];
    const nodes = flattenForest(buildSessionForest(list, { c1: 'p', g: 'c1', c2: 'p', x: 'missing' }));
    expect(nodes.map((n) => n.session.id)).toEqual(['p', 'c1', 'g', 'c2', 'x']);
    expect(keepAlertsAndAncestors(nodes, new Set(['g'])).map((n) => n.session.id)).toEqual(['p', 'c1', 'g']);
  });
});

describe('stall warnings', () => {
  const now = 1_000_000;
  const warn = (status: SessionRecord['status'], ms: number, extra: Partial<Parameters<typeof stallWarnings>[0]> = {}) =>
    stallWarnings({ session: rec('c', { status }), parentId: 'p', watched: false, draft: null, statusSince: now - ms, now, ...extra });

  it.each([
    ['awaiting-input', 44_000, []],
    ['awaiting-input', 45_000, ['warn']],
    ['awaiting-input', 180_000, ['danger']],
    ['running', 20_000, ['warn']],
    ['running', 10_000_000, ['warn']],
  ] as const)('%s for %d ms without a watch: %j', (status, ms, levels) => {
    expect(warn(status, ms).map((w) => w.level)).toEqual(levels);
  });

  it('never warns a session without a team parent, and drafts only while waiting', () => {
    expect(warn('awaiting-input', 999_999, { parentId: null })).toEqual([]);
    expect(warn('running', 0, { parentId: null, draft: 'x'.repeat(50) })).toEqual([]);
    const [draft] = warn('awaiting-input', 0, { parentId: null, draft: 'x'.repeat(50) });
    expect(draft.detail).toContain(`「${'x'.repeat(40)}…」`);
  });

  it('sorts danger first and tells agent approvals from human ones', () => {
    const list = stallWarnings({
      session: rec('c', { status: 'awaiting-approval', inputOrigin: 'agent' }),
      parentId: 'p',
      watched: false,
      draft: 'half',
      statusSince: now - 200_000,
      now,
    });
    expect(list.map((w) => [w.kind, w.level])).toEqual([
      ['unwatched', 'danger'],
      ['draft', 'warn'],
      ['approval', 'warn'],
    ]);
    expect(warn('awaiting-approval', 0, { parentId: null })[0]).toMatchObject({ level: 'info', label: '承認待ち' });
  });

  it('counts an expired wait only when no time is given', () => {
    const watches = [{ key: 1, watcher: 'p', target: 'c', sinceMs: now - 100_000, timeoutSecs: 60 }];
    expect(watchedTargets(watches, now).has('c')).toBe(false);
    expect(watchedTargets(watches).has('c')).toBe(true);
    const sessions = [rec('p'), rec('c', { status: 'awaiting-input' })];
    expect(alertSessionIds(sessions, null, watches, now, { c: 'p' }, {}, { c: now - 50_000 })).toEqual(['c']);
  });

  it.each([
    [3_600_000, '1時間'],
    [3_660_000, '1時間1分'],
    [59_999, '59秒'],
    [null, '—'],
  ])('formatElapsed(%j) is %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe('team navigation and bands', () => {
  it('finds siblings and children', () => {
    const sessions = [rec('p'), rec('a'), rec('b'), rec('solo')];
    const nav = teamNavigation({ sessions, teamOf: { a: 'p', b: 'p' } });
    expect(nav.nextSibling('a', 1)).toBe('b');
    expect(nav.childToEnter('p', 'b')).toBe('b');
    expect(nav.childToEnter('p', 'gone')).toBe('a');
    const lone = teamNavigation({ sessions: [rec('p'), rec('a')], teamOf: { a: 'p' } });
    expect(lone.nextSibling('a', 1)).toBe(null);
  });

  it('sizes a child band', () => {
    expect(bandHeight(2, 13, 500)).toBe(110);
    expect(bandHeight(0, 13, 500)).toBe(0);
    expect(bandHeight(9, 13, 100)).toBe(100);
  });
});
