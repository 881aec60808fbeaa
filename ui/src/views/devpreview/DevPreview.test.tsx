import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: DevPreview } = await import('./DevPreview');
const { pickedElement, pickRequestText, pickSummary, previewBounds, typedAddress } = await import('./picks');
const { sessionStore } = await import('../../stores/sessionStore');
const { dockRect } = await import('../../lib/paneDock');
const { sessionRecord } = await import('../../../test/testRecords');

const slot = dockRect(300, 100, 800, 600);
const free = { windowWidth: 1920, railOpen: false, railWidth: 280, drawerOpen: false, drawerWidth: 380 };

const fourClasses = pickedElement({
  selector: 'body > div.wrap > button.big.primary',
  tag: 'button',
  text: 'Pick me',
  classes: 'big primary  extra last',
  attrs: { class: 'big primary  extra last', style: 'x', 'data-role': 'go', id: 'b"1', a: '1', b: '2', c: '3', d: '4', e: '5' },
  url: 'http://127.0.0.1:5173/',
});

describe('the preview rules', () => {
  it.each([
    ['below the toolbar', slot, false, free, { x: 300, y: 136, w: 800, h: 564 }],
    ['a canvas fills the slot', slot, true, free, { x: 300, y: 100, w: 800, h: 600 }],
    ['the open rail cuts the right edge', slot, false, { ...free, windowWidth: 1200, railOpen: true }, { x: 300, y: 136, w: 620, h: 564 }],
    ['so does the drawer', slot, false, { ...free, windowWidth: 1200, drawerOpen: true }, { x: 300, y: 136, w: 520, h: 564 }],
    ['never below zero', slot, false, { ...free, windowWidth: 500, railOpen: true, drawerOpen: true }, { x: 300, y: 136, w: 0, h: 564 }],
  ])('bounds: %s', (_, s, canvas, limits, bounds) => {
    expect(previewBounds(s, canvas, limits)).toEqual(bounds);
  });

  it.each([
    ['localhost:3000/a', 'http://localhost:3000/a'],
    ['  https://example.com  ', 'https://example.com'],
    ['http://x', 'http://x'],
    ['   ', null],
  ])('typed address %j loads %j', (typed, url) => {
    expect(typedAddress(typed)).toBe(url);
  });

  it('the summary names three classes; the request lists them all and six attributes', () => {
    expect(pickSummary(fourClasses)).toBe('<button> .big.primary.extra\nbody > div.wrap > button.big.primary\n— Pick me');
    expect(pickRequestText(fourClasses, '  色を赤に  ')).toBe(
      [
        '[korvane picked]',
        'selector: body > div.wrap > button.big.primary',
        'tag: <button>',
        'class: big primary  extra last',
        'attrs: data-role="go" id="b\\"1" a="1" b="2" c="3" d="4"',
        'text: "Pick me"',
        'url: http://127.0.0.1:5173/',
        '',
        '色を赤に',
        '',
      ].join('\n'),
    );
    const bare = pickedElement({ selector: '#x', tag: 'div', url: 'http://h/' });
    expect(pickSummary(bare)).toBe('<div>\n#x');
    expect(pickRequestText(bare, 'a')).toBe('[korvane picked]\nselector: #x\ntag: <div>\nurl: http://h/\n\na\n');
  });
});

describe('DevPreview', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    fakeShell.reset();
    Object.defineProperty(window, 'innerWidth', { value: 1920, configurable: true });
    sessionStore.setState({ sessions: [], overlayCount: 0, railOpen: false, drawerMode: null, devPreviews: { s1: { url: 'http://localhost:3000', layout: 'split-right' } } });
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
  });

  const draw = (rect = slot) =>
    act(async () => {
      root.render(<DevPreview sessionId="s1" slotRect={rect} />);
      await flush();
    });
  const devCalls = () => fakeShell.calls.filter((c) => c.cmd.startsWith('devview_')).map((c) => [c.cmd, c.args]);

  it('opens at its bounds, steps aside for an overlay and comes back at the same place', async () => {
    await draw();
    const bounds = { x: 300, y: 136, w: 800, h: 564 };
    expect(devCalls()).toEqual([
      ['devview_open', { url: 'http://localhost:3000', bounds }],
      ['devview_set_picker', { enabled: false }],
    ]);
    await act(async () => (host.querySelector('.dev-preview-picker') as HTMLButtonElement).click());
    fakeShell.calls.length = 0;
    await act(async () => sessionStore.getState().pushOverlay());
    await act(async () => sessionStore.getState().popOverlay());
    await draw(dockRect(300, 100, 700, 600));
    // The page comes back loaded afresh, its picker off, and so is the button.
    expect(devCalls()).toEqual([
      ['devview_hide', {}],
      ['devview_set_picker', { enabled: false }],
      ['devview_open', { url: 'http://localhost:3000', bounds }],
      ['devview_set_bounds', { bounds: { ...bounds, w: 700 } }],
    ]);
    expect(host.querySelector('.dev-preview-picker')!.className).not.toContain('active');
    fakeShell.calls.length = 0;
    act(() => root.unmount());
    root = createRoot(host);
    expect(devCalls()).toEqual([['devview_hide', {}]]);
  });

  it('Enter in the address bar loads the address once; the toolbar reloads, picks and closes', async () => {
    await draw();
    fakeShell.calls.length = 0;
    const input = host.querySelector<HTMLInputElement>('.dev-preview-url-input')!;
    expect(input.value).toBe('http://localhost:3000');
    expect(input.getAttribute('spellcheck')).toBe('false');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    const enter = async (text: string) => {
      act(() => {
        setter.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await act(async () => {
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        await flush();
      });
    };
    await enter('  ');
    await enter('localhost:5173/app');
    expect(devCalls()).toEqual([['devview_navigate', { url: 'http://localhost:5173/app' }]]);
    expect(sessionStore.getState().devPreviews.s1.url).toBe('http://localhost:5173/app');

    fakeShell.calls.length = 0;
    const picker = host.querySelector<HTMLButtonElement>('.dev-preview-picker')!;
    expect(picker.title).toBe('要素ピッカー ON');
    await act(async () => {
      (host.querySelector('[title="再読込"]') as HTMLButtonElement).click();
      picker.click();
      await flush();
    });
    expect(picker.className).toContain('active');
    expect(picker.title).toBe('要素ピッカー OFF');
    expect(devCalls()).toEqual([
      ['devview_reload', {}],
      ['devview_set_picker', { enabled: true }],
    ]);
    await act(async () => (host.querySelector('[title="閉じる"]') as HTMLButtonElement).click());
    expect(sessionStore.getState().devPreviews.s1).toBeUndefined();
  });

  it('a canvas draws no frame: the native view alone fills the dock', async () => {
    sessionStore.setState({ devPreviews: { s1: { url: 'asset://localhost/%2Fh%2Fc.html', layout: 'split-right', canvasTitle: 'Report', canvasId: 'c1' } } });
    await draw();
    expect(host.querySelector('.dev-preview-frame')).toBeNull();
    expect(devCalls()[0]).toEqual(['devview_open', { url: 'asset://localhost/%2Fh%2Fc.html', bounds: { x: 300, y: 100, w: 800, h: 600 } }]);
  });

  it.each([
    ['claude', 'Claude'],
    ['codex', 'Codex'],
  ] as const)('the request for a pick in a %s session names its agent', async (agentKind, name) => {
    sessionStore.setState({ sessions: [sessionRecord('s1', { agentKind })] });
    await draw();
    await act(() => fakeShell.emit('devview://picked', { selector: '#one', tag: 'h1', text: 'One', classes: '', attrs: {}, url: 'http://h/' }));
    expect(document.querySelector('.dev-picker-dialog')?.textContent).toContain(`選択した要素を ${name} に依頼`);
    await act(async () => void document.querySelector('.dev-picker-overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
  });

  it('picks wait in order; each asks for a request and types it into the agent', async () => {
    await draw();
    await act(async () => (host.querySelector('.dev-preview-picker') as HTMLButtonElement).click());
    await act(() => fakeShell.emit('devview://picked', { selector: '#one', tag: 'h1', text: 'One', classes: '', attrs: {}, url: 'http://h/' }));
    await act(() => fakeShell.emit('devview://picked', { selector: '#two', tag: 'p', text: '', classes: 'a b c d', attrs: {}, url: 'http://h/' }));
    expect(host.querySelector('.dev-preview-picker')!.className).not.toContain('active');
    const summary = () => document.querySelector('.dev-picker-dialog .dev-picker-element')?.textContent;
    expect(summary()).toBe('<h1>\n#one\n— One');
    expect(document.activeElement?.className).toBe('dev-picker-textarea');

    // The first is cancelled by a press beside the box; the second is sent, once the
    // write has gone through.
    await act(async () => void document.querySelector('.dev-picker-overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(summary()).toBe('<p> .a.b.c\n#two');
    let fail = true;
    fakeShell.answer('session_write', () => {
      if (fail) throw new Error('session not found');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const area = document.querySelector<HTMLTextAreaElement>('.dev-picker-textarea')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    act(() => {
      setter.call(area, '消して');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const enter = () =>
      act(async () => {
        area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        await flush();
      });
    await enter();
    expect(summary()).toBe('<p> .a.b.c\n#two');
    fail = false;
    await enter();
    expect(document.querySelector('.dev-picker-dialog')).toBeNull();
    expect(fakeShell.called('session_write').at(-1)).toEqual({
      id: 's1',
      data: '[korvane picked]\nselector: #two\ntag: <p>\nclass: a b c d\nurl: http://h/\n\n消して\n',
      inputOrigin: 'system',
    });
    warn.mockRestore();
  });
});
