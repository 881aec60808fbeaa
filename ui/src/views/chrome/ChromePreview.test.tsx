import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, laidOut, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: ChromePreview } = await import('./ChromePreview');
const { default: ChromeCapture } = await import('./ChromeCapture');
const { clearCaptures } = await import('./chromeCapture');
const { sessionStore } = await import('../../stores/sessionStore');
const { sessionRecord } = await import('../../../test/testRecords');

const windows = [
  { id: 7, title: 'Docs - Google Chrome', width: 800, height: 600, tabs: [] },
  {
    id: 9,
    title: 'App - Google Chrome',
    width: 800,
    height: 600,
    tabs: [
      { index: 1, title: 'App', url: 'http://localhost:3000/', active: true },
      { index: 2, title: '', url: 'https://example.com/', active: false },
      { index: 3, title: '', url: '', active: false },
    ],
  },
];

let host: HTMLDivElement;
let root: Root;
let shots = 0;
beforeEach(() => {
  vi.useFakeTimers();
  laidOut();
  clearCaptures();
  fakeShell.reset();
  shots = 0;
  fakeShell.answer('capture_chrome_window', ({ windowId }) => ({ dataUrl: `data:image/jpeg;base64,${windowId}-${++shots}`, width: 4, height: 3 }));
  fakeShell.answer('list_chrome_windows', () => windows);
  sessionStore.setState({ sessions: [sessionRecord('s1', { usesCic: true })], chromeWindowIds: { s1: 9 }, cicHidden: {} });
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
  laidOut(false);
  vi.useRealTimers();
});

const draw = (node: React.ReactNode) =>
  act(async () => {
    root.render(node);
    await flush();
  });
const later = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });

describe('ChromePreview', () => {
  it('two views of one window share one capture every 3 s; the last picture waits for the next view', async () => {
    const session = sessionStore.getState().sessions[0];
    await draw(
      <>
        <ChromePreview sessionId="s1" />
        <ChromeCapture session={session} />
      </>,
    );
    expect(fakeShell.called('capture_chrome_window')).toEqual([{ windowId: 9 }]);
    expect([...host.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual(['data:image/jpeg;base64,9-1', 'data:image/jpeg;base64,9-1']);
    await later(3_000);
    await later(3_000);
    expect(fakeShell.called('capture_chrome_window')).toHaveLength(3);
    await draw(null);
    await later(9_000);
    expect(fakeShell.called('capture_chrome_window')).toHaveLength(3);
    fakeShell.answer('capture_chrome_window', () => new Promise(() => {}));
    await draw(<ChromeCapture session={session} />);
    expect(host.querySelector('img')!.getAttribute('src')).toBe('data:image/jpeg;base64,9-3');
  });

  it('shows its window\'s tabs; a chip brings its tab forward, the header brings Chrome forward', async () => {
    await draw(<ChromePreview sessionId="s1" />);
    const chips = [...host.querySelectorAll('.chrome-tab-chip')];
    expect(chips.map((c) => [c.textContent, c.className, c.getAttribute('title')])).toEqual([
      ['App', 'chrome-tab-chip active', 'App\nhttp://localhost:3000/'],
      ['https://example.com/', 'chrome-tab-chip', '\nhttps://example.com/'],
      ['tab 3', 'chrome-tab-chip', '\n'],
    ]);
    await act(async () => (chips[1] as HTMLButtonElement).click());
    expect(fakeShell.called('activate_chrome_tab')).toEqual([{ windowTitle: 'App - Google Chrome', tabIndex: 2 }]);
    const header = host.querySelector('.chrome-preview-header')!;
    expect(header.getAttribute('title')).toBe('ダブルクリックで Chrome を前面に');
    await act(async () => void header.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await act(async () => (host.querySelector('[title="Chrome に切替"]') as HTMLButtonElement).click());
    expect(fakeShell.called('focus_chrome')).toEqual([{ preferUrlPrefix: null }, { preferUrlPrefix: null }]);
    await act(async () => (host.querySelector('[title="閉じる"]') as HTMLButtonElement).click());
    expect(sessionStore.getState().cicHidden.s1).toBe(true);
  });

  it('an unknown window shows the first listed; a failed capture shows its text until one succeeds', async () => {
    sessionStore.setState({ chromeWindowIds: {} });
    let failing = true;
    fakeShell.answer('capture_chrome_window', () => {
      if (failing) throw new Error('Chrome window not found');
      return { dataUrl: 'data:image/jpeg;base64,ok', width: 1, height: 1 };
    });
    await draw(<ChromePreview sessionId="s1" />);
    expect(fakeShell.called('capture_chrome_window')).toEqual([{ windowId: null }]);
    expect(host.querySelector('.chrome-preview-error')!.textContent).toBe('Chrome window not found');
    expect(host.querySelector('.chrome-preview-tabs')).toBeNull();
    failing = false;
    await later(3_000);
    expect(host.querySelector('.chrome-preview-error')).toBeNull();
    expect(host.querySelector('img')!.getAttribute('alt')).toBe('Chrome preview');
    expect(host.querySelector('img')!.getAttribute('draggable')).toBe('false');
  });
});
