// Key texts are written once, in macOS notation, and shown in the platform's own form:
// elsewhere the app modifier ⌘ is Ctrl+Shift and ⌘⇧ (the window modifier) Ctrl+Shift+Alt,
// a lone ⇧ Shift and ⏎ Enter. ⌥ names the modifier that moves the focus between panes and
// tiles; elsewhere that is Shift+Alt, since Alt with an arrow is the shell's word movement
// and belongs to the terminal. The window modifier already holds Alt, so ⌘⇧⌥ names it once
// rather than reading "Alt+Alt+".

import { currentPlatform, type Platform } from './platform';

export function keyLabel(text: string, platform: Platform = currentPlatform()): string {
  if (platform === 'mac') return text;
  // The window modifier already holds Alt there, so "⌘⇧⌥" names no further key.
  return text
    .replaceAll('⌘⇧⌥', '⌘⇧')
    .replaceAll('⌘⇧', 'Ctrl+Shift+Alt+')
    .replaceAll('⌘', 'Ctrl+Shift+')
    .replaceAll('⌥', 'Shift+Alt+')
    .replaceAll('⇧', 'Shift+')
    .replaceAll('⏎', 'Enter');
}
