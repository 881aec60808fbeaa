// The canvas list's rules that do not draw: the filter, the time text, the marquee's
// hit test and the deletion's summary.

import type { CanvasMeta } from '../../bridge/types';

export function filterCanvases(list: CanvasMeta[], search: string): CanvasMeta[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((c) => c.title.toLowerCase().includes(q) || (c.session_label ?? '').toLowerCase().includes(q));
}

const two = (n: number) => String(n).padStart(2, '0');

export function canvasTime(text: string, now = new Date()): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '';
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? `今日 ${time}` : `${d.getMonth() + 1}/${d.getDate()} ${time}`;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const rectOf = (a: { x: number; y: number }, b: { x: number; y: number }): Rect => ({
  left: Math.min(a.x, b.x),
  top: Math.min(a.y, b.y),
  right: Math.max(a.x, b.x),
  bottom: Math.max(a.y, b.y),
});

// Strict overlap: boxes that only touch an edge do not overlap.
export const overlaps = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The selection a marquee makes: the starting selection (when adding) and every card
// whose box overlaps it, in insertion order.
export function marqueeSelection(start: string[], adding: boolean, marquee: Rect, cards: { id: string; box: Rect }[]): string[] {
  const out = adding ? [...start] : [];
  for (const c of cards) if (overlaps(marquee, c.box) && !out.includes(c.id)) out.push(c.id);
  return out;
}

// The confirmation's list: at most six titles in list order and how many more.
export function deletionSummary(list: CanvasMeta[], selected: string[]): { titles: string[]; more: number } {
  const chosen = list.filter((c) => selected.includes(c.id));
  return { titles: chosen.slice(0, 6).map((c) => c.title), more: Math.max(0, selected.length - 6) };
}

export function toggled(selection: string[], id: string): string[] {
  return selection.includes(id) ? selection.filter((x) => x !== id) : [...selection, id];
}
