import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { quietTerminal, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { SessionPane } = await import('./SessionPane');
const { sessionStore } = await import('../../stores/sessionStore');
const { setTerminalDeps } = await import('../terminal/terminalRegistry');
const { sessionRecord } = await import('../../../test/testRecords');
const { setViewLoaders } = await import('../common/View');

// Stand-ins for viewers, so the pane's tabs and buttons for them show.
const standIn = async () => ({ default: () => null });
const VIEWERS = { MarkdownViewer: standIn, DevPreview: standIn, AgentUiView: standIn };

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  setTerminalDeps(quietTerminal);
  setViewLoaders(VIEWERS);
  ({ host, root } = openHost());
  const a = sessionRecord('a', { status: 'awaiting-input' });
  const p = sessionRecord('p');
  sessionStore.setState({ sessions: [a, p], mainId: 'a', pinnedIds: ['p'], collapsedPinIds: [], markdownPaths: { p: '/w/p/notes.md' }, paneTab: {}, canvasTabs: {}, devPreviews: {} });
});
afterEach(() => {
  closeHost(host, root);
  setTerminalDeps(null);
  setViewLoaders(null);
});

const render = (node: React.ReactNode) => act(() => root.render(node));
const tabs = () => [...host.querySelectorAll('.dock-tabs .tab')].map((t) => t.getAttribute('data-tab'));
const titles = () => [...host.querySelectorAll('.pane-actions button')].map((b) => b.getAttribute('title'));

describe('SessionPane', () => {
  it('a pinned pane shows no dock; the dock appears once its session is main', () => {
    const p = () => sessionStore.getState().sessions[1];
    render(<SessionPane session={p()} variant="pinned" />);
    expect(host.querySelector('.pane-dock')).toBeNull();
    expect(titles()).toEqual(['ピン留め解除 (Ctrl+Shift+P)', '畳む (ヘッダー下の一列へ逃がす。Shift+Alt+←→ の巡回からも外れる)', 'kill']);
    act(() => sessionStore.getState().setMain('p'));
    render(<SessionPane session={p()} variant="main" />);
    expect(tabs()).toEqual(['md']);
  });

  it('the main pane offers its actions, and a new canvas becomes the active tab', () => {
    const a = sessionStore.getState().sessions[0];
    act(() => sessionStore.getState().setMarkdownPath('a', '/w/a/x.md'));
    render(<SessionPane session={a} variant="main" />);
    expect(titles()).toEqual([
      '履歴 — /resume を送信して過去のセッションを選んで再開',
      'スキップ (Ctrl+Shift+.)',
      'ピン留め解除 — 別のピンがメインに上がります (Ctrl+Shift+P)',
      'Dev プレビュー (Web ページ)',
      'UI モード — 端末ではなく korvane が描く画面で動かす (試し)',
      'このセッションを再起動 (claude --continue で会話継続)',
      '畳む (ヘッダー下の一列へ。次のピンがメインに上がります)',
      'kill',
    ]);
    expect(host.querySelector('.dock-tabs .tab.active')!.getAttribute('data-tab')).toBe('md');
    act(() => sessionStore.getState().openCanvasTab('a', { id: 'c1', url: 'asset://c1', title: 'Report' }));
    expect(tabs()).toEqual(['canvas:c1', 'md']);
    expect(host.querySelector('.dock-tabs .tab.active')!.getAttribute('data-tab')).toBe('canvas:c1');
    expect(host.querySelector('.dock-body')!.getAttribute('data-viewer')).toBe('DevPreview');
  });

  it('comes back showing the canvas that was active, not the first', () => {
    const canvases = ['c1', 'c2', 'c3'].map((c) => ({ id: c, url: `asset://${c}`, title: c }));
    const store = sessionStore.getState();
    for (const c of [canvases[0], canvases[1], canvases[2]]) act(() => store.openCanvasTab('a', c));
    render(<SessionPane session={store.sessions[0]} variant="main" />);
    expect(host.querySelector('.dock-tabs .tab.active')!.getAttribute('data-tab')).toBe('canvas:c3');
    expect(sessionStore.getState().devPreviews.a?.canvasId).toBe('c3');
  });

  it('shows the active canvas when a restored session gets its canvases after it is drawn', () => {
    const store = sessionStore.getState();
    render(<SessionPane session={store.sessions[0]} variant="main" />);
    act(() => {
      for (const c of ['c1', 'c2', 'c3']) store.openCanvasTab('a', { id: c, url: `asset://${c}`, title: c });
    });
    expect(host.querySelector('.dock-tabs .tab.active')!.getAttribute('data-tab')).toBe('canvas:c3');
    expect(sessionStore.getState().devPreviews.a?.canvasId).toBe('c3');
  });

  it('hides the buttons and tabs of viewers that are not built', () => {
    setViewLoaders({});
    const a = sessionStore.getState().sessions[0];
    act(() => sessionStore.getState().setMarkdownPath('a', '/w/a/x.md'));
    render(<SessionPane session={a} variant="main" />);
    expect(titles()).not.toContain('Dev プレビュー (Web ページ)');
    expect(titles()).not.toContain('UI モード — 端末ではなく korvane が描く画面で動かす (試し)');
    expect(host.querySelector('.pane-dock')).toBeNull();
  });

  it('in a tile the header leaves its kill button to the tile', () => {
    const a = sessionStore.getState().sessions[0];
    render(<SessionPane session={a} variant="main" tile />);
    expect(titles()).not.toContain('kill');
  });

  it.each([
    [12, 'ok'],
    [60, 'warn'],
    [85, 'danger'],
  ])('shows %i%% of the context in use, coloured %s', (contextPct, colour) => {
    render(<SessionPane session={sessionRecord('a', { status: 'awaiting-input', contextPct })} variant="main" />);
    const ctx = host.querySelector('.pane-ctx')!;
    expect(ctx.textContent).toBe(`${contextPct}% ctx`);
    expect(ctx.getAttribute('title')).toBe(`コンテキスト使用率: ${contextPct}%`);
    expect(ctx.classList.contains(colour)).toBe(true);
  });

  it('a press in the pane focuses its session', () => {
    const a = sessionStore.getState().sessions[0];
    sessionStore.setState({ focusedId: 'p' });
    render(<SessionPane session={a} variant="main" />);
    act(() => host.querySelector('.pane-header')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })));
    expect(sessionStore.getState().focusedId).toBe('a');
    expect(host.querySelector('.session-pane')!.className).toContain('is-focused');
  });
});
