// The root's stack of open overlays (dialogs, drawers, pop-ups). Escape closes the
// topmost one only, and is taken before any other handler of the page sees it, so a
// dialog over a drawer closes first and the shortcuts never act behind a dialog.

type Close = () => void;

const stack: Close[] = [];

export function pushOverlay(close: Close): () => void {
  const entry: Close = () => close();
  stack.push(entry);
  return () => {
    const at = stack.lastIndexOf(entry);
    if (at >= 0) stack.splice(at, 1);
  };
}

export const overlayDepth = () => stack.length;

export function onOverlayKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || stack.length === 0 || e.isComposing) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  stack[stack.length - 1]();
}

// Installed by the root before its other key handlers.
export function installOverlayStack(): () => void {
  window.addEventListener('keydown', onOverlayKey, true);
  return () => window.removeEventListener('keydown', onOverlayKey, true);
}
