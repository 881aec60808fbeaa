// The rules of the image and PDF viewer that need no page: zoom steps, naming of
// imported files and the drop target's hit test.

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 8;
export const ZOOM_STEP = 1.25;

export const zoomIn = (zoom: number) => Math.min(MAX_ZOOM, zoom * ZOOM_STEP);
export const zoomOut = (zoom: number) => Math.max(MIN_ZOOM, zoom / ZOOM_STEP);
export const zoomLabel = (zoom: number) => `${Math.round(zoom * 100)}%`;

export const IMAGE_FILE = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;
export const AUDIO_FILE = /\.(mp3|wav|m4a|aac|ogg|oga|flac)$/i;

export const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
export const seq3 = (n: number) => String(n).padStart(3, '0');

// Every character but ASCII letters, digits, "_", "." and "-" becomes "_".
export const cleanFileName = (name: string, fallback: string) => name.replace(/[^A-Za-z0-9_.-]/g, '_') || fallback;

// The name of page `page` (from 1) of a dropped PDF, stored under sequence number `seq`.
export function pdfPageName(seq: number, path: string, page: number): string {
  const stem = baseName(path).replace(/\.pdf$/i, '') || 'doc';
  return `${seq3(seq)}_${stem}_p${String(page).padStart(2, '0')}.png`;
}

// The name of a dropped picture: its cleaned name, with the MIME subtype appended when
// the name has no extension of its own.
export function imageFileName(seq: number, path: string, mime: string): string {
  const sub = mime.includes('/') ? mime.slice(mime.indexOf('/') + 1) : '';
  const ext = !sub ? 'png' : sub === 'jpeg' ? 'jpg' : sub;
  const clean = cleanFileName(baseName(path), 'image');
  return `${seq3(seq)}_${clean}${/\.[^.]+$/.test(clean) ? '' : `.${ext}`}`;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Whether a drop at `pos` lands on the element: the shell's position may be in logical
// or in device pixels, so either reading counts. An element without size never matches.
export function dropInside(rect: Rect, pos: { x: number; y: number }, dpr: number): boolean {
  if (rect.width <= 0 || rect.height <= 0) return false;
  const within = (x: number, y: number) => x >= rect.left && x <= rect.left + rect.width && y >= rect.top && y <= rect.top + rect.height;
  const scale = dpr > 0 ? dpr : 1;
  return within(pos.x, pos.y) || within(pos.x / scale, pos.y / scale);
}

// Accepts one drop per 600 ms: two subscriptions may report the same drop.
export function dropGate(windowMs = 600, now: () => number = Date.now) {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < windowMs) return false;
    last = t;
    return true;
  };
}

// Where the arrow keys take a gallery whose main area scrolls. `scrollTop` etc. are the
// main area's; the answer is a scroll offset or a move to another item.
export type ArrowMove = { scrollBy: number } | { item: 1 | -1 };
export function arrowMove(dir: 1 | -1, area: { scrollTop: number; scrollHeight: number; clientHeight: number }): ArrowMove {
  const scrolls = area.scrollHeight - area.clientHeight > 2;
  if (scrolls) {
    const atEnd = dir > 0 ? area.scrollTop + area.clientHeight >= area.scrollHeight - 2 : area.scrollTop <= 2;
    if (!atEnd) return { scrollBy: dir * area.clientHeight * 0.9 };
  }
  return { item: dir };
}
