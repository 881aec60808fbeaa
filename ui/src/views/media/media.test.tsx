import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);
vi.mock('../../bridge/fallbacks', async (original) => ({ ...(await original<object>()), isDesktopShell: true }));

const rules = await import('./mediaRules');
const { importDropped, MediaViewerTab } = await import('./MediaViewerTab');
const { MediaGallery } = await import('./MediaGallery');

describe('viewer rules', () => {
  it('zooms by 1.25 between 25 % and 800 %', () => {
    let zoom = 1;
    for (let i = 0; i < 5; i++) zoom = rules.zoomIn(zoom);
    expect(rules.zoomLabel(zoom)).toBe('305%');
    for (let i = 0; i < 20; i++) zoom = rules.zoomIn(zoom);
    expect(zoom).toBe(8);
    for (let i = 0; i < 40; i++) zoom = rules.zoomOut(zoom);
    expect(zoom).toBe(0.25);
  });

  it.each([
    ['/d/My Shot.PNG', 'image/png', '004_My_Shot.PNG'],
    ['/d/scan', 'image/jpeg', '004_scan.jpg'],
    ['/d/noext', '', '004_noext.png'],
    ['/d/図.webp', 'image/webp', '004__.webp'],
  ])('names a dropped picture %s as %s', (path, mime, name) => {
    expect(rules.imageFileName(4, path, mime)).toBe(name);
  });

  it('names PDF pages by the sequence number, the stem and a two-digit page', () => {
    expect(rules.pdfPageName(7, '/x/Report.PDF', 3)).toBe('007_Report_p03.png');
    expect(rules.pdfPageName(1, '/x/.pdf', 1)).toBe('001_doc_p01.png');
  });

  it('takes a drop at the logical or the device position, never on an element without size', () => {
    const rect = { left: 100, top: 100, width: 200, height: 100 };
    expect(rules.dropInside(rect, { x: 150, y: 150 }, 1)).toBe(true);
    expect(rules.dropInside(rect, { x: 300, y: 300 }, 2)).toBe(true);
    expect(rules.dropInside(rect, { x: 50, y: 150 }, 1)).toBe(false);
    expect(rules.dropInside({ left: 0, top: 0, width: 0, height: 0 }, { x: 0, y: 0 }, 1)).toBe(false);
  });

  it('accepts one of two reports of a drop within 600 ms', () => {
    let now = 1000;
    const gate = rules.dropGate(600, () => now);
    expect(gate()).toBe(true);
    now += 599;
    expect(gate()).toBe(false);
    now += 700;
    expect(gate()).toBe(true);
  });

  it('scrolls a tall picture by 90 % until its end, then moves on', () => {
    const area = { scrollHeight: 1000, clientHeight: 200 };
    expect(rules.arrowMove(1, { ...area, scrollTop: 0 })).toEqual({ scrollBy: 180 });
    expect(rules.arrowMove(1, { ...area, scrollTop: 799 })).toEqual({ item: 1 });
    expect(rules.arrowMove(-1, { ...area, scrollTop: 0 })).toEqual({ item: -1 });
    expect(rules.arrowMove(1, { scrollHeight: 201, clientHeight: 200, scrollTop: 0 })).toEqual({ item: 1 });
  });
});

describe('viewer tab', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    fakeShell.reset();
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
  });

  it('numbers dropped files after those in the folder, a PDF page by page, and skips failures', async () => {
    fakeShell.answer('read_file_data_url', ({ path }) => {
      if (path.includes('broken')) throw new Error('unreadable');
      return { name: 'x', mime: 'image/png', size: 1, data_url: 'data:image/png;base64,AA==' };
    });
    fakeShell.answer('read_pdf_pages', () => ['data:image/png;base64,P1', 'data:image/png;base64,P2']);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await importDropped('/w/media/t1', ['/d/a b.png', '/d/broken.png', '/d/doc.pdf'], 3);
    expect(fakeShell.called('write_plugin_file_b64').map((c) => c.path)).toEqual([
      '/w/media/t1/004_a_b.png',
      '/w/media/t1/006_doc_p01.png',
      '/w/media/t1/006_doc_p02.png',
    ]);
    expect(error).toHaveBeenCalledWith('[viewer] skip', '/d/broken.png', expect.any(Error));
    error.mockRestore();
  });

  it('shows the pictures of its folder and imports a drop on it once', async () => {
    const files = ['/w/korvane/plugins/p/media/t1/001_a.png', '/w/korvane/plugins/p/media/t1/notes.txt'];
    fakeShell.answer('read_dir_files', () => files);
    fakeShell.answer('read_image_data_url', ({ path }) => `data:image/png;base64,${btoa(path)}`);
    fakeShell.answer('read_file_data_url', () => ({ name: 'n', mime: 'image/png', size: 1, data_url: 'data:image/png;base64,AA==' }));
    await act(async () => {
      root.render(<MediaViewerTab session={{ cwd: '/w/korvane/plugins/p' }} tabId="t1" />);
      await flush(20);
    });
    expect(host.querySelectorAll('.mv-img')).toHaveLength(1);
    expect(host.querySelector('.mv-title')!.textContent).toBe('001_a.png');

    const tab = host.querySelector<HTMLElement>('.media-viewer-tab')!;
    tab.getBoundingClientRect = () => ({ left: 0, top: 0, width: 500, height: 500, right: 500, bottom: 500, x: 0, y: 0, toJSON() {} });
    const drop = { type: 'drop', paths: ['/d/new.png'], position: { x: 10, y: 10 } };
    await act(async () => {
      await fakeShell.emit('window://drag-drop', drop);
      await fakeShell.emit('window://drag-drop', drop);
      await flush(20);
    });
    expect(fakeShell.called('write_plugin_file_b64').map((c) => c.path)).toEqual(['/w/korvane/plugins/p/media/t1/003_new.png']);
  });

  it('gallery keys: arrows move without wrapping, zoom keys act in width mode only', async () => {
    const items = [
      { name: 'one', src: 'data:,1' },
      { name: 'two', src: 'data:,2' },
      { name: 'none' },
    ];
    act(() => root.render(<MediaGallery items={items} captureKeys />));
    const gallery = host.querySelector<HTMLElement>('.mv-gallery')!;
    const key = (k: string) => act(() => void gallery.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
    expect(host.querySelector('.mv-count')!.textContent).toBe('1 / 2');
    key('ArrowLeft');
    expect(host.querySelector('.mv-title')!.textContent).toBe('one');
    key('ArrowRight');
    key('ArrowRight');
    expect(host.querySelector('.mv-count')!.textContent).toBe('2 / 2');
    key('+');
    expect(host.querySelector('.mv-zoom')!.textContent).toBe('100%');
    act(() => (host.querySelector('.mv-btn') as HTMLButtonElement).click());
    expect(host.querySelector('.mv-btn')!.textContent).toBe('全体表示');
    key('+');
    key('=');
    expect(host.querySelector('.mv-zoom')!.textContent).toBe('156%');
    key('0');
    expect(host.querySelector('.mv-zoom')!.textContent).toBe('100%');
  });
});

describe('page-wide viewer', () => {
  it('opens only with pictures, steps native views aside while open and closes on the backdrop', async () => {
    const { default: MediaViewerOverlay, openMediaViewer } = await import('./MediaViewerOverlay');
    const { mediaViewerStore } = await import('./mediaViewerStore');
    const { sessionStore } = await import('../../stores/sessionStore');
    const { host, root } = openHost();
    act(() => root.render(<MediaViewerOverlay />));
    act(() => openMediaViewer([{ name: 'no picture' }]));
    expect(host.querySelector('.media-viewer')).toBeNull();
    act(() => openMediaViewer([{ name: 'a', src: 'data:,a' }, { name: 'b' }]));
    expect(mediaViewerStore.getState().items).toEqual([{ name: 'a', src: 'data:,a' }]);
    expect(host.querySelector('.mv-count')!.textContent).toBe('1 / 1');
    expect(sessionStore.getState().overlayCount).toBe(1);
    act(() => void host.querySelector('.mv-gallery')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(host.querySelector('.media-viewer')).not.toBeNull();
    act(() => void host.querySelector('.media-viewer')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(host.querySelector('.media-viewer')).toBeNull();
    expect(sessionStore.getState().overlayCount).toBe(0);
    closeHost(host, root);
  });
});
