// Release notes as items: lines, or pieces between "・" on one line; a leading bullet
// goes, and "title | description" (or the full-width bar) splits at its first bar.

export interface NoteItem {
  title: string;
  desc?: string;
}

const BULLET = /^[・\-•*●]\s*/u;

export function noteItems(body: string | undefined | null): NoteItem[] {
  if (!body) return [];
  const pieces = /\r?\n/.test(body) ? body.split(/\r?\n/) : body.split('・');
  const items: NoteItem[] = [];
  for (const raw of pieces) {
    const piece = raw.trim().replace(BULLET, '');
    if (piece === '') continue;
    const bar = piece.search(/[|｜]/);
    if (bar < 0) {
      items.push({ title: piece });
      continue;
    }
    const title = piece.slice(0, bar).trim();
    const desc = piece.slice(bar + 1).trim();
    items.push(desc ? { title, desc } : { title });
  }
  return items;
}
