// Key rules of the terminal. On Linux the app modifier is Ctrl+Shift, so copy and
// paste are Ctrl+Shift+C and Ctrl+Shift+V as in every Linux terminal, and a plain
// Ctrl+C always reaches the agent.

export const isAppModifier = (e: KeyboardEvent) => e.ctrlKey && e.shiftKey && !e.metaKey;

export type KeyAction = 'office-navigate' | 'copy' | 'paste' | 'pass';

export function classifyKey(e: KeyboardEvent, hasSelection: boolean, officeOpen: boolean): KeyAction {
  if (e.type !== 'keydown') return 'pass';
  const arrows = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];
  if (officeOpen && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && arrows.includes(e.key)) {
    return 'office-navigate';
  }
  if (isAppModifier(e) && !e.altKey) {
    const key = e.key.toLowerCase();
    if (key === 'c' && hasSelection) return 'copy';
    if (key === 'v') return 'paste';
  }
  return 'pass';
}
