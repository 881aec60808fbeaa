import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  calendarEvents,
  calendarItem,
  dayChips,
  dayEvents,
  eventTimeText,
  isPast,
  nextEvent,
  notionCompact,
  notionItem,
  notionPages,
  sizeFactor,
  storedClockSize,
  storedClockStyle,
  weekDays,
} from './calendarRules';
import { WeekGrid } from './CalendarViews';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

const local = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h);

// A recorded calendar state file; one day holds twelve events.
const busy = Array.from({ length: 12 }, (_, i) => ({ id: `b${i}`, title: `会議${i}`, start: `2026-12-18T${String(8 + i).padStart(2, '0')}:00:00`, calendar: '仕事' }));
const report = {
  items: [
    { id: 'allday', title: '休暇', start: '2026-12-17', allDay: true, calendar: '家族' },
    { id: 'morning', title: '', start: '2026-12-17T09:00:00+09:00', end: '2026-12-17T10:00:00+09:00', calendar: '仕事', location: '会議室A', attendees: ['a', 'b'] },
    { id: 'noStart', title: '未定' },
    ...busy,
  ],
};

describe('calendar rules', () => {
  it('files an all-day event and a timed one with an offset under the same date, the all-day one without a time', () => {
    const events = calendarEvents(report);
    expect(dayEvents(events, '2026-12-17', new Set()).map((e) => e.id)).toEqual(['allday', 'morning']);
    expect(eventTimeText(events[0])).toBe('終日');
    const item = calendarItem(events[1], local(2026, 12, 1));
    expect(item.primary).toBe('(無題の予定)');
    expect(item.fields!.map((f) => f.name)).toEqual(['時間', '場所', 'カレンダー', '参加者']);
    expect(item.snippet).toContain('\u3000会議室A');
  });

  it('shows 7 chips and the rest as one button on a busy day, and all of them once expanded', () => {
    const day = dayEvents(calendarEvents(report), '2026-12-18', new Set());
    expect(dayChips(day, false)).toMatchObject({ more: 5, collapsible: false });
    expect(dayChips(day, false).chips).toHaveLength(7);
    expect(dayChips(day, true)).toMatchObject({ more: 0, collapsible: true });
    expect(dayChips(day, true).chips).toHaveLength(12);
    expect(dayChips(day.slice(0, 8), false)).toMatchObject({ more: 0, collapsible: false });
  });

  it('moves today to the new day after midnight, with yesterday first', () => {
    const before = weekDays(new Date(2026, 11, 17, 23, 59));
    const after = weekDays(new Date(2026, 11, 18, 0, 1));
    expect(before.find((d) => d.today)!.key).toBe('2026-12-17');
    expect(after.find((d) => d.today)!.key).toBe('2026-12-18');
    expect(after[0]).toMatchObject({ key: '2026-12-17', label: '昨日', past: true });
    expect(after).toHaveLength(7);
    expect(after[6].key).toBe('2026-12-23');
  });

  it('never takes an event without a valid start as next or past', () => {
    const events = calendarEvents(report);
    const noStart = events.find((e) => e.id === 'noStart')!;
    expect(isPast(noStart, local(2030, 1, 1))).toBe(false);
    expect(nextEvent(events, local(2026, 12, 18, 12))!.id).toBe('b4');
    expect(nextEvent(events, local(2027, 1, 1))).toBeNull();
    expect(isPast(events[0], local(2026, 12, 18))).toBe(true);
    expect(isPast(events[0], local(2026, 12, 17, 23))).toBe(false);
  });

  it('falls back to the digital face and the normal size, and draws the monster size at most 1.4 in the compact form', () => {
    localStorage.setItem('korvane.gcalClockStyle.v1', 'sundial');
    localStorage.setItem('korvane.gcalClockSize.v1', 'huge');
    expect(storedClockStyle()).toBe('digital');
    expect(storedClockSize()).toBe('m');
    expect(sizeFactor('monster', true)).toBe(1.4);
    expect(sizeFactor('monster')).toBe(2.8);
    localStorage.clear();
  });
});

describe('Notion', () => {
  it('maps an untitled page and sums up three candidates on the card', () => {
    const pages = notionPages({
      items: [
        { id: 'p1', title: '', kind: 'database', parent: '', label: '対応候補', source: '作成' },
        { id: 'p2', title: '議事録', kind: 'page', parent: 'チーム', label: '対応候補', source: 'メンション', reason: '田中さんにメンションされた' },
        { id: 'p3', title: '計画', label: '対応候補' },
      ],
    });
    expect(notionItem(pages[0])).toMatchObject({ primary: '(無題)', meta: ['データベース'], ruleKey: 'database' });
    expect(notionItem(pages[1])).toMatchObject({ parentName: 'チーム', meta: ['ページ'], ruleKey: 'チーム' });
    expect(notionCompact(pages)).toEqual({
      stat: { value: 3, unit: '件 (対応候補3)', tone: 'dim' },
      notice: { tag: '要対応', tone: 'alert', text: '田中さんにメンションされた' },
    });
    expect(notionCompact(pages.map((p) => ({ ...p, label: '通常' }))).notice).toEqual({ tag: 'メンション', text: '田中さんにメンションされた' });
    expect(notionCompact([]).stat.unit).toBe('件の更新');
  });
});

describe('week grid', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(local(2026, 12, 17, 8));
  });
  afterEach(() => vi.useRealTimers());

  it('hides a calendar from the grid, expands a busy day and opens an event', async () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    const opened: string[] = [];
    await act(async () => root.render(<WeekGrid events={calendarEvents(report)} onOpen={(id) => opened.push(id)} />));
    const day = (key: string) => host.querySelector(`[data-day="${key}"]`)!;
    const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text)!;
    expect(day('2026-12-17').classList.contains('today')).toBe(true);
    expect(day('2026-12-16').textContent).toContain('昨日');
    expect(day('2026-12-18').querySelectorAll('.week-chip')).toHaveLength(7);
    await act(async () => button('+5件').click());
    expect(day('2026-12-18').querySelectorAll('.week-chip')).toHaveLength(12);
    await act(async () => button('畳む').click());
    expect(day('2026-12-18').querySelectorAll('.week-chip')).toHaveLength(7);
    const allDay = day('2026-12-17').querySelector('.week-chip.all-day')!;
    expect(allDay.querySelector('.week-chip-time')).toBeNull();
    await act(async () => button('仕事').click());
    expect(day('2026-12-18').querySelectorAll('.week-chip')).toHaveLength(0);
    expect(button('仕事').title).toBe('クリックで表示');
    await act(async () => (allDay as HTMLElement).click());
    expect(opened).toEqual(['allday']);
    act(() => root.unmount());
  });
});
