import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);
vi.mock('../../bridge/fallbacks', async (original) => ({ ...(await original<object>()), isDesktopShell: true }));

const rules = await import('./browserRules');
const { default: BrowserView } = await import('./BrowserView');
const { sessionStore } = await import('../../stores/sessionStore');

const provider = { home: 'https://home.test/', search: 'https://search.test/find', favicons: 'https://icons.test' };

describe('browser rules', () => {
  it.each([
    ['', 'https://home.test/'],
    ['  HTTPS://Example.com/a  ', 'HTTPS://Example.com/a'],
    ['example.com/docs?x=1', 'https://example.com/docs?x=1'],
    ['two words', 'https://search.test/find?q=two+words'],
    ['localhost:5173', 'https://search.test/find?q=localhost%3A5173'],
    ['a.b', 'https://search.test/find?q=a.b'],
  ])('%j opens %s', (text, url) => {
    expect(rules.normalizeAddress(text, provider)).toBe(url);
  });

  it('stars a page and unstars it; a chip deletes every entry of its address', () => {
    let list = rules.toggleBookmark([], 'https://www.example.com/a');
    expect(list).toEqual([{ name: 'example.com', url: 'https://www.example.com/a' }]);
    expect(rules.toggleBookmark(list, 'https://www.example.com/a')).toEqual([]);
    list = [...list, { name: 'again', url: 'https://www.example.com/a' }, { name: '', url: 'https://b.test/' }];
    expect(rules.removeBookmark(list, 'https://www.example.com/a')).toEqual([{ name: '', url: 'https://b.test/' }]);
    expect(rules.bookmarkLabel({ name: '  ', url: 'https://b.test/' })).toBe('b.test');
  });

  it('reads only entries with an address from an array', () => {
    expect(rules.parseBookmarks('[{"name":"a","url":"https://a.test/"},{"name":"no url"},3]')).toEqual([{ name: 'a', url: 'https://a.test/' }]);
    expect(rules.parseBookmarks('{"url":"x"}')).toEqual([]);
    expect(rules.faviconUrl('https://www.a.test/x', provider)).toBe('https://icons.test/s2/favicons?domain=a.test&sz=64');
  });
});

describe('browser view', () => {
  let host: HTMLDivElement;
  let root: Root;
  const rect = { left: 10, top: 40, width: 600, height: 400, right: 610, bottom: 440, x: 10, y: 40, toJSON() {} };
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    fakeShell.reset();
    fakeShell.answer('browser_snapshot', () => 'data:image/png;base64,SNAP');
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('browser-stage') ? rect : ({ ...rect, width: 0, height: 0 } as DOMRect);
    });
    (globalThis as any).ResizeObserver ??= class {
      observe() {}
      disconnect() {}
    };
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('opens over the stage, follows navigation, hides under overlays and closes when it goes', async () => {
    act(() => root.render(<BrowserView session={{ id: 's1', cwd: '/h/korvane/plugins/browser' }} />));
    await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
    const bounds = { x: 10, y: 40, w: 600, h: 400 };
    expect(fakeShell.called('browser_open')).toEqual([{ url: rules.SEARCH.home, bounds }]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
    expect(fakeShell.called('browser_snapshot')).toHaveLength(1);
    expect(sessionStore.getState().browserCovers.s1).toBe('data:image/png;base64,SNAP');
    expect(fakeShell.called('browser_set_bounds').length).toBeGreaterThanOrEqual(2);

    await act(async () => {
      await fakeShell.emit('browser://nav', { url: 'http://127.0.0.1:9/next' });
    });
    expect(host.querySelector<HTMLInputElement>('.browser-url-input')!.value).toBe('http://127.0.0.1:9/next');

    act(() => sessionStore.getState().pushOverlay());
    expect(fakeShell.called('browser_hide')).toHaveLength(1);
    act(() => sessionStore.getState().popOverlay());
    expect(fakeShell.called('browser_show')).toEqual([{ bounds }]);

    const input = host.querySelector<HTMLInputElement>('.browser-url-input')!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, 'example.com');
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await flush();
      input.form!.requestSubmit();
      await flush();
    });
    expect(fakeShell.called('browser_navigate')).toEqual([{ url: 'https://example.com' }]);

    await act(async () => {
      host.querySelector<HTMLButtonElement>('.browser-star')!.click();
      await flush();
    });
    expect(fakeShell.called('write_text_file')).toEqual([
      { path: '/h/korvane/plugins/browser/bookmarks.json', contents: '[\n  {\n    "name": "example.com",\n    "url": "https://example.com"\n  }\n]\n' },
    ]);
    expect(host.querySelector('.browser-fav-label')!.textContent).toBe('example.com');

    act(() => root.unmount());
    expect(fakeShell.called('browser_close')).toHaveLength(1);
    root = createRoot(host);
  });

  it('keeps a bookmarks file that does not parse and says so instead of starring', async () => {
    const { pendingDialogs } = await import('../common/dialogs');
    fakeShell.answer('read_text_file', () => '[{"name":"mine","url":"https://mine.test/"},');
    act(() => root.render(<BrowserView session={{ id: 's1', cwd: '/h/korvane/plugins/browser' }} />));
    await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
    await act(async () => {
      host.querySelector<HTMLButtonElement>('.browser-star')!.click();
      await flush();
    });
    expect(fakeShell.called('write_text_file')).toEqual([]);
    expect(pendingDialogs().at(-1)?.message).toMatch(/^ブックマークを保存できませんでした。/);
  });
});
