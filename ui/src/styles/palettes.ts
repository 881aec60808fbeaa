// The four terminal colour schemes, in the order the settings panel lists them.

export interface TerminalPalette {
  id: string;
  label: string;
  background: string;
  foreground: string;
  cursor: string;
  selectionBackground: string;
}

export const TERMINAL_PALETTES: readonly TerminalPalette[] = [
  { id: 'soft-dark', label: 'ソフトダーク', background: '#1a1a20', foreground: '#d4d4d8', cursor: '#16768d', selectionBackground: '#16768d44' },
  { id: 'warm-grey', label: 'ウォームグレー', background: '#232021', foreground: '#e8e3da', cursor: '#e8a96b', selectionBackground: '#e8a96b33' },
  { id: 'light', label: 'ライト', background: '#fafaf8', foreground: '#1a1a1f', cursor: '#16768d', selectionBackground: '#16768d33' },
  { id: 'classic', label: 'クラシック (今のまま)', background: '#0e0e10', foreground: '#e4e4e7', cursor: '#e4e4e7', selectionBackground: '#e4e4e733' },
];

export function paletteById(id: string): TerminalPalette {
  return TERMINAL_PALETTES.find((p) => p.id === id) ?? TERMINAL_PALETTES[1];
}
