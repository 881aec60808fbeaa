// Follows what the user types into a terminal to know the line not yet sent: escape
// sequences (arrows, function keys, pastes' brackets) are skipped, editing keys edit.

export type EscapeState = 'none' | 'esc' | 'csi' | 'ss3' | 'osc';

export interface DraftState {
  text: string;
  escape: EscapeState;
}

export const EMPTY_DRAFT: DraftState = { text: '', escape: 'none' };

// Feeds one chunk of typed data; `submitted` lists every line ended in it, trimmed.
export function feedDraft(state: DraftState, data: string): { state: DraftState; submitted: string[] } {
  let { text, escape } = state;
  const submitted: string[] = [];
  // Code points, so a backspace removes a whole emoji rather than half of it.
  for (const ch of data) {
    const code = ch.codePointAt(0)!;
    if (escape !== 'none') {
      if (escape === 'esc') {
        if (ch === '[') escape = 'csi';
        else if (ch === 'O' || ch === 'N') escape = 'ss3';
        else if (ch === ']' || ch === 'P') escape = 'osc';
        else if (code !== 0x1b) escape = 'none';
      } else if (escape === 'csi') {
        if (code >= 0x40 && code <= 0x7e) escape = 'none';
      } else if (escape === 'ss3') {
        escape = 'none';
      } else if (code === 0x07 || code === 0x9c) {
        escape = 'none';
      }
      continue;
    }
    if (ch === '\r' || ch === '\n') {
      submitted.push(text.trim());
      text = '';
    } else if (code === 0x7f || code === 0x08) {
      text = Array.from(text).slice(0, -1).join('');
    } else if (code === 0x03 || code === 0x15) {
      text = '';
    } else if (code === 0x17) {
      text = text.replace(/\s*\S*$/, '');
    } else if (code === 0x1b) {
      escape = 'esc';
    } else if (code >= 0x20) {
      text += ch;
    }
  }
  return { state: { text, escape }, submitted };
}
