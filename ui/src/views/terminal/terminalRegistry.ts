// One terminal widget per session for the page's life. Views borrow a widget's wrapper
// and give it back to the park, so the screen, the scrollback and the attachment to
// the back end survive every change of layout.

import { EMPTY_DRAFT, feedDraft, type DraftState } from '../../lib/inputDraft';
import { screenTail, type ScreenTail } from '../../lib/screenTail';
import { sessionStore } from '../../stores/sessionStore';
import { settingsStore } from '../../stores/settingsStore';
import { paletteById } from '../../styles/palettes';
import { copyLog, installCopyDiagnostics, keyHandler, pasteOnMiddleClick } from './copyPaste';
import { startBlink, stopBlink, wakeBlink } from './cursorBlink';
import { realDeps, setDrawing, skipEmptySelectionRedraws, type Fitter, type TerminalDeps, type Widget } from './widget';

export const THUMB_COLS = 120;
export const THUMB_ROWS = 30;
export const MODE_DEBOUNCE_MS = 450;
const FONT_FAMILY = 'ui-monospace, SFMono-Regular, "SF Mono", Menlo, Monaco, Consolas, monospace';

let deps = realDeps;
// Tests replace the widget and the back end.
export function setTerminalDeps(next: Partial<TerminalDeps> | null): void {
  deps = next ? { ...realDeps, ...next } : realDeps;
}

export interface TerminalEntry {
  widget: Widget;
  fitter: Fitter;
  wrapper: HTMLDivElement;
  input: { dispose(): void };
  modeMain: boolean;
  disposed: boolean;
  // The accelerated renderer, held only while the widget is the main terminal: the web
  // view keeps few WebGL contexts alive, and a parked widget or a thumbnail draws
  // seldom enough for the default renderer.
  accel: { dispose(): void } | null;
  accelWanted: boolean;
}

const registry = new Map<string, TerminalEntry>();
const modeTimers = new Map<string, ReturnType<typeof setTimeout>>();
const drafts = new Map<string, DraftState>();
const lineListeners = new Set<(id: string, line: string) => void>();

let park: HTMLDivElement | null = null;
export function terminalPark(): HTMLDivElement {
  if (park && park.isConnected) return park;
  park = document.createElement('div');
  park.id = 'term-park';
  Object.assign(park.style, {
    position: 'absolute',
    left: '-99999px',
    top: '-99999px',
    width: '960px',
    height: '420px',
    overflow: 'hidden',
    pointerEvents: 'none',
  });
  document.body.appendChild(park);
  return park;
}

export function ensureTerminal(id: string): TerminalEntry {
  const existing = registry.get(id);
  if (existing) return existing;
  const settings = settingsStore.getState();
  const palette = paletteById(settings.terminalTheme);
  const { widget, fitter } = deps.createWidget({
    fontFamily: FONT_FAMILY,
    fontSize: settings.terminalFontSize,
    scrollback: 5000,
    cursorBlink: true,
    macOptionClickForcesSelection: true,
    allowProposedApi: true,
    theme: {
      background: palette.background,
      foreground: palette.foreground,
      cursor: palette.cursor,
      selectionBackground: palette.selectionBackground,
    },
  });
  const wrapper = document.createElement('div');
  wrapper.className = 'term-wrapper';
  wrapper.style.width = '100%';
  wrapper.style.height = '100%';
  terminalPark().appendChild(wrapper);
  widget.open(wrapper);
  skipEmptySelectionRedraws(widget);
  setDrawing(widget, false);
  widget.attachCustomKeyEventHandler(keyHandler(widget));
  // The first message is the session's scrollback: replies that the widget makes to
  // terminal queries found in it are not sent back to the session as input.
  let replaying = false;
  let firstMessage = true;
  const input = widget.onData((data) => {
    if (replaying && data.startsWith('\x1b')) return;
    wakeBlink(wrapper, true);
    trackInput(id, data);
    deps.write(id, data).catch((error) => console.warn('[terminal] write failed', error));
  });
  widget.textarea?.addEventListener('focus', () => {
    sessionStore.getState().setFocused(id);
    startBlink(wrapper);
  });
  // The window losing focus blurs the widget too, so the blink rests with the window.
  widget.textarea?.addEventListener('blur', () => stopBlink(wrapper));
  // As with the widget's own blink, a cursor that moves shows at once.
  widget.onCursorMove(() => wakeBlink(wrapper, false));
  widget.onSelectionChange(() => copyLog.add(`selection change len=${widget.getSelection().length}`));
  pasteOnMiddleClick(wrapper, widget);
  wrapper.addEventListener('mousedown', (e) =>
    copyLog.add(
      `mousedown button=${e.button} alt=${e.altKey} shift=${e.shiftKey} cmd=${e.ctrlKey && e.shiftKey} tracking=${widget.modes.mouseTrackingMode}`,
    ),
  );
  const entry: TerminalEntry = { widget, fitter, wrapper, input, modeMain: false, disposed: false, accel: null, accelWanted: false };
  registry.set(id, entry);
  deps
    .attach(id, (bytes) => {
      if (entry.disposed) return;
      // xterm.js refuses input beyond 50 MB pending; a throw here would stall the
      // channel's ordered delivery, so the refusal is reported and delivery goes on.
      try {
        if (firstMessage) {
          firstMessage = false;
          replaying = true;
          widget.write(bytes, () => (replaying = false));
        } else {
          widget.write(bytes);
        }
      } catch (error) {
        console.error('[terminal] output dropped', error);
      }
    })
    .catch((error) => console.warn('[terminal] attach failed', error));
  return entry;
}

export const terminalEntry = (id: string) => registry.get(id);

function sendSize(id: string, entry: TerminalEntry): void {
  deps.resize(id, entry.widget.cols, entry.widget.rows).catch(() => {});
}

function fitAndSend(id: string, entry: TerminalEntry): void {
  try {
    entry.fitter.fit();
  } catch {
    return;
  }
  sendSize(id, entry);
}

// Tries the accelerated renderer for a main terminal; when it cannot start, the
// default renderer stays and nothing is shown.
function setAccelerated(entry: TerminalEntry, on: boolean): void {
  entry.accelWanted = on;
  if (!on) {
    entry.accel?.dispose();
    entry.accel = null;
    return;
  }
  if (entry.accel) return;
  deps.accelerate(entry.widget).then(
    (accel) => {
      if (entry.accelWanted && !entry.disposed && !entry.accel) entry.accel = accel;
      else accel.dispose();
    },
    () => {},
  );
}

export function setTerminalMode(id: string, isMain: boolean): void {
  const entry = registry.get(id);
  if (!entry) return;
  entry.modeMain = isMain;
  setAccelerated(entry, isMain);
  entry.wrapper.classList.toggle('is-main', isMain);
  entry.wrapper.classList.toggle('is-thumb', !isMain);
  const pending = modeTimers.get(id);
  if (pending !== undefined) clearTimeout(pending);
  modeTimers.set(
    id,
    setTimeout(() => {
      modeTimers.delete(id);
      if (entry.disposed) return;
      try {
        if (entry.modeMain) entry.fitter.fit();
        else entry.widget.resize(THUMB_COLS, THUMB_ROWS);
      } catch {
        return;
      }
      sendSize(id, entry);
    }, MODE_DEBOUNCE_MS),
  );
}

// A parked widget is neither main nor thumbnail: it keeps the size it had, and a fit
// still pending from its last mount would only fit it to the park.
function parkWrapper(id: string, entry: TerminalEntry): void {
  terminalPark().appendChild(entry.wrapper);
  setDrawing(entry.widget, false);
  setAccelerated(entry, false);
  entry.modeMain = false;
  entry.wrapper.classList.remove('is-main', 'is-thumb');
  const pending = modeTimers.get(id);
  if (pending !== undefined) clearTimeout(pending);
  modeTimers.delete(id);
}

// The places that show each terminal, latest last: the terminal lives in the latest,
// and goes back to the one beneath when that place goes (the office's focus view over
// the stage's pane, say), so no pane is left without its terminal.
const hosts = new Map<string, Array<{ container: HTMLElement; isMain: boolean }>>();

function placeIn(id: string, entry: TerminalEntry, container: HTMLElement, isMain: boolean): void {
  if (entry.wrapper.parentElement !== container) container.appendChild(entry.wrapper);
  setDrawing(entry.widget, true);
  setTerminalMode(id, isMain);
}

export function mountTerminal(id: string, container: HTMLElement, isMain: boolean): () => void {
  const entry = ensureTerminal(id);
  const host = { container, isMain };
  const list = hosts.get(id) ?? [];
  list.push(host);
  hosts.set(id, list);
  placeIn(id, entry, container, isMain);
  let frame: number | null = null;
  const observer =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver(() => {
          if (!entry.modeMain || frame !== null) return;
          frame = requestAnimationFrame(() => {
            frame = null;
            if (entry.modeMain && !entry.disposed) fitAndSend(id, entry);
          });
        });
  observer?.observe(container);
  return () => {
    observer?.disconnect();
    if (frame !== null) cancelAnimationFrame(frame);
    const left = (hosts.get(id) ?? []).filter((h) => h !== host && h.container.isConnected);
    if (left.length > 0) hosts.set(id, left);
    else hosts.delete(id);
    if (entry.wrapper.parentElement !== container || entry.disposed) return;
    const below = left.at(-1);
    if (below) placeIn(id, entry, below.container, below.isMain);
    else parkWrapper(id, entry);
  };
}

export function focusTerminal(id: string): boolean {
  const entry = registry.get(id);
  if (!entry) return false;
  entry.widget.focus();
  return entry.wrapper.contains(document.activeElement);
}

// Whether the session's terminal is in the page as a main terminal: not a thumbnail, not
// parked.
export function terminalShownAsMain(id: string): boolean {
  const entry = registry.get(id);
  return !!entry && entry.modeMain && entry.wrapper.isConnected;
}

// The session whose terminal holds the keyboard, if one does.
export function terminalWithKeyboard(): string | null {
  const active = document.activeElement;
  if (!active) return null;
  for (const [id, entry] of registry) if (entry.wrapper.contains(active)) return id;
  return null;
}

export const isTerminalElement = (node: unknown): boolean =>
  node instanceof Element && node.closest('.term-host, .term-wrapper, .xterm') !== null;

export function isTerminalEvent(event: Event): boolean {
  return isTerminalElement(event.target) || isTerminalElement(document.activeElement);
}

export function refitTerminal(id: string): void {
  const entry = registry.get(id);
  if (entry?.modeMain) fitAndSend(id, entry);
}

// Through the widget's own scrolling: a wheel event sent to its viewport element moves
// nothing in xterm.js 6.
export function scrollTerminal(id: string, amount: number, unit: 'line' | 'page'): void {
  const entry = registry.get(id);
  if (!entry) return;
  if (unit === 'page') entry.widget.scrollPages(amount);
  else entry.widget.scrollLines(amount);
}

export function tailOfBuffer(widget: Pick<Widget, 'buffer'>, max = 6): ScreenTail {
  const buffer = widget.buffer.active;
  return screenTail(buffer.length, (i) => buffer.getLine(i)?.translateToString(true) ?? '', max);
}

export function readScreenTail(id: string, max = 6): ScreenTail {
  const entry = registry.get(id);
  return entry ? tailOfBuffer(entry.widget, max) : { lines: [], busy: false };
}

export function disposeTerminal(id: string): void {
  hosts.delete(id);
  const entry = registry.get(id);
  if (entry) {
    entry.disposed = true;
    setAccelerated(entry, false);
    entry.input.dispose();
    stopBlink(entry.wrapper);
    entry.widget.dispose();
    entry.wrapper.remove();
    registry.delete(id);
  }
  const timer = modeTimers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  modeTimers.delete(id);
  clearDraft(id);
}

export function onLineSubmitted(callback: (id: string, line: string) => void): () => void {
  lineListeners.add(callback);
  return () => lineListeners.delete(callback);
}

export function trackInput(id: string, data: string): void {
  const store = sessionStore.getState();
  // A key pressed at an approval menu ("1", "3", Enter) picks an answer: it is neither
  // a draft left in the input field nor the start of the next prompt.
  if (store.sessions.find((s) => s.id === id)?.status === 'awaiting-approval') return;
  const { state, submitted } = feedDraft(drafts.get(id) ?? EMPTY_DRAFT, data);
  for (const line of submitted) {
    if (line !== '') store.setLastInput(id, line);
    for (const listener of [...lineListeners]) listener(id, line);
  }
  drafts.set(id, state);
  store.setDraft(id, state.text);
}

export function clearDraft(id: string): void {
  drafts.delete(id);
  sessionStore.getState().setDraft(id, '');
}

function applyPalette(): void {
  const palette = paletteById(settingsStore.getState().terminalTheme);
  document.documentElement.style.setProperty('--c-term-bg', palette.background);
  for (const entry of registry.values()) {
    entry.widget.options.theme = {
      background: palette.background,
      foreground: palette.foreground,
      cursor: palette.cursor,
      selectionBackground: palette.selectionBackground,
    };
  }
}

// Page start: the park, the terminal background and the reactions to the settings.
export function installTerminals(): () => void {
  terminalPark();
  applyPalette();
  const removeDiagnostics = installCopyDiagnostics();
  const unsubscribe = settingsStore.subscribe((state, prev) => {
    if (state.terminalTheme !== prev.terminalTheme) applyPalette();
    if (state.terminalFontSize !== prev.terminalFontSize) {
      for (const [id, entry] of registry) {
        entry.widget.options.fontSize = state.terminalFontSize;
        if (entry.modeMain) fitAndSend(id, entry);
      }
    }
  });
  return () => {
    unsubscribe();
    removeDiagnostics();
  };
}
