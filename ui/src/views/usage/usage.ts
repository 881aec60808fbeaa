// Reading the plan-usage summaries for the readout: their sections, the colour of a
// percentage and the age of a report.

export interface UsageSection {
  label: string;
  pct: number;
  remaining: string | null;
}

const PIECE = /^(\S+)\s+(\d+)%(?:\s+あと\s+(.+))?$/u;

// Null when the summary is not made of sections only: it is then shown as it is.
export function parseSummary(summary: string): UsageSection[] | null {
  if (summary === '') return null;
  const sections: UsageSection[] = [];
  for (const piece of summary.split(' · ')) {
    const m = PIECE.exec(piece);
    if (!m) return null;
    sections.push({ label: m[1], pct: Number(m[2]), remaining: m[3] ?? null });
  }
  return sections;
}

export type PctLevel = 'danger' | 'warn' | 'safe';

// 60 is still safe; 85 is already danger.
export const pctLevel = (pct: number): PctLevel => (pct >= 85 ? 'danger' : pct > 60 ? 'warn' : 'safe');

export const pctColour = (pct: number) => `var(--c-pct-${pctLevel(pct)})`;

// A report without a reading carries the time 0: it has no age to show.
export function ageText(at: number, now: number): string {
  if (!Number.isFinite(at) || at <= 0) return '記録なし';
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  return seconds < 60 ? `${seconds}秒前` : `${Math.floor(seconds / 60)}分前`;
}
