// The page's one window-level key handler. Its rules run in a fixed order so that text
// fields, editors and terminals keep the keys they own. On Linux and Windows the app
// modifier is Ctrl+Shift and the window modifier Ctrl+Shift+Alt; ⌘ and ⌘+Shift on macOS.
// There the window modifier already holds Alt, so each window action gets a key of its
// own (the half-width snaps Home and End, the page scroll Shift+PageUp/PageDown), and
// Alt with an arrow, the shell's word movement, is left to the terminal: the focus moves
// between panes and tiles with Shift+Alt instead.

import { snapWindow } from '../../bridge/commands/app';
import { currentWindow } from '../../bridge/shell';
import { platformOf } from '../../lib/platform';
import { teamNavigation } from '../../lib/sessionTree';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { settingsStore } from '../../stores/settingsStore';
import {
  closeCurrentSession,
  duplicateMainSession,
  launchSession,
  moveFocusInGrid,
  pinCurrent,
  rotateMainAmongPins,
  scrollCurrentTerminal,
  sendResumeCommand,
  togglePinCurrent,
  toggleShell,
} from '../launcher/launch';
import { whenUnclaimed } from '../common/overlayStack';
import { focusTerminal } from '../terminal/terminalRegistry';
import { viewBuilt, type ViewName } from '../common/View';
import { rootState } from './rootState';

const ARROWS: Record<number, string> = { 37: 'ArrowLeft', 38: 'ArrowUp', 39: 'ArrowRight', 40: 'ArrowDown' };
const ARROW_NAMES = new Set(Object.values(ARROWS));

export function arrowOf(e: KeyboardEvent): string | null {
  if (ARROW_NAMES.has(e.key)) return e.key;
  if (ARROW_NAMES.has(e.code)) return e.code;
  return ARROWS[e.keyCode] ?? null;
}

export interface Modifiers {
  mac: boolean;
  primary: boolean;
  window: boolean;
}

export function modifiersOf(e: KeyboardEvent, mac: boolean): Modifiers {
  return {
    mac,
    primary: mac ? e.metaKey : e.ctrlKey && e.shiftKey && !e.metaKey,
    window: mac ? e.metaKey && e.shiftKey : e.ctrlKey && e.shiftKey && e.altKey && !e.metaKey,
  };
}

// The key as the table names it: a letter, "." or an arrow. With Shift held the key
// text changes ("N", ">"), so the physical key is used where the text is no letter.
export function tableKey(e: KeyboardEvent): string {
  const arrow = arrowOf(e);
  if (arrow) return arrow;
  const key = e.key.toLowerCase();
  if (/^[a-z.]$/.test(key)) return key;
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (letter) return letter[1].toLowerCase();
  if (e.code === 'Period') return '.';
  return key;
}

const EDITABLE = 'input, textarea, select, iframe, [contenteditable=""], [contenteditable="true"]';
const EDITOR_AREAS = '.ProseMirror, .cm-content, .cm-editor, .note-tab, .composer-field';
const TERMINAL = '.term-host, .term-wrapper, .xterm';

// The element with the focus takes its own keys unless it is a terminal's.
function focusIsEditable(): HTMLElement | null {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body || el.closest(TERMINAL)) return null;
  if (el.matches(EDITABLE) || el.isContentEditable || el.closest(EDITOR_AREAS)) return el;
  return null;
}

// Team parent to the child last left upwards from it.
const navDownMemory = new Map<string, string>();
export const resetNavMemory = () => navDownMemory.clear();

function navigation() {
  const s = sessionStore.getState();
  return teamNavigation({
    sessions: s.sessions.filter((r) => !r.parentId),
    teamOf: s.teamOf,
    stayIds: s.stayIds,
    pinnedIds: new Set(s.pinnedIds),
  });
}

function makeMain(id: string | null): void {
  if (!id) return;
  sessionStore.getState().setMain(id);
  focusTerminal(id);
}

const openPickerOrLaunch = () => {
  if (sessionStore.getState().sessions.length > 0) rootState.setState({ pickerOpen: true });
  else void launchSession({});
};

const current = () => {
  const s = sessionStore.getState();
  return s.focusedId ?? s.mainId;
};

const ACTIONS: Record<string, [string, () => void]> = {
  '.': ['skip', () => sessionStore.getState().skip()],
  ArrowLeft: ['prev', () => stepSibling(-1)],
  ArrowRight: ['next', () => stepSibling(1)],
  ArrowUp: ['navup', navUp],
  ArrowDown: ['navdown', navDown],
  n: ['new', openPickerOrLaunch],
  d: ['dup', () => void duplicateMainSession()],
  p: ['pin', togglePinCurrent],
  w: ['kill', () => void closeCurrentSession().catch((error) => console.warn('[korvane] kill failed', error))],
  k: ['drawer', () => sessionStore.getState().toggleDrawer('shortcuts')],
  r: ['resume', () => void sendResumeCommand().catch(() => {})],
  t: ['shell', () => void toggleShell().catch((error) => console.warn('[korvane] shell failed', error))],
  m: ['follow', () => sessionStore.getState().toggleFollowMode()],
  b: ['filetree', () => sessionStore.getState().toggleFileTree()],
  l: ['rail', () => sessionStore.getState().toggleRail()],
  g: ['orggraph', toggleOrgChart],
  s: ['stay', toggleStayCurrent],
};

// Keys whose action opens a view: while that view is not built the key does nothing,
// so no shortcut starts what nobody can see.
const NEEDS_VIEW: Record<string, ViewName> = { t: 'ShellViewer', b: 'FileTree', k: 'ShortcutDrawer' };

function stepSibling(step: number): void {
  const main = sessionStore.getState().mainId;
  if (main) makeMain(navigation().nextSibling(main, step));
}

function navUp(): void {
  const s = sessionStore.getState();
  if (s.viewMode === 'tile') return;
  if (!s.mainId) {
    s.setViewMode('tile');
    return;
  }
  const parent = navigation().parentToLeaveTo(s.mainId);
  if (parent === null) {
    s.setViewMode('tile');
    return;
  }
  navDownMemory.set(parent, s.mainId);
  makeMain(parent);
}

function navDown(): void {
  const s = sessionStore.getState();
  if (s.viewMode === 'tile') {
    s.setViewMode('main');
    return;
  }
  if (s.mainId) makeMain(navigation().childToEnter(s.mainId, navDownMemory.get(s.mainId)));
}

// Whether the org chart opened the rail, so that closing the chart closes it again.
let orgChartOpenedRail = false;

// The rail narrowed to the sessions that need attention (with their parents); the same
// key shows the whole rail again as it was before.
function toggleOrgChart(): void {
  const s = sessionStore.getState();
  if (s.viewMode === 'main' && s.railOpen && s.railAlertsOnly) {
    s.setRailAlertsOnly(false);
    if (orgChartOpenedRail) s.setRailOpen(false);
    orgChartOpenedRail = false;
    return;
  }
  orgChartOpenedRail = !s.railOpen;
  s.setViewMode('main');
  s.setRailOpen(true);
  s.setRailAlertsOnly(true);
}

function toggleStayCurrent(): void {
  const id = current();
  if (!id) return;
  const s = sessionStore.getState();
  s.toggleStay(id);
  const after = sessionStore.getState();
  if (!after.stayIds.has(id) || after.mainId !== id) return;
  const next = after.sessions.find((r) => !r.parentId && r.id !== id && !after.pinnedIds.includes(r.id) && !after.stayIds.has(r.id));
  if (next) after.setMain(next.id);
}

export type SnapMode = 'max' | 'leftHalf' | 'rightHalf' | 'left23' | 'right23';

export function snapRect(mode: SnapMode, area: { x: number; y: number; w: number; h: number }) {
  const width = mode === 'leftHalf' || mode === 'rightHalf' ? Math.round(area.w / 2) : mode === 'max' ? area.w : Math.round((area.w * 2) / 3);
  const right = mode === 'rightHalf' || mode === 'right23';
  return { x: right ? area.x + area.w - width : area.x, y: area.y, width, height: area.h };
}

// The back end places the window; when it refuses, the page places it on the monitor.
export async function snap(mode: SnapMode): Promise<void> {
  try {
    await snapWindow(mode);
    return;
  } catch {
    // placed below
  }
  try {
    const monitor = await currentWindow.currentMonitor();
    if (!monitor) return;
    const { position, size } = monitor.workArea;
    const r = snapRect(mode, { x: position.x, y: position.y, w: size.width, h: size.height });
    if (await currentWindow.isMaximized()) await currentWindow.unmaximize();
    await currentWindow.setPosition(r.x, r.y);
    await currentWindow.setSize(r.width, r.height);
  } catch (error) {
    console.error('[snap] failed', error);
  }
}

// The snap a window-modifier key asks for. On macOS Alt picks two thirds over half; elsewhere
// Alt is part of the modifier, so ← and → take two thirds and Home and End the halves.
function snapModeOf(e: KeyboardEvent, arrow: string | null, mac: boolean): SnapMode | null {
  if (arrow === 'ArrowUp') return 'max';
  if (arrow === 'ArrowLeft' || arrow === 'ArrowRight') {
    const side = arrow === 'ArrowLeft' ? 'left' : 'right';
    return mac && !e.altKey ? `${side}Half` : `${side}23`;
  }
  if (!mac && (e.key === 'Home' || e.code === 'Home')) return 'leftHalf';
  if (!mac && (e.key === 'End' || e.code === 'End')) return 'rightHalf';
  return null;
}

function stop(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopImmediatePropagation();
}

// `fromFrame`: a key that a page in a frame handed over for the window's shortcuts; the
// frame has the focus, but the key is the window's.
export function handleKey(e: KeyboardEvent, userAgent = navigator.userAgent, fromFrame = false): void {
  const mac = platformOf(userAgent) === 'mac';
  const mods = modifiersOf(e, mac);
  const arrow = arrowOf(e);

  if (e.key === 'Tab' && (e.altKey || e.ctrlKey) && !e.metaKey) {
    stop(e);
    window.dispatchEvent(new CustomEvent('korvane:cycle-tab', { detail: { dir: e.shiftKey ? -1 : 1 } }));
    return;
  }
  if (arrow && document.querySelector('.vo-overlay') && (e.metaKey || e.ctrlKey) && !e.shiftKey && !e.altKey) {
    stop(e);
    window.dispatchEvent(new CustomEvent('korvane:office-navigate', { detail: { key: arrow } }));
    return;
  }
  // A modal dialog owns the keys while it is open.
  if (document.querySelector('[aria-modal="true"]')) return;
  const editable = fromFrame ? null : focusIsEditable();
  if (editable) {
    // Escape is the field's first: one it leaves unclaimed takes the focus out of it, so
    // the next keys are the window's. A field that cancels an edit with it claims it.
    if (e.key === 'Escape' && !e.isComposing) whenUnclaimed(e, () => document.activeElement === editable && editable.blur());
    return;
  }
  const snapMode = mods.window ? snapModeOf(e, arrow, mac) : null;
  if (snapMode) {
    stop(e);
    void snap(snapMode);
    return;
  }
  if ((arrow === 'ArrowUp' || arrow === 'ArrowDown') && e.shiftKey && !e.ctrlKey && !e.altKey) {
    stop(e);
    scrollCurrentTerminal(arrow === 'ArrowUp' ? -1 : 1, mac && e.metaKey);
    return;
  }
  if (!mac && (e.key === 'PageUp' || e.key === 'PageDown') && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) {
    stop(e);
    scrollCurrentTerminal(e.key === 'PageUp' ? -1 : 1, true);
    return;
  }
  if (arrow && e.altKey && !mods.primary && (mac ? !e.shiftKey : e.shiftKey && !e.ctrlKey && !e.metaKey)) {
    stop(e);
    if (sessionStore.getState().viewMode === 'tile') {
      moveFocusInGrid(arrow.slice(5).toLowerCase() as 'left' | 'right' | 'up' | 'down');
    } else if (arrow === 'ArrowLeft' || arrow === 'ArrowRight') {
      rotateMainAmongPins(arrow === 'ArrowLeft' ? -1 : 1);
    }
    return;
  }
  if (mods.primary && !e.altKey) {
    const font = fontStep(e);
    if (font !== null) {
      stop(e);
      const settings = settingsStore.getState();
      if (font === 0) settings.resetTerminalFontSize();
      else settings.bumpTerminalFontSize(font);
      console.log(`[korvane] font ${font === 0 ? '0' : font > 0 ? '+' : '-'} shortcut`);
      return;
    }
  }
  if (mods.window) {
    const key = tableKey(e);
    if (key === 'p') {
      stop(e);
      if (pinCurrent()) trackUiAction('pin-and-new', 'shortcut');
      openPickerOrLaunch();
      return;
    }
    if (key === 'd') {
      stop(e);
      if (sessionStore.getState().mainId) rootState.setState({ dupOpen: true });
      return;
    }
  }
  if (mods.primary && !e.altKey && !(mac && e.shiftKey)) {
    const key = tableKey(e);
    const action = ACTIONS[key];
    if (!action || (NEEDS_VIEW[key] && !viewBuilt(NEEDS_VIEW[key]))) return;
    stop(e);
    trackUiAction(action[0], 'shortcut', { sessions_open: sessionStore.getState().sessions.length });
    action[1]();
  }
}

// +1, −1 or 0 (reset) for the font keys; null for any other key.
function fontStep(e: KeyboardEvent): number | null {
  if (e.key === '+' || e.key === '=' || e.code === 'Equal' || (e.shiftKey && e.code === 'Semicolon')) return 1;
  if (e.key === '-' || e.key === '_' || e.code === 'Minus') return -1;
  if (e.key === '0' || e.code === 'Digit0') return 0;
  return null;
}

// The event a frame's host sends with a key the page in it handed over.
const FRAME_KEY_EVENT = 'korvane:frame-key';

export function installShortcuts(): () => void {
  const onKey = (e: KeyboardEvent) => handleKey(e);
  const onFrameKey = (e: Event) => handleKey(new KeyboardEvent('keydown', { ...(e as CustomEvent<KeyboardEventInit>).detail, cancelable: true }), navigator.userAgent, true);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener(FRAME_KEY_EVENT, onFrameKey);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener(FRAME_KEY_EVENT, onFrameKey);
  };
}
