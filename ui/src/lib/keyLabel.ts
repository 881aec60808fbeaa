// Key texts are written once, in macOS notation, and shown in the platform's own form:
// elsewhere the app modifier ⌘ is Ctrl+Shift and ⌘⇧ (the window modifier) Ctrl+Shift+Alt,
// ⌥ is Alt, a lone ⇧ Shift and ⏎ Enter. The window modifier already holds Alt, so ⌘⇧⌥
// names it once rather than reading "Alt+Alt+".

import { currentPlatform, type Platform } from './platform';

export function keyLabel(text: string, platform: Platform = currentPlatform()): string {
  if (platform === 'mac') return text;
  // The window modifier already holds Alt there, so "⌘⇧⌥" names no further key.
  return text
    .replaceAll('⌘⇧⌥', '⌘⇧')
    .replaceAll('⌘⇧', 'Ctrl+Shift+Alt+')
    .replaceAll('⌘', 'Ctrl+Shift+')
    .replaceAll('⌥', 'Alt+')
    .replaceAll('⇧', 'Shift+')
    .replaceAll('⏎', 'Enter');
}
