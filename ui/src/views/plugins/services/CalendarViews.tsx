// The calendar plugin's views (the live clock with its picker, the compact form with
// the next event, the week grid and the list) and the Notion plugin's card, page list
// and token form.

import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { Button } from '../../common/Button';
import { PluginPicture } from '../PluginIcon';
import { PluginSidebarCard, timeOfDay as updatedTime } from '../parts';
import { typePrompt } from '../typePrompt';
import type { PluginState } from '../types';
import { TriageListView } from '../triage/TriageListView';
import type { TriageConfig } from '../triage/rules';
import {
  calendarColors,
  calendarEvents,
  calendarItem,
  calendarNameOf,
  chipTitle,
  CLOCK_SIZES,
  CLOCK_STYLES,
  colonDimmed,
  dateLine,
  dayChips,
  dayEvents,
  handAngles,
  hhmm,
  isAllDay,
  isPast,
  nextEvent,
  nextEventWhen,
  notionCompact,
  notionItem,
  notionPages,
  notionTokenPrompt,
  sizeFactor,
  storeClockSize,
  storeClockStyle,
  storedClockSize,
  storedClockStyle,
  timeOfDay,
  twelveHour,
  WEEKDAYS,
  weekDays,
  type CalendarEvent,
  type ClockSize,
  type ClockStyle,
} from './calendarRules';
import { RequestHint } from '../parts';
import '../triage/triage.css';
import './services.css';

const TICK_MS = 500;
export const EVENT_CONFIG: TriageConfig = { what: '予定', labels: [] };
export const PAGE_CONFIG: TriageConfig = { what: 'ページ', labels: ['対応候補'] };

const GRID_TICK_MS = 30_000;

function useNow(every = TICK_MS): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), every);
    return () => clearInterval(timer);
  }, [every]);
  return now;
}

function Colon({ now }: { now: Date }) {
  return <span className={`clock-colon${colonDimmed(now) ? ' dim' : ''}`}>:</span>;
}

function AnalogFace({ now }: { now: Date }) {
  const a = handAngles(now);
  const hand = (angle: number, length: number, width: number, color = 'currentColor') => {
    const rad = (angle * Math.PI) / 180;
    return <line x1={50} y1={50} x2={50 + length * Math.sin(rad)} y2={50 - length * Math.cos(rad)} stroke={color} strokeWidth={width} strokeLinecap="round" />;
  };
  return (
    <svg className="clock-analog" width={72} height={72} viewBox="0 0 100 100" aria-hidden>
      <circle cx={50} cy={50} r={46} fill="none" stroke="currentColor" strokeWidth={2} opacity={0.35} />
      {Array.from({ length: 12 }, (_, i) => {
        const rad = (i * 30 * Math.PI) / 180;
        return (
          <line key={i} x1={50 + 40 * Math.sin(rad)} y1={50 - 40 * Math.cos(rad)} x2={50 + 44 * Math.sin(rad)} y2={50 - 44 * Math.cos(rad)} stroke="currentColor" strokeWidth={2} opacity={0.5} strokeLinecap="round" />
        );
      })}
      {hand(a.hour, 26, 3.5)}
      {hand(a.minute, 36, 2.5)}
      {hand(a.second, 40, 1.2, 'var(--clock-accent, #36a3b8)')}
      <circle cx={50} cy={50} r={2.5} fill="currentColor" />
    </svg>
  );
}

export function ClockFace({ style, now }: { style: ClockStyle; now: Date }) {
  const { h, m } = hhmm(now);
  const date = <div className="clock-date">{dateLine(now)}</div>;
  const time = (
    <>
      {h}
      <Colon now={now} />
      {m}
    </>
  );
  switch (style) {
    case 'seconds':
      return (
        <div className="clock-face">
          <div className="clock-time">
            {time}
            <small className="clock-seconds">{String(now.getSeconds()).padStart(2, '0')}</small>
          </div>
          {date}
        </div>
      );
    case 'ampm': {
      const t = twelveHour(now);
      return (
        <div className="clock-face">
          <div className="clock-time">
            {t.h}
            <Colon now={now} />
            {m}
            <small className="clock-suffix">{t.suffix}</small>
          </div>
          {date}
        </div>
      );
    }
    case 'big':
      return (
        <div className="clock-face">
          <div className="clock-time clock-big">
            {time}
          </div>
        </div>
      );
    case 'jp':
      return (
        <div className="clock-face">
          <div className="clock-time">
            {now.getHours()}
            <small>時</small>
            {now.getMinutes()}
            <small>分</small>
          </div>
          {date}
        </div>
      );
    case 'weekday':
      return (
        <div className="clock-face clock-row">
          <span className="clock-weekday">{WEEKDAYS[now.getDay()]}</span>
          <span className="clock-time">
            {time}
          </span>
        </div>
      );
    case 'minimal':
      return (
        <div className="clock-face">
          <div className="clock-time">
            {time}
            <small className="clock-minimal-date">
              {' '}
              {now.getMonth() + 1}/{now.getDate()} ({WEEKDAYS[now.getDay()]})
            </small>
          </div>
        </div>
      );
    case 'analog':
      return (
        <div className="clock-face clock-row">
          <AnalogFace now={now} />
          {date}
        </div>
      );
    default:
      return (
        <div className="clock-face">
          <div className={`clock-time${style === 'mono' ? ' clock-mono' : style === 'segment' ? ' clock-segment' : ''}`}>
            {time}
          </div>
          {date}
        </div>
      );
  }
}

// The clock above both calendar tabs; a click opens the picker of sizes and faces.
export function CalendarClock() {
  const now = useNow();
  const [style, setStyle] = useState<ClockStyle>(storedClockStyle);
  const [size, setSize] = useState<ClockSize>(storedClockSize);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <div ref={box} className="calendar-clock" style={{ ['--clock-scale' as string]: sizeFactor(size) }}>
      <button type="button" className="clock-button" title="クリックで時計の表示を変更" onClick={() => setOpen((o) => !o)}>
        <ClockFace style={style} now={now} />
      </button>
      {open && (
        <div className="clock-picker" role="dialog" aria-label="時計の表示">
          <div className="clock-picker-sizes">
            {CLOCK_SIZES.map((s) => (
              <Button
                key={s.id}
                size="sm"
                active={s.id === size}
                onClick={() => {
                  setSize(s.id);
                  storeClockSize(s.id);
                }}
              >
                {s.label}
              </Button>
            ))}
          </div>
          <div className="clock-picker-styles">
            {CLOCK_STYLES.map((s) => (
              <button
                key={s.id}
                type="button"
                className={`clock-picker-style${s.id === style ? ' on' : ''}`}
                onClick={() => {
                  setStyle(s.id);
                  storeClockStyle(s.id);
                }}
              >
                <ClockFace style={s.id} now={now} />
                <span className="clock-picker-label">{s.label}</span>
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

export function CalendarCompact({ state }: { state: PluginState | null }) {
  const now = useNow();
  const events = calendarEvents(state?.report);
  const next = nextEvent(events, now);
  return (
    <div className="plugin-card calendar-compact">
      <div className="plugin-card-head">
        <PluginPicture icon="📅" iconUrl="/plugin-icons/gcal.svg" />
        <span className="plugin-card-title">カレンダー</span>
      </div>
      <div className="calendar-clock" style={{ ['--clock-scale' as string]: sizeFactor(storedClockSize(), true) }}>
        <ClockFace style={storedClockStyle()} now={now} />
      </div>
      {next ? (
        <div className="calendar-next">
          <span className="calendar-next-head">次の予定</span>
          <span className="calendar-next-when">{nextEventWhen(next, now)}</span>
          <span className="calendar-next-title">{next.title || '(無題)'}</span>
        </div>
      ) : (
        <div className="plugin-card-line dim">この先の予定はありません</div>
      )}
    </div>
  );
}

// The report's events and their rows for the list, read again only when the report changes.
function useCalendarItems(state: PluginState) {
  const events = useMemo(() => calendarEvents(state.report), [state.report]);
  const items = useMemo(() => events.map((e) => calendarItem(e, new Date())), [events]);
  return { events, items };
}

export function CalendarWeek({ state, session }: { state: PluginState; session: SessionRecord }) {
  const { events, items } = useCalendarItems(state);
  if (!state.report) return null;
  return (
    <div className="calendar-tab">
      <CalendarClock />
      {events.length === 0 ? (
        <>
          <p className="triage-empty">予定はありません。</p>
          <RequestHint />
        </>
      ) : (
        <TriageListView
          session={session}
          items={items}
          config={EVENT_CONFIG}
          updatedAt={state.updated_at ?? null}
          mainView={(openDrawer) => <WeekGrid events={events} onOpen={openDrawer} />}
        />
      )}
    </div>
  );
}

// Today's cell follows the clock, so after midnight it moves to the new day.
export function WeekGrid({ events, onOpen }: { events: CalendarEvent[]; onOpen: (id: string) => void }) {
  const now = useNow(GRID_TICK_MS);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const colors = calendarColors(events);
  const toggle = (set: Set<string>, key: string) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  };
  return (
    <div className="week-grid-wrap">
      <div className="week-legend">
        {[...colors.entries()].map(([name, color]) => (
          <button
            key={name}
            type="button"
            className={`week-legend-item${hidden.has(name) ? ' hidden' : ''}`}
            title={hidden.has(name) ? 'クリックで表示' : 'クリックで非表示'}
            onClick={() => setHidden((h) => toggle(h, name))}
          >
            <span className="week-legend-dot" style={{ background: color }} />
            {name}
          </button>
        ))}
      </div>
      <div className="week-grid">
        {weekDays(now).map((day) => {
          const list = dayEvents(events, day.key, hidden);
          const { chips, more, collapsible } = dayChips(list, expanded.has(day.key));
          return (
            <div
              key={day.key}
              className={`week-day${day.today ? ' today' : ''}${day.past ? ' past' : ''}${list.length === 0 ? ' empty' : ''}${day.weekend ? ` ${day.weekend}` : ''}`}
              data-day={day.key}
            >
              <div className="week-day-head">
                <span className="week-day-date">{day.date}</span>
                <span className="week-day-label">{day.label}</span>
              </div>
              {chips.map((e) => {
                const color = colors.get(calendarNameOf(e)) ?? '#7a8b99';
                const allDay = isAllDay(e);
                return (
                  <button
                    key={e.id}
                    type="button"
                    className={`week-chip${allDay ? ' all-day' : ''}${isPast(e, now) ? ' past' : ''}`}
                    style={allDay ? { background: color, color: '#fff' } : { background: `${color}2e`, borderLeftColor: color }}
                    title={chipTitle(e)}
                    onClick={() => onOpen(e.id)}
                  >
                    {!allDay && (
                      <span className="week-chip-time">
                        {timeOfDay(e.start)}
                        {e.end ? `–${timeOfDay(e.end)}` : ''}
                      </span>
                    )}
                    <span className="week-chip-title">{e.title || '(無題)'}</span>
                  </button>
                );
              })}
              {more > 0 && (
                <button type="button" className="week-more" title="クリックで全件表示" onClick={() => setExpanded((x) => toggle(x, day.key))}>
                  +{more}件
                </button>
              )}
              {collapsible && (
                <button type="button" className="week-more" title="クリックで畳む" onClick={() => setExpanded((x) => toggle(x, day.key))}>
                  畳む
                </button>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function CalendarEvents({ state, session }: { state: PluginState; session: SessionRecord }) {
  const { items } = useCalendarItems(state);
  if (!state.report) return null;
  return (
    <div className="calendar-tab">
      <CalendarClock />
      <TriageListView session={session} items={items} config={EVENT_CONFIG} updatedAt={state.updated_at ?? null} />
    </div>
  );
}

export function NotionSidebar({ state }: { state: PluginState | null }) {
  const card = notionCompact(notionPages(state?.report));
  const updated = updatedTime(state?.updated_at);
  return (
    <PluginSidebarCard
      icon="📝"
      iconUrl="/plugin-icons/notion.svg"
      title="Notion"
      stat={card.stat}
      notice={card.notice ?? undefined}
      footer={updated ? `更新 ${updated}` : undefined}
    />
  );
}

export function NotionPagesTab({ state, session }: { state: PluginState; session: SessionRecord }) {
  const items = useMemo(() => notionPages(state.report).map(notionItem), [state.report]);
  if (!state.report) return null;
  return <TriageListView session={session} items={items} config={PAGE_CONFIG} updatedAt={state.updated_at ?? null} />;
}

const env = import.meta.env;
// The service's integrations page is a setting of the build.
export const notionIntegrationsPage = `${((env.VITE_KORVANE_NOTION_APP_URL as string | undefined) ?? 'https://www.notion.so').replace(/\/+$/, '')}/my-integrations`;

export function NotionTokenForm({ session }: { session: SessionRecord }) {
  const [token, setToken] = useState('');
  const [sent, setSent] = useState(false);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (sent || token.trim() === '') return;
    setSent(true);
    typePrompt(session.id, notionTokenPrompt(token)).catch((error) => console.warn('[plugin] typePrompt failed', error));
  };
  return (
    <form className="setup-form" onSubmit={submit}>
      <label>
        Internal Integration Token
        <input className="input" type="password" required autoComplete="off" placeholder="secret_xxxxxxxx… / ntn_xxxxxxxx…" value={token} onChange={(e) => setToken(e.target.value)} />
        <a href={notionIntegrationsPage} target="_blank" rel="noopener noreferrer">
          Notion インテグレーション作成 →
        </a>
        <span className="setup-form-note">(対象ページに Connection を追加するのを忘れずに)</span>
      </label>
      <Button type="submit" variant="primary" disabled={sent}>
        {sent ? '送信中…' : '接続して取得 →'}
      </Button>
    </form>
  );
}
