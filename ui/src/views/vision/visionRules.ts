// The vision library's rules that do not draw: the answers' readings and texts.

export interface TemplateMeta {
  name: string;
  file: string;
  w: number;
  h: number;
  hits: number;
  last_center: unknown;
  last_score: number | null;
}

export interface Capture {
  path: string;
  preview: string;
  width: number;
  height: number;
}

export interface Permissions {
  screen_recording: boolean;
  accessibility: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The library's records, sorted by name in the locale's order.
export function learnedList(answer: unknown): TemplateMeta[] {
  if (!isObject(answer)) return [];
  return Object.entries(answer)
    .filter((e): e is [string, Record<string, unknown>] => isObject(e[1]))
    .map(([key, r]) => ({
      name: typeof r.name === 'string' ? r.name : key,
      file: typeof r.file === 'string' ? r.file : '',
      w: num(r.w),
      h: num(r.h),
      hits: num(r.hits),
      last_center: r.last_center ?? null,
      last_score: typeof r.last_score === 'number' ? r.last_score : null,
    }))
    .sort((a, b) => a.name.localeCompare(b.name));
}

// Unknown permissions count as allowed; otherwise the screen must be capturable.
export const allowed = (p: Permissions | null) => p === null || p.screen_recording;

export const sizeLine = (t: TemplateMeta) =>
  `${t.w}×${t.h}px ・ ヒット ${t.hits}回` + (t.last_score !== null ? ` ・ 前回 score ${t.last_score.toFixed(2)}` : '');

export const withoutErrorPrefix = (e: unknown) => String(e instanceof Error ? e.message : e).replace(/^Error: /, '');
export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function foundText(answer: unknown): string {
  const a = isObject(answer) ? answer : {};
  return `一致 score=${num(a.score).toFixed(3)} → クリック座標(${num(a.click_x)}, ${num(a.click_y)})`;
}

export function ocrLines(answer: unknown): string[] {
  const lines = isObject(answer) && Array.isArray(answer.lines) ? answer.lines : [];
  return lines.map((l) => (isObject(l) && typeof l.text === 'string' ? l.text : ''));
}

export function screenOcrText(answer: unknown): string {
  const lines = ocrLines(answer);
  const scale = isObject(answer) && typeof answer.scale === 'number' ? answer.scale : 1;
  return `${lines.length}行 検出 (scale ${scale})  例: ${lines.slice(0, 5).join(' / ')}`;
}

export function textMatchText(answer: unknown): string {
  const m = isObject(answer) && isObject(answer.match) ? answer.match : {};
  return `score=${num(m.score).toFixed(2)}  「${typeof m.text === 'string' ? m.text : ''}」→ クリック座標(${num(m.click_x)}, ${num(m.click_y)})`;
}

export function readCapture(answer: unknown): Capture {
  const a = isObject(answer) ? answer : {};
  return {
    path: typeof a.path === 'string' ? a.path : '',
    preview: typeof a.preview === 'string' ? a.preview : '',
    width: num(a.width),
    height: num(a.height),
  };
}
