import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, flush, quietTerminal, shellModule } from '../../../test/fakeShell';

vi.mock('../../bridge/shell', () => shellModule);

// The app's views, as the window has them: some keys open a view only while it is built.
await import('../registry');
const { installShortcuts, resetNavMemory } = await import('./shortcuts');
const { rootState } = await import('./rootState');
const { sessionStore } = await import('../../stores/sessionStore');
const { settingsStore } = await import('../../stores/settingsStore');
const { ensureTerminal, setTerminalDeps, terminalEntry } = await import('../terminal/terminalRegistry');
const { sessionRecord } = await import('../../../test/testRecords');

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)';
let userAgent = LINUX;
let uninstall: () => void;
const store = () => sessionStore.getState();

type Mods = { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean; code?: string };
function press(key: string, m: Mods = {}, target: EventTarget = document.body): KeyboardEvent {
  const e = new KeyboardEvent('keydown', {
    key,
    code: m.code ?? '',
    ctrlKey: !!m.ctrl,
    shiftKey: !!m.shift,
    altKey: !!m.alt,
    metaKey: !!m.meta,
    bubbles: true,
    cancelable: true,
  });
  target.dispatchEvent(e);
  return e;
}
const app = { ctrl: true, shift: true };
const win = { ctrl: true, shift: true, alt: true };

beforeEach(() => {
  userAgent = LINUX;
  vi.spyOn(navigator, 'userAgent', 'get').mockImplementation(() => userAgent);
  fakeShell.reset();
  resetNavMemory();
  setTerminalDeps(quietTerminal);
  rootState.setState({ pickerOpen: false, dupOpen: false });
  sessionStore.setState(emptySessions());
  uninstall = installShortcuts();
});
afterEach(() => {
  uninstall();
  setTerminalDeps(null);
  vi.restoreAllMocks();
});

describe('window shortcuts on Linux', () => {
  it('Ctrl+Shift+N opens the new-session picker when sessions exist', () => {
    store().hydrate([sessionRecord('a')]);
    const e = press('N', app);
    expect(e.defaultPrevented).toBe(true);
    expect(rootState.getState().pickerOpen).toBe(true);
  });

  it.each([
    [LINUX, 'ArrowLeft', win, 'left23'],
    [LINUX, 'ArrowRight', win, 'right23'],
    [LINUX, 'ArrowUp', win, 'max'],
    [LINUX, 'Home', win, 'leftHalf'],
    [LINUX, 'End', win, 'rightHalf'],
    [MAC, 'ArrowLeft', { meta: true, shift: true }, 'leftHalf'],
    [MAC, 'ArrowLeft', { meta: true, shift: true, alt: true }, 'left23'],
  ])('%#: the window modifier with %s snaps to %s', async (ua, key, mods, mode) => {
    userAgent = ua;
    press(key, mods);
    await flush();
    expect(fakeShell.called('snap_window')).toEqual([{ mode }]);
  });

  it('places the window itself when the back end refuses to snap it', async () => {
    fakeShell.answer('snap_window', () => {
      throw new Error('no');
    });
    fakeShell.answer('plugin:window|current_monitor', () => ({ workArea: { position: { x: 0, y: 30 }, size: { width: 1920, height: 1050 } } }));
    fakeShell.answer('plugin:window|is_maximized', () => true);
    press('ArrowRight', win);
    await flush(30);
    expect(fakeShell.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window|'))).toEqual([
      'plugin:window|current_monitor',
      'plugin:window|is_maximized',
      'plugin:window|unmaximize',
      'plugin:window|set_position',
      'plugin:window|set_size',
    ]);
    expect(fakeShell.called('plugin:window|set_position')).toEqual([{ x: 640, y: 30 }]);
    expect(fakeShell.called('plugin:window|set_size')).toEqual([{ width: 1280, height: 1050 }]);
  });

  it('leaves keys typed into a text field alone, and Escape there takes the focus away', async () => {
    store().hydrate([sessionRecord('a'), sessionRecord('b')]);
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    const e = press('N', app, field);
    expect(e.defaultPrevented).toBe(false);
    expect(rootState.getState().pickerOpen).toBe(false);
    const tick = () => new Promise((r) => setTimeout(r, 0));
    press('Escape', {}, field);
    await tick();
    expect(document.activeElement).not.toBe(field);
    // A field that cancels its edit with Escape claims it and keeps the focus.
    field.addEventListener('keydown', (k) => k.preventDefault());
    field.focus();
    press('Escape', {}, field);
    await tick();
    expect(document.activeElement).toBe(field);
    field.remove();
  });

  it('Ctrl+Shift+→ from the last of three sessions makes the first one main', () => {
    store().hydrate(['a', 'b', 'c'].map((id) => sessionRecord(id)));
    store().setMain('c');
    press('ArrowRight', app);
    expect(store().mainId).toBe('a');
    press('ArrowLeft', app);
    expect(store().mainId).toBe('c');
  });

  it('moves up and down a team, back to the child it came from', () => {
    store().hydrate(['p', 'c1', 'c2'].map((id) => sessionRecord(id)));
    store().setTeamParent('c1', 'p');
    store().setTeamParent('c2', 'p');
    store().setMain('c2');
    press('ArrowUp', app);
    expect(store().mainId).toBe('p');
    press('ArrowDown', app);
    expect(store().mainId).toBe('c2');
    store().setMain('p');
    press('ArrowUp', app);
    expect(store().viewMode).toBe('tile');
    press('ArrowDown', app);
    expect(store().viewMode).toBe('main');
  });

  it('Shift+↓ scrolls the focused terminal by one line; Ctrl+Shift+↓ is navdown, not a page', () => {
    store().hydrate([sessionRecord('a'), sessionRecord('b')]);
    store().setFocused('b');
    ensureTerminal('b');
    const lines = vi.spyOn(terminalEntry('b')!.widget, 'scrollLines');
    press('ArrowDown', { shift: true });
    press('ArrowUp', { shift: true });
    expect(lines.mock.calls).toEqual([[1], [-1]]);
    press('ArrowDown', app);
    expect(lines).toHaveBeenCalledTimes(2);
  });

  it('leaves Alt+← and Alt+→ to the terminal and moves the focus between panes with Shift+Alt', () => {
    store().hydrate(['a', 'b'].map((id) => sessionRecord(id)));
    store().setMain('a');
    store().pin('b');
    expect(press('ArrowLeft', { alt: true }).defaultPrevented).toBe(false);
    expect(press('ArrowRight', { alt: true }).defaultPrevented).toBe(false);
    expect(store().mainId).toBe('a');
    expect(press('ArrowRight', { alt: true, shift: true }).defaultPrevented).toBe(true);
    expect(store().mainId).toBe('b');
  });

  it('Shift+PageUp and Shift+PageDown scroll the focused terminal by a page', () => {
    store().hydrate([sessionRecord('a')]);
    store().setFocused('a');
    ensureTerminal('a');
    const pages = vi.spyOn(terminalEntry('a')!.widget, 'scrollPages');
    press('PageUp', { shift: true });
    press('PageDown', { shift: true });
    expect(pages.mock.calls).toEqual([[-1], [1]]);
  });

  it('Ctrl+Shift+G narrows the rail to what needs attention and shows it whole again', () => {
    store().hydrate([sessionRecord('a')]);
    store().setRailOpen(false);
    press('G', app);
    expect([store().railOpen, store().railAlertsOnly]).toEqual([true, true]);
    press('G', app);
    expect([store().railOpen, store().railAlertsOnly]).toEqual([false, false]);
    store().setRailOpen(true);
    press('G', app);
    press('G', app);
    expect([store().railOpen, store().railAlertsOnly]).toEqual([true, false]);
  });

  it('cycles plugin tabs with Ctrl+Tab and sends arrows to an open office', () => {
    const seen: unknown[] = [];
    const onCycle = (e: Event) => seen.push(['cycle', (e as CustomEvent).detail]);
    const onOffice = (e: Event) => seen.push(['office', (e as CustomEvent).detail]);
    window.addEventListener('korvane:cycle-tab', onCycle);
    window.addEventListener('korvane:office-navigate', onOffice);
    press('Tab', { ctrl: true });
    press('Tab', { ctrl: true, shift: true });
    const office = document.createElement('div');
    office.className = 'vo-overlay';
    document.body.appendChild(office);
    press('ArrowLeft', { ctrl: true });
    office.remove();
    window.removeEventListener('korvane:cycle-tab', onCycle);
    window.removeEventListener('korvane:office-navigate', onOffice);
    expect(seen).toEqual([
      ['cycle', { dir: 1 }],
      ['cycle', { dir: -1 }],
      ['office', { key: 'ArrowLeft' }],
    ]);
  });

  it('runs the table of Ctrl+Shift keys by their physical key', () => {
    store().hydrate(['a', 'b', 'c'].map((id) => sessionRecord(id, { status: 'awaiting-input' })));
    store().setMain('a');
    press('P', { ...app, code: 'KeyP' });
    expect(store().pinnedIds).toEqual(['a']);
    expect(store().mainId).toBe('b');
    press('>', { ...app, code: 'Period' });
    expect(store().mainId).toBe('c');
    store().setFocused('c');
    press('S', { ...app, code: 'KeyS' });
    expect(store().stayIds.has('c')).toBe(true);
    expect(store().mainId).toBe('b');
    press('K', app);
    expect(store().drawerMode).toBe('shortcuts');
    press('L', app);
    expect(store().railOpen).toBe(false);
    const size = settingsStore.getState().terminalFontSize;
    vi.spyOn(console, 'log').mockImplementation(() => {});
    press('+', { ...app, code: 'Equal' });
    expect(settingsStore.getState().terminalFontSize).toBe(size + 1);
    press(')', { ...app, code: 'Digit0' });
    expect(settingsStore.getState().terminalFontSize).toBe(13);
  });

  it('runs a key that a page in a frame hands over, though the frame has the focus', () => {
    store().hydrate([sessionRecord('a')]);
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    frame.focus();
    press('K', app, frame);
    expect(store().drawerMode).toBe(null);
    window.dispatchEvent(new CustomEvent('korvane:frame-key', { detail: { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true } }));
    expect(store().drawerMode).toBe('shortcuts');
    frame.remove();
  });

  it('does not take macOS keys on Linux: Meta+N does nothing', () => {
    store().hydrate([sessionRecord('a')]);
    expect(press('n', { meta: true }).defaultPrevented).toBe(false);
    expect(rootState.getState().pickerOpen).toBe(false);
  });
});

describe('platform', () => {
  it('names Linux as itself, so it never gets the macOS behaviour', async () => {
    const { platformOf } = await import('../../lib/platform');
    expect([LINUX, MAC, 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Mozilla/5.0 (iPad; CPU OS 17_0)'].map(platformOf)).toEqual([
      'linux',
      'mac',
      'windows',
      'mac',
    ]);
  });
});
