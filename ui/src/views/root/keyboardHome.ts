// Where the keyboard rests. While no dialog, overlay or field holds it, the keys belong
// to the terminal the user works in: after the tile view gives the main view back, after
// a click on a button of the header. Otherwise they would go to the page's body, where
// nothing takes them, until a terminal is clicked.

import { sessionStore } from '../../stores/sessionStore';
import { overlayDepth } from '../common/overlayStack';
import { focusTerminal, isTerminalElement, terminalShownAsMain } from '../terminal/terminalRegistry';

const FIELD = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';

// Whether the user is typing into a field or working in a dialog: a session that starts
// waiting must not take the keyboard from there.
export function userIsElsewhere(): boolean {
  const el = document.activeElement as HTMLElement | null;
  if (document.querySelector('[aria-modal="true"]')) return true;
  if (!el || el === document.body || isTerminalElement(el)) return false;
  if (el.closest('[role="dialog"]')) return true;
  return el.matches(FIELD) || el.isContentEditable;
}

// Views that keep the focus a press gives them (their own keys, their full-screen tabs),
// and the places that have their own way with the keyboard.
const KEEPS_FOCUS = '.dock-body, .plugin-view, [role="dialog"], [role="menu"], .vo-overlay';
// A control clicked in one of the page's bars: it takes no typing, it only had the
// focus from the press.
const BAR_CONTROL = '.topbar button, .pane-header button, .topbar a, .pane-header a';

function keyboardIsFree(): boolean {
  if (overlayDepth() > 0 || sessionStore.getState().overlayCount > 0) return false;
  if (document.querySelector('[aria-modal="true"], [role="dialog"], .vo-overlay')) return false;
  // Text the user selected stays selected: the terminal's input would take the selection.
  const selection = window.getSelection();
  if (selection && !selection.isCollapsed) return false;
  const el = document.activeElement;
  if (!el || el === document.body) return true;
  return el.matches(BAR_CONTROL);
}

function homeTerminal(): string | null {
  const { focusedId, mainId } = sessionStore.getState();
  for (const id of [focusedId, mainId]) if (id && terminalShownAsMain(id)) return id;
  return null;
}

// The layout may still be placing the terminal (a view switch moves it between
// containers): the keyboard follows once it is shown, within a short while.
const SETTLE_MS = 2000;

export function installKeyboardHome(): () => void {
  let frame: number | null = null;
  const cancel = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  const settle = () => {
    cancel();
    const until = Date.now() + SETTLE_MS;
    const attempt = () => {
      frame = null;
      if (!keyboardIsFree()) return;
      const id = homeTerminal();
      if (id) focusTerminal(id);
      else if (Date.now() < until) frame = requestAnimationFrame(attempt);
    };
    frame = requestAnimationFrame(attempt);
  };
  // A press may begin a selection or a drag: the keyboard stays until it ends.
  const onPress = () => cancel();
  // After the click's own handlers: a click that opened a dialog or a field keeps it.
  const onRelease = (e: Event) => {
    if (e.target instanceof Element && e.target.closest(KEEPS_FOCUS)) return;
    setTimeout(settle, 0);
  };
  window.addEventListener('pointerdown', onPress, true);
  window.addEventListener('pointerup', onRelease, true);
  window.addEventListener('pointercancel', onRelease, true);
  const off = sessionStore.subscribe((s, prev) => {
    if (s.viewMode !== prev.viewMode || s.mainId !== prev.mainId) settle();
  });
  return () => {
    cancel();
    off();
    window.removeEventListener('pointerdown', onPress, true);
    window.removeEventListener('pointerup', onRelease, true);
    window.removeEventListener('pointercancel', onRelease, true);
  };
}
