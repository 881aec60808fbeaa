import { beforeEach, describe, expect, it } from 'vitest';
import { sessionRecord as rec } from '../../test/testRecords';
import { createSessionStore, KEYS, loadLayout } from './sessionStore';

beforeEach(() => localStorage.clear());

describe('session list', () => {
  it('adds top-level sessions as main and keeps main for spawned ones', () => {
    const store = createSessionStore();
    store.getState().add(rec('a'));
    store.getState().add(rec('b', { spawnedBy: 'a' }));
    expect(store.getState()).toMatchObject({ mainId: 'a', focusedId: 'a' });
    store.getState().add(rec('c'));
    expect(store.getState().mainId).toBe('c');
    expect(store.getState().mainAt.a).toBeTypeOf('number');
  });

  it('hydrates without chat helpers or known ids and links spawned sessions', () => {
    const store = createSessionStore();
    const before = store.getState();
    store.getState().hydrate([rec('h', { label: '__chat_helper__' })]);
    expect(store.getState()).toBe(before);
    store.getState().hydrate([rec('p', { parentId: 'x' }), rec('a'), rec('b', { spawnedBy: 'a' })]);
    expect(store.getState()).toMatchObject({ mainId: 'a', focusedId: 'a', teamOf: { b: 'a' } });
    store.getState().hydrate([rec('a')]);
    expect(store.getState().sessions).toHaveLength(3);
  });

  it('hydrates in creation order whatever order the back end lists, so the oldest is main', () => {
    const store = createSessionStore();
    store.getState().hydrate([rec('new', { createdAt: 30 }), rec('old', { createdAt: 10 }), rec('mid', { createdAt: 20 })]);
    expect(store.getState().sessions.map((r) => r.id)).toEqual(['old', 'mid', 'new']);
    expect(store.getState().mainId).toBe('old');
  });

  it('removes the main session: first unpinned top level, else none and focus on the first pin', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    ['a', 'b', 'c'].forEach((id) => s().add(rec(id)));
    s().pin('a');
    s().setFocused('c');
    s().remove('c');
    expect(s()).toMatchObject({ mainId: 'b', focusedId: 'b' });
    s().add(rec('d'));
    s().pin('b');
    s().setFocused('d');
    s().remove('d');
    expect(s()).toMatchObject({ mainId: null, focusedId: 'a' });
  });

  it('setStatus keeps what the event leaves out and drops drafts once running', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    s().add(rec('a'));
    s().setDraft('a', 'half');
    s().setStatus('a', 'awaiting-approval', null, true, '2k', 40, 't1', 5, 'human', 'Bash');
    s().setStatus('a', 'awaiting-approval', null, false, null, null, null, null, null, null);
    expect(s().sessions[0]).toMatchObject({ usesCic: true, tokens: '2k', contextPct: 40, approvalTool: 'Bash' });
    expect(s().drafts.a).toBe('half');
    s().setStatus('a', 'running', null, false);
    expect(s().sessions[0].approvalTool).toBe(null);
    expect(s().drafts.a).toBeUndefined();
    s().setDraft('ghost', 'x');
    s().setStatus('ghost', 'starting', null);
    expect(s().drafts.ghost).toBeUndefined();
  });

  it('a change that comes before its session is added shows once it is added; a listed session takes the list', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    s().setStatus('early', 'running', null, false, '1k');
    s().setStatus('early', 'awaiting-input', null);
    s().add(rec('early', { status: 'starting' }));
    expect(s().sessions[0]).toMatchObject({ status: 'awaiting-input', tokens: '1k' });
    s().remove('early');
    s().add(rec('early', { status: 'starting' }));
    expect(s().sessions[0].status).toBe('starting'); // taken once
    s().setStatus('listed', 'awaiting-input', null);
    s().hydrate([rec('listed', { status: 'running' })]);
    expect(s().sessions.find((r) => r.id === 'listed')?.status).toBe('running');
    for (let i = 0; i < 100; i++) s().setStatus(`helper${i}`, 'running', null);
    s().add(rec('helper0', { status: 'starting' }));
    expect(s().sessions.at(-1)?.status).toBe('starting'); // only the latest few are kept
  });
});

describe('main, pins and skipping', () => {
  it('collapseMain moves main into the pins, collapsed and persisted', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    ['a', 'b'].forEach((id) => s().add(rec(id)));
    s().collapseMain();
    expect(s()).toMatchObject({ mainId: 'a', pinnedIds: ['b'], collapsedPinIds: ['b'], focusedId: 'a' });
    expect(localStorage.getItem(KEYS.collapsedPins)).toBe('["b"]');
    s().unpinMain();
    expect(s()).toMatchObject({ mainId: 'b', pinnedIds: [], collapsedPinIds: [] });
  });

  it('swaps main with a pin and rotates the old main into its place', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    ['a', 'b', 'c'].forEach((id) => s().add(rec(id)));
    s().pin('a');
    s().pin('b');
    s().swapMainWithPin('b');
    expect(s()).toMatchObject({ mainId: 'b', pinnedIds: ['a', 'c'] });
  });

  it('skip goes to the next awaiting session and then back to the oldest skipped one', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    s().add(rec('a', { status: 'awaiting-input' }));
    s().add(rec('b', { status: 'awaiting-approval' }));
    s().skip();
    expect(s().mainId).toBe('a');
    s().skip();
    expect(s().mainId).toBe('b');
    expect(s().skippedIds.has('b')).toBe(false);
    expect(s().skippedIds.has('a')).toBe(true);
  });

  it('pickNextAwaiting puts approvals first and leaves out main, pinned and kept sessions', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    s().add(rec('a', { status: 'awaiting-input' }));
    s().add(rec('b', { status: 'awaiting-input' }));
    s().add(rec('c', { status: 'awaiting-approval' }));
    s().add(rec('d'));
    expect(s().pickNextAwaiting()?.id).toBe('c');
    s().toggleStay('c');
    expect(s().pickNextAwaiting()?.id).toBe('a');
    expect(s().pickNextAwaiting(['a'])?.id).toBe('b');
  });
});

describe('teams, stays and canvases', () => {
  it('refuses a team link that closes a circle', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    s().setTeamParent('a', 'b');
    s().setTeamParent('b', 'a');
    s().setTeamParent('c', 'c');
    expect(s().teamOf).toEqual({ a: 'b' });
  });

  it('moves a kept session before another or to the end', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    ['a', 'b', 'c'].forEach((id) => s().toggleStay(id));
    s().moveStay('c', 'a');
    expect(s().stayOrder).toEqual(['c', 'a', 'b']);
    s().moveStay('c', null);
    expect(s().stayOrder).toEqual(['a', 'b', 'c']);
    s().toggleStay('a');
    expect(s().stayOrder).toEqual(['b', 'c']);
  });

  it('keeps ten canvas tabs and shows the neighbour of a closed one', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    for (let i = 1; i <= 11; i++) s().openCanvasTab('a', { id: `c${i}`, url: `u${i}`, title: `t${i}` });
    expect(s().canvasTabs.a.map((t) => t.id)).toEqual(['c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9', 'c10', 'c11']);
    expect(s().devPreviews.a).toMatchObject({ canvasId: 'c11', layout: 'split-right' });
    s().closeCanvasTab('a', 'c11');
    expect(s().devPreviews.a.canvasId).toBe('c10');
  });

  it('saves and restores canvases per conversation', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    s().openCanvasTab('a', { id: 'x', url: 'ux', title: 'X' }, 'split-bottom');
    s().swapConversationCanvases('a', 'conv1', 'conv2');
    expect(s().canvasTabs.a).toBeUndefined();
    s().swapConversationCanvases('a', 'conv2', 'conv1');
    expect(s().devPreviews.a).toMatchObject({ canvasId: 'x', layout: 'split-bottom' });
  });
});

describe('persisted layout', () => {
  it.each([
    [KEYS.railFontPx, '30', 'railFontPx', 18],
    [KEYS.railFontPx, 'abc', 'railFontPx', 14],
    [KEYS.fileTreeWidth, '100', 'fileTreeWidth', 240],
    [KEYS.pinColWidth, '1200', 'pinColWidth', 900],
    [KEYS.termSliverPx, '-3', 'termSliverPx', 140],
    [KEYS.railOpen, '0', 'railOpen', false],
    [KEYS.collapsedPins, '{"a":1}', 'collapsedPinIds', []],
  ] as const)('%s stored as %s reads as %s = %j', (key, text, field, expected) => {
    localStorage.setItem(key, text);
    expect(loadLayout()[field]).toEqual(expected);
  });

  it('clamps sizes and steps the rail font within its range', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    s().setRailFontPx(18);
    s().stepRailFontPx(1);
    expect(s().railFontPx).toBe(18);
    s().stepRailFontPx(-2);
    expect(localStorage.getItem(KEYS.railFontPx)).toBe('16');
    s().popOverlay();
    expect(s().overlayCount).toBe(0);
  });
});
