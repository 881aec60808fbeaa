// The root's stack of open overlays (dialogs, drawers, pop-ups). Only the topmost one
// hears the keys: its own key handler and Escape, which closes it. Both are taken before
// any other handler of the page sees them, so a dialog over a drawer closes first, an
// overlay under another never acts, and the shortcuts never act behind a dialog.
// Escape typed into a text field goes to the field first: a field that cancels an edit
// with it claims the key (preventDefault), and only an unclaimed Escape closes the overlay.
//
// An overlay with a box (every dialog, drawer and full-window view) also holds the
// keyboard: it takes the focus when it opens, Tab and Shift+Tab go round its own
// controls, focus that lands anywhere under it (a click beside a drawer, a terminal
// asking for the focus) is brought back, and when it closes the focus goes back to
// where it was when it opened. So nothing under the top box, a terminal least of all,
// receives a key. A side panel of a page (`scope`) is no such overlay: it hears only
// Escape typed inside the page that opened it, and leaves the focus alone.

type Close = () => void;
// Answers whether it took the key; a taken key goes no further.
export type OverlayKeys = (e: KeyboardEvent) => boolean;

export interface OverlayOptions {
  keys?: OverlayKeys;
  // The element that holds the keyboard while the overlay is the top one.
  box?: () => HTMLElement | null;
  // What gets the focus when it opens: this, else an `[autofocus]` control, else the box.
  initialFocus?: () => HTMLElement | null;
  // Escape typed into a terminal inside the box is the terminal's (the office's sessions).
  terminalsOwnEscape?: boolean;
  // A side panel: Escape closes it only when typed inside this element.
  scope?: () => Element | null;
}

interface Entry extends OverlayOptions {
  close: Close;
  boxElement: HTMLElement | null;
  opener: HTMLElement | null;
  lastInside: HTMLElement | null;
}

const stack: Entry[] = [];
// The elements that had the focus, most recent last: where an overlay's opener is found.
const focusHistory: HTMLElement[] = [];
const HISTORY = 16;

const contains = (box: Element | null, node: unknown): boolean => !!box && node instanceof Node && box.contains(node);

// The overlay that holds the keyboard: the topmost one but side panels, when it has a box.
// A pop-up without one (a menu, a small form) holds nothing while it is open, so its
// own fields take the keys.
function holder(): Entry | undefined {
  for (let i = stack.length - 1; i >= 0; i--) {
    if (stack[i].scope) continue;
    return stack[i].boxElement ? stack[i] : undefined;
  }
  return undefined;
}

const TABBABLE =
  'a[href], button, input, select, textarea, iframe, summary, [contenteditable=""], [contenteditable="true"], [tabindex]';

function tabbables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || el.closest('[hidden], [inert], [aria-hidden="true"]')) return false;
    const visible = (el as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
    return typeof visible !== 'function' || visible.call(el);
  });
}

function focusInto(entry: Entry, prefer?: HTMLElement | null): void {
  const box = entry.boxElement;
  if (!box) return;
  const target =
    [prefer, entry.initialFocus?.(), box.querySelector<HTMLElement>('[autofocus]')].find((el) => el && el.isConnected && box.contains(el)) ?? box;
  target.focus({ preventScroll: true });
}

// The element focused most recently outside `box` that is still in the page.
function openerFor(box: HTMLElement | null): HTMLElement | null {
  const active = document.activeElement as HTMLElement | null;
  if (active && active !== document.body && !contains(box, active)) return active;
  for (let i = focusHistory.length - 1; i >= 0; i--) {
    const el = focusHistory[i];
    if (el.isConnected && !contains(box, el)) return el;
  }
  return null;
}

export function pushOverlay(close: Close, options: OverlayOptions = {}): () => void {
  const boxElement = options.scope ? null : (options.box?.() ?? null);
  const entry: Entry = { ...options, close, boxElement, opener: openerFor(boxElement), lastInside: null };
  stack.push(entry);
  if (boxElement && !boxElement.contains(document.activeElement)) focusInto(entry);
  return () => {
    const at = stack.lastIndexOf(entry);
    if (at < 0) return;
    stack.splice(at, 1);
    if (at < stack.length) {
      // Closed under another: the one above gives the focus back to where this one would.
      const above = stack[at];
      if (!above.opener?.isConnected || contains(boxElement, above.opener)) above.opener = entry.opener;
      return;
    }
    if (!boxElement) return;
    const active = document.activeElement;
    if (active && active !== document.body && !boxElement.contains(active)) return;
    const next = holder();
    const back = entry.opener?.isConnected ? entry.opener : null;
    if (next && !contains(next.boxElement, back)) focusInto(next, next.lastInside);
    else back?.focus({ preventScroll: true });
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

const inTerminal = (node: unknown) => node instanceof Element && node.closest(TERMINAL) !== null;

// The overlay a key belongs to: the topmost one, passing over side panels whose page the
// key was not typed in.
function keyOwner(e: KeyboardEvent): Entry | undefined {
  for (let i = stack.length - 1; i >= 0; i--) {
    const entry = stack[i];
    if (!entry.scope) return entry;
    const target = e.target;
    const loose = target === document.body || target === document.documentElement || target === window;
    if (!inTerminal(target) && (loose || contains(entry.scope(), target))) return entry;
  }
  return undefined;
}

// WebKitGTK names Shift+Tab's key "Unidentified" (the keyboard sends ISO_Left_Tab); its
// code is still the Tab key's.
const isTab = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab';

// Tab and Shift+Tab go round the holder's controls; from outside it they enter it.
function keepTab(e: KeyboardEvent): void {
  const entry = holder();
  const box = entry?.boxElement;
  if (!entry || !box || e.ctrlKey || e.altKey || e.metaKey) return;
  const list = tabbables(box);
  const active = document.activeElement as HTMLElement | null;
  const first = list[0];
  const last = list.at(-1);
  let to: HTMLElement | undefined;
  if (!first || !last) to = box;
  else if (!contains(box, active)) to = e.shiftKey ? last : first;
  else if (e.shiftKey && (active === first || active === box)) to = last;
  else if (!e.shiftKey && active === last) to = first;
  if (!to) return;
  take(e);
  to.focus({ preventScroll: true });
}

// A key typed into an element under the holder's box (one that kept the focus while it
// moved out of the box, as a terminal leaving the office does) is taken, and the
// keyboard goes back into the box.
function strayKey(e: KeyboardEvent): boolean {
  const entry = holder();
  const box = entry?.boxElement;
  const target = e.target;
  if (!entry || !box || !(target instanceof Element) || target === document.body || target === document.documentElement) return false;
  if (box.contains(target)) return false;
  take(e);
  focusInto(entry, entry.lastInside);
  return true;
}

export function onOverlayKey(e: KeyboardEvent): void {
  if (e.isComposing || strayKey(e)) return;
  if (isTab(e)) {
    keepTab(e);
    if (e.defaultPrevented) return;
  }
  const top = keyOwner(e);
  if (!top) return;
  if (e.key === 'Escape') {
    if (top.terminalsOwnEscape && inTerminal(e.target) && contains(top.boxElement, e.target)) return;
    if (typedIntoField(e)) {
      whenUnclaimed(e, () => stack.includes(top) && keyOwner(e) === top && top.close());
      return;
    }
    take(e);
    top.close();
    return;
  }
  if (top.keys?.(e)) take(e);
}

// Focus that lands outside the holder's box goes back into it; focus inside is noted, so
// it can come back there.
function onFocusIn(e: FocusEvent): void {
  const target = e.target;
  if (!(target instanceof HTMLElement)) return;
  const entry = holder();
  const box = entry?.boxElement;
  if (!entry || !box || box.contains(target)) {
    if (entry && box) entry.lastInside = target;
    focusHistory.push(target);
    if (focusHistory.length > HISTORY) focusHistory.shift();
    return;
  }
  // Tabbing out of a frame at the box's end comes round to its start.
  const list = tabbables(box);
  const wrapped = entry.lastInside && entry.lastInside === list.at(-1) ? list[0] : null;
  focusInto(entry, wrapped ?? entry.lastInside);
}

// Installed by the root before its other key handlers.
export function installOverlayStack(): () => void {
  window.addEventListener('keydown', onOverlayKey, true);
  document.addEventListener('focusin', onFocusIn, true);
  return () => {
    window.removeEventListener('keydown', onOverlayKey, true);
    document.removeEventListener('focusin', onFocusIn, true);
  };
}
