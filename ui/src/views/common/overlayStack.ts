// The root's stack of open overlays (dialogs, drawers, pop-ups). Only the topmost one
// hears the keys: its own key handler and Escape, which closes it. Both are taken before
// any other handler of the page sees them, so a dialog over a drawer closes first, an
// overlay under another never acts, and the shortcuts never act behind a dialog.
// Escape typed into a text field goes to the field first: a field that cancels an edit
// with it claims the key (preventDefault), and only an unclaimed Escape closes the overlay.

type Close = () => void;
// Answers whether it took the key; a taken key goes no further.
export type OverlayKeys = (e: KeyboardEvent) => boolean;

interface Entry {
  close: Close;
  keys?: OverlayKeys;
}

const stack: Entry[] = [];

export function pushOverlay(close: Close, keys?: OverlayKeys): () => void {
  const entry: Entry = { close, keys };
  stack.push(entry);
  return () => {
    const at = stack.lastIndexOf(entry);
    if (at >= 0) stack.splice(at, 1);
  };
}

export const overlayDepth = () => stack.length;

const FIELD = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';
// A terminal's input is a hidden text area, but Escape there is the overlay's, as any
// key the terminal does not own.
const TERMINAL = '.term-host, .term-wrapper, .xterm';

// The editable field the key was typed into, if any.
export function typedIntoField(e: KeyboardEvent): HTMLElement | null {
  const target = e.target;
  if (!(target instanceof HTMLElement) || target.closest(TERMINAL)) return null;
  if (target.matches(FIELD) || target.isContentEditable) return target;
  return null;
}

function take(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopImmediatePropagation();
}

// Runs `act` once the event has been everywhere, unless a handler claimed it
// (preventDefault). Fields that keep their keys from the window stop the event's
// propagation, so the answer is read after the dispatch, not in a later listener.
export function whenUnclaimed(e: Event, act: () => void): void {
  setTimeout(() => {
    if (!e.defaultPrevented) act();
  }, 0);
}

export function onOverlayKey(e: KeyboardEvent): void {
  const top = stack.at(-1);
  if (!top || e.isComposing) return;
  if (e.key === 'Escape') {
    if (typedIntoField(e)) {
      whenUnclaimed(e, () => stack.at(-1) === top && top.close());
      return;
    }
    take(e);
    top.close();
    return;
  }
  if (top.keys?.(e)) take(e);
}

// Installed by the root before its other key handlers.
export function installOverlayStack(): () => void {
  window.addEventListener('keydown', onOverlayKey, true);
  return () => window.removeEventListener('keydown', onOverlayKey, true);
}
