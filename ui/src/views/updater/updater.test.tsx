import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { noteItems } from '../../lib/releaseNotes';

vi.mock('../../bridge/shell', () => shellModule);

const updater = await import('./updater');
const { default: UpdaterDialog } = await import('./UpdaterDialog');
const { whatsNewFor, LAST_SEEN_KEY } = await import('./WhatsNewDialog');
const { startRoot, FIRST_UPDATE_CHECK_MS } = await import('../root/startup');
const { rootState } = await import('../root/rootState');
const { closeUpdater } = await import('../root/Overlays');

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

const offer = (version: string, body = '') => ({ available: true, currentVersion: '0.40.0', version, date: '', body });

beforeEach(() => {
  fakeShell.reset();
  localStorage.clear();
  updater.resetUpdater();
});

describe('release notes', () => {
  it.each([
    ['', []],
    ['新しい画面｜説明つき・ただの一文', [{ title: '新しい画面', desc: '説明つき' }, { title: 'ただの一文' }]],
    ['- a | b\r\n\n• c |\n●  d｜e|f', [{ title: 'a', desc: 'b' }, { title: 'c' }, { title: 'd', desc: 'e|f' }]],
    ['・x・・y', [{ title: 'x' }, { title: 'y' }]],
  ])('%j gives %j', (body, items) => {
    expect(noteItems(body)).toEqual(items);
  });
});

describe('the update state', () => {
  it('publishes checking again on a second check, then the new result', async () => {
    const seen: string[] = [];
    updater.subscribeUpdater((s) => seen.push(s.status));
    fakeShell.answer('plugin:updater|check', () => null);
    await updater.checkForUpdates();
    fakeShell.answer('plugin:updater|check', () => {
      throw new Error('updates are not configured in this build');
    });
    await updater.checkForUpdates();
    expect(seen).toEqual(['idle', 'checking', 'uptodate', 'checking', 'error']);
  });

  it('shows the download by its share, "…" while the size is unknown, and restarts after the install', async () => {
    const host = document.body.appendChild(document.createElement('div'));
    const root = createRoot(host);
    await act(async () => root.render(<UpdaterDialog onClose={() => {}} />));
    expect(host.textContent).toContain('更新を確認するには下のボタンを押してください。');
    fakeShell.answer('plugin:updater|check', () => offer('0.41.0', '速くなった｜起動が半分に'));
    await act(() => updater.checkForUpdates());
    expect(host.textContent).toContain('新バージョン 0.41.0 が使えます 🎉');
    expect(host.querySelector('.upd-note-desc')?.textContent).toBe('起動が半分に');
    let finish!: () => void;
    fakeShell.answer('plugin:updater|download_and_install', () => new Promise<void>((r) => (finish = r)));
    await act(async () => host.querySelector<HTMLButtonElement>('.upd-install')!.click());
    await act(() => fakeShell.emit('updater://progress', { downloaded: 10, total: 0 }));
    expect(host.textContent).toContain('ダウンロード中 …');
    await act(() => fakeShell.emit('updater://progress', { downloaded: 333, total: 1000 }));
    expect(host.textContent).toContain('ダウンロード中 33%');
    await act(async () => {
      finish();
      await flush();
    });
    expect(fakeShell.called('plugin:process|restart')).toHaveLength(1);
    act(() => root.unmount());
  });

  it('shows a refused release as an error with its text', async () => {
    fakeShell.answer('plugin:updater|check', () => offer('0.41.0'));
    await updater.checkForUpdates();
    fakeShell.answer('plugin:updater|download_and_install', () => {
      throw new Error("the update's signature does not match");
    });
    await updater.downloadAndInstall();
    const states: any[] = [];
    updater.subscribeUpdater((s) => states.push(s));
    expect(states[0]).toMatchObject({ status: 'error', error: "the update's signature does not match" });
  });
});

describe('the root and the updater', () => {
  it('opens the dialog for an offer, not again once dismissed, but a manual check still shows it', async () => {
    vi.useFakeTimers();
    fakeShell.answer('plugin:updater|check', () => offer('0.41.0'));
    const stop = startRoot();
    await vi.advanceTimersByTimeAsync(FIRST_UPDATE_CHECK_MS);
    expect(rootState.getState().updaterOpen).toBe(true);
    closeUpdater();
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.isUpdateDismissed('0.41.0')).toBe(true);
    stop();
    updater.resetUpdater();
    const again = startRoot();
    await vi.advanceTimersByTimeAsync(FIRST_UPDATE_CHECK_MS);
    expect(rootState.getState().updaterOpen).toBe(false);
    await updater.checkForUpdates();
    const states: any[] = [];
    updater.subscribeUpdater((s) => states.push(s.status));
    expect(states).toEqual(['available']);
    again();
    vi.useRealTimers();
  });
});

describe("what's new", () => {
  it('shows nothing at the first start or for a version without an entry, and each entry once', () => {
    expect(whatsNewFor('0.16.0')).toBeNull();
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('0.16.0');
    expect(whatsNewFor('0.40.0')).toBeNull();
    localStorage.setItem(LAST_SEEN_KEY, '0.13.0');
    expect(whatsNewFor('0.14.0')?.plugin).toEqual({ id: 'notes', label: 'ノート' });
    expect(whatsNewFor('0.14.0')).toBeNull();
  });
});
