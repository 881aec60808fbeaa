// The office: every running session as a desk in its department (its working folder),
// team parents above their children, the sessions closed there before as absent seats.
// The user pans and zooms over it, goes down from the whole office to a department and
// to one session, and works with that session's terminal inside the office.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { historyPreviews, historySessions } from '../../bridge/commands/records';
import { formatRelativeTime } from '../../lib/histories';
import { agentDisplayName } from '../../lib/launchArgs';
import {
  ABSENT_HH,
  ABSENT_HW,
  CARD_HH,
  CARD_HW,
  departmentLabels,
  layoutOffice,
  masterOf,
  officeState,
  absentSeats,
  type PastSession,
  readOffsets,
  writeOffsets,
  type Offsets,
  shownSessions,
  STATE_LOOK,
  type OfficeState,
} from '../../lib/officeLayout';
import type { SessionRecord } from '../../lib/sessionList';
import { teamAccent } from '../../lib/stage';
import { writeKey } from '../../lib/storage';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { AgentPriorityDialog, CharacterAvatar, CharacterEditor, characterFor, ROLES, sessionRole, setSessionRole, useCharacters } from '../../office';
import { Button, IconButton } from '../common/Button';
import { every } from '../common/poll';
import { closeSession, launchSession, resumeFromHistory } from '../launcher/launch';
import { SessionPane } from '../pane/SessionPane';
import { RailThumbnail } from '../stage/RailThumbnail';
import { useStatusRecords } from '../stage/useStatusRecords';
import { isTerminalElement, focusTerminal, readScreenTail } from '../terminal/terminalRegistry';
import { rootState } from '../root/rootState';
import './office.css';

export const SHOW_ABSENT_KEY = 'korvane.office.showAbsent.v1';
const ACTIVITY_MS = 1_200;
const REQUESTS_MS = 5_000;
const TAIL_MS = 1_500;
const ABSENT_PER_DEPT = 6;
const HISTORY_ROWS = 20;
const ZOOM_MIN = 0.2;
const ZOOM_MAX = 2.5;
const ZOOM_STEP = 1.15;
const DRAG_START_PX = 4;
const STATE_ORDER: OfficeState[] = ['working', 'awaiting-input', 'awaiting-approval', 'resting'];
const TIERS = [
  ['master', 'マスター'],
  ['parent', '親'],
  ['child', '子'],
  ['grand', '孫'],
] as const;

const clampScale = (s: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, s));

const shortPreview = (text: string) => {
  const t = text.replace(/\s+/g, ' ').trim();
  if (t === '') return '(履歴)';
  return t.length > 48 ? `${t.slice(0, 47)}…` : t;
};

// Past sessions of the shown folders that are not running now, newest first.
function useAbsentSeats(show: boolean, folders: string[], sessions: SessionRecord[]) {
  const [rows, setRows] = useState<PastSession[]>([]);
  const key = folders.join('\u0000');
  useEffect(() => {
    if (!show || folders.length === 0) return;
    let alive = true;
    historySessions(folders, HISTORY_ROWS).then(
      (answer) =>
        alive &&
        setRows(
          answer.map((r) => ({
            key: `${r.cwd}\u0000${r.sessionId}`,
            cwd: r.cwd,
            agent: r.agent,
            sessionId: r.sessionId,
            startedAt: r.startedAt,
            updatedMs: r.updatedMs,
            preview: r.preview ?? '',
          })),
        ),
      () => {},
    );
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the folders are in key
  }, [show, key]);
  return useMemo(() => (show ? absentSeats(rows, sessions, folders, ABSENT_PER_DEPT) : { byDept: {}, more: {} }), [show, rows, folders, sessions]);
}

// The last request of each session: what its transcript says the user asked last, and
// at once whatever the user types into it here.
function useLastRequests(shown: SessionRecord[], lastInputs: Record<string, string>): Record<string, string> {
  const [requests, setRequests] = useState<Record<string, string>>({});
  const typedAt = useRef<Record<string, number>>({});
  const previousInputs = useRef(lastInputs);
  useEffect(() => {
    const changed = Object.entries(lastInputs).filter(([id, text]) => previousInputs.current[id] !== text);
    previousInputs.current = lastInputs;
    if (changed.length === 0) return;
    const now = Date.now();
    for (const [id] of changed) typedAt.current[id] = now;
    setRequests((r) => ({ ...r, ...Object.fromEntries(changed) }));
  }, [lastInputs]);
  const key = shown.map((s) => `${s.id}\u0000${s.cwd}\u0000${s.agentKind}\u0000${s.createdAt}`).join('\n');
  useEffect(() => {
    const ask = () => {
      const started = Date.now();
      historyPreviews(shown.map((s) => ({ cwd: s.cwd, agent: s.agentKind, startedAt: s.createdAt }))).then(
        (answers) => {
          const found: Record<string, string> = {};
          for (const s of shown) {
            const a = answers.find((x) => x.cwd === s.cwd && x.startedAt === s.createdAt);
            const candidate = a?.userText || (a?.role === 'user' ? a.text : '');
            if (candidate && (typedAt.current[s.id] ?? 0) < started) found[s.id] = candidate;
          }
          if (Object.keys(found).length > 0) setRequests((r) => ({ ...r, ...found }));
        },
        () => {},
      );
    };
    return every(REQUESTS_MS, ask, { now: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the sessions are in key
  }, [key]);
  return requests;
}

function Nameplate({ s, state, dept }: { s: SessionRecord; state: OfficeState; dept: string }) {
  useCharacters();
  const { character, face } = characterFor({ id: s.id, label: s.label });
  const role = sessionRole(s.id);
  const look = STATE_LOOK[state];
  return (
    <div className="vo-nameplate">
      <CharacterAvatar character={character} working={state === 'working'} face={face} size={40} />
      <div className="vo-name-lines">
        <span className="vo-char-name" style={{ color: character.color }}>
          {character.name}
        </span>
        <span className="vo-label">{s.label}</span>
        <span className="vo-state" style={{ color: look.tone }}>
          {look.label}
        </span>
        <span className="vo-meta">
          <span className="vo-dept">{dept}</span>
          <span className={`vo-agent agent-${s.agentKind}`}>{agentDisplayName(s.agentKind)}</span>
          {role && <span className="vo-role">{role}</span>}
        </span>
      </div>
    </div>
  );
}

const TILE_ORDER: OfficeState[] = ['awaiting-approval', 'awaiting-input', 'working', 'resting'];

// The grid's columns and density for n tiles.
export function tileGrid(n: number): { cols: number; density: 'roomy' | 'cozy' | 'dense' } {
  if (n <= 2) return { cols: Math.max(1, n), density: 'roomy' };
  if (n <= 6) return { cols: 3, density: 'cozy' };
  if (n <= 12) return { cols: 4, density: 'dense' };
  return { cols: 5, density: 'dense' };
}
const TAIL_LINES = { roomy: 5, cozy: 3, dense: 2 } as const;

function useTails(ids: string[], lines: number): Record<string, string[]> {
  const [tails, setTails] = useState<Record<string, string[]>>({});
  const key = ids.join(',');
  useEffect(() => {
    const read = () => setTails(Object.fromEntries(ids.map((id) => [id, readScreenTail(id, lines).lines])));
    return every(TAIL_MS, read, { now: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the ids are in key
  }, [key, lines]);
  return tails;
}

function DeskActions({ id, pinned }: { id: string; pinned: boolean }) {
  return (
    <span className="vo-desk-actions">
      {pinned ? (
        <IconButton icon="pin-off" size="sm" title="ピン留め解除（通常ビューと共有）" onClick={() => sessionStore.getState().unpin(id)} />
      ) : (
        <IconButton icon="pin" size="sm" title="ピン留めして大きく表示（通常ビューと共有）" onClick={() => sessionStore.getState().pin(id)} />
      )}
      <IconButton icon="close" size="sm" title="閉じて休憩中へ移動" onClick={() => void closeSession(id)} />
    </span>
  );
}

interface TilesProps {
  label: string;
  sessions: SessionRecord[];
  stateOf: (s: SessionRecord) => OfficeState;
  requests: Record<string, string>;
  pinnedIds: string[];
  depts: string[];
  labels: Record<string, string>;
  onDept: (d: string) => void;
  onOpen: (id: string) => void;
}

function DepartmentTiles({ label, sessions, stateOf, requests, pinnedIds, depts, labels, onDept, onOpen }: TilesProps) {
  const ordered = [...sessions].sort((a, b) => TILE_ORDER.indexOf(stateOf(a)) - TILE_ORDER.indexOf(stateOf(b)));
  const { cols, density } = tileGrid(ordered.length);
  const tails = useTails(
    ordered.map((s) => s.id),
    TAIL_LINES[density],
  );
  return (
    <div className="vo-tiles">
      <div className="vo-tiles-head">
        <strong>{label}</strong>
        <span>{sessions.length}セッション</span>
        {depts.length > 1 &&
          depts.map((d) => (
            <Button key={d} size="sm" variant="ghost" onClick={() => onDept(d)}>
              {labels[d]}
            </Button>
          ))}
        <span className="vo-tiles-hint">
          タイルを押すとそのセッションを開きます（<kbd>Ctrl+↓</kbd>）
        </span>
      </div>
      {ordered.length === 0 ? (
        <p className="vo-empty-dept">この部署に動いているセッションはありません</p>
      ) : (
        <div className={`vo-tile-grid is-${density}`} style={{ gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))` }}>
          {ordered.map((s) => {
            const state = stateOf(s);
            return (
              <div
                key={s.id}
                className="vo-tile"
                data-session-id={s.id}
                role="button"
                tabIndex={0}
                onClick={(e) => !(e.target as Element).closest('button') && onOpen(s.id)}
                onKeyDown={(e) => {
                  if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget) {
                    e.preventDefault();
                    onOpen(s.id);
                  }
                }}
              >
                <div className="vo-tile-top">
                  <span className="vo-state" style={{ color: STATE_LOOK[state].tone }}>
                    {STATE_LOOK[state].label}
                  </span>
                  <DeskActions id={s.id} pinned={pinnedIds.includes(s.id)} />
                </div>
                <Nameplate s={s} state={state} dept={label} />
                <div className="vo-tile-request">{requests[s.id] || '（直近の依頼は未取得）'}</div>
                <pre className="vo-tile-tail">{(tails[s.id] ?? []).join('\n')}</pre>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function OfficeView({ onClose }: { onClose: () => void }) {
  const sessions = useStore(sessionStore, (s) => s.sessions);
  const teamOf = useStore(sessionStore, (s) => s.teamOf);
  const lastInputs = useStore(sessionStore, (s) => s.lastInputs);
  const pinnedIds = useStore(sessionStore, (s) => s.pinnedIds);
  const shown = useMemo(() => shownSessions(sessions, teamOf), [sessions, teamOf]);
  const master = useMemo(() => masterOf(shown, teamOf), [shown, teamOf]);
  const records = useStatusRecords(shown, shown, ACTIVITY_MS);
  const requests = useLastRequests(shown, lastInputs);
  const stateOf = (s: SessionRecord) => officeState(s.status, records[s.id]?.phase ?? null);

  const [showAbsent, setShowAbsent] = useState(() => {
    try {
      return globalThis.localStorage?.getItem(SHOW_ABSENT_KEY) !== '0';
    } catch {
      return true;
    }
  });
  const rootFolders = useMemo(() => [...new Set(shown.filter((s) => !(teamOf[s.id] && shown.some((o) => o.id === teamOf[s.id]))).map((s) => s.cwd))], [shown, teamOf]);
  const absent = useAbsentSeats(showAbsent, rootFolders, sessions);
  const [offsets, setOffsets] = useState<Offsets>(readOffsets);
  const [mode, setMode] = useState<'status' | 'screen'>('status');
  const [guide, setGuide] = useState(true);
  const [sideRail, setSideRail] = useState(true);
  const [dept, setDept] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [view, setView] = useState({ tx: 0, ty: 0, scale: 1 });
  const [stage, setStage] = useState({ w: 900, h: 600 });
  const [charsOpen, setCharsOpen] = useState(false);
  const [agentsOpen, setAgentsOpen] = useState(false);
  const [adding, setAdding] = useState(false);
  const [resuming, setResuming] = useState<Set<string>>(new Set());
  const [chosenWorkspace, setChosenWorkspace] = useState<string | null>(null);
  const lastFocusOf = useRef<Record<string, string>>({});
  const lastDept = useRef<string | null>(null);
  const stageRef = useRef<HTMLDivElement>(null);

  const layout = useMemo(
    () =>
      layoutOffice({
        shown,
        teamOf,
        master,
        absent: Object.fromEntries(Object.entries(absent.byDept).map(([d, rows]) => [d, rows.map((r) => r.key)])),
        absentMore: absent.more,
      }),
    [shown, teamOf, master, absent],
  );
  const folders = useMemo(() => layout.zones.map((z) => z.dept), [layout]);
  const labels = useMemo(() => departmentLabels(folders), [folders]);
  const seatOf = (id: string) => {
    const seat = layout.seats.find((x) => x.id === id);
    if (!seat) return null;
    const o = offsets[id];
    return o ? { ...seat, x: seat.x + o.dx, y: seat.y + o.dy } : seat;
  };
  const zones = useMemo(
    () =>
      layout.zones.map((z) => {
        const inside = layout.seats.filter((s) => s.dept === z.dept).map((s) => ({ ...s, ...(offsets[s.id] ? { x: s.x + offsets[s.id].dx, y: s.y + offsets[s.id].dy } : {}) }));
        const absentIn = layout.absent.filter((a) => a.dept === z.dept);
        const xs = [...inside.flatMap((s) => [s.x - CARD_HW, s.x + CARD_HW]), ...absentIn.flatMap((a) => [a.x - ABSENT_HW, a.x + ABSENT_HW])];
        const ys = [...inside.flatMap((s) => [s.y - CARD_HH, s.y + CARD_HH]), ...absentIn.flatMap((a) => [a.y - ABSENT_HH, a.y + ABSENT_HH])];
        return { dept: z.dept, x0: Math.min(...xs) - 30, x1: Math.max(...xs) + 30, y0: Math.min(...ys) - 30, y1: Math.max(...ys) + 30 };
      }),
    [layout, offsets],
  );

  // The office covers the page, so native views step aside; Escape is its own (below),
  // since a terminal inside it must keep that key.
  useEffect(() => {
    sessionStore.getState().pushOverlay();
    return () => sessionStore.getState().popOverlay();
  }, []);

  // The stage's size, measured.
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setStage({ w: el.clientWidth || 900, h: el.clientHeight || 600 });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const guideAllowance = guide ? 72 : 0;
  const fit = useCallback(
    (only: string | null) => {
      const chosen = only ? zones.filter((z) => z.dept === only) : zones;
      if (chosen.length === 0) {
        setView({ tx: 0, ty: 0, scale: 1 });
        return;
      }
      const usable = Math.max(120, stage.h - guideAllowance);
      const box = {
        x0: Math.min(...chosen.map((z) => z.x0)),
        x1: Math.max(...chosen.map((z) => z.x1)),
        y0: Math.min(...chosen.map((z) => z.y0)),
        y1: Math.max(...chosen.map((z) => z.y1)),
      };
      const pad = only ? 0 : 48;
      const w = box.x1 - box.x0 + 2 * pad;
      const h = box.y1 - box.y0 + 2 * pad;
      const scale = clampScale(only ? Math.min((stage.w - 128) / w, (usable - 128) / h, 1.25) : Math.min(stage.w / w, usable / h, 1));
      const cx = (box.x0 + box.x1) / 2;
      const cy = (box.y0 + box.y1) / 2;
      setView({ scale, tx: -cx * scale, ty: -cy * scale - guideAllowance / 2 });
    },
    [zones, stage, guideAllowance],
  );
  useEffect(() => fit(dept), [fit, dept]);

  const zoomAt = (factor: number, px: number, py: number) =>
    setView((v) => {
      const scale = clampScale(v.scale * factor);
      const k = scale / v.scale;
      // The point under the pointer stays where it is.
      const ox = px - stage.w / 2;
      const oy = py - stage.h / 2;
      return { scale, tx: ox - (ox - v.tx) * k, ty: oy - (oy - v.ty) * k };
    });

  const shownIn = (d: string) => shown.filter((s) => s.cwd === d);
  const rootsIn = (d: string) => shownIn(d).filter((s) => !(teamOf[s.id] && shown.some((o) => o.id === teamOf[s.id])));
  const rememberedIn = (d: string) => {
    const last = lastFocusOf.current[d];
    if (last && shownIn(d).some((s) => s.id === last)) return last;
    return rootsIn(d)[0]?.id ?? shownIn(d)[0]?.id ?? null;
  };
  const selectDept = (d: string | null) => {
    setDept(d);
    setFocused(null);
    if (d) lastDept.current = d;
  };
  const enterDept = (d: string) => {
    selectDept(d);
    setFocused(rememberedIn(d));
  };
  const focus = (id: string) => {
    const s = shown.find((x) => x.id === id);
    if (!s) return;
    setDept(s.cwd);
    lastDept.current = s.cwd;
    lastFocusOf.current[s.cwd] = id;
    setFocused(id);
  };

  // The focused session's terminal takes the keys, tried for a while as it mounts.
  useEffect(() => {
    if (!focused) return;
    let tries = 0;
    const timer = setInterval(() => {
      if (focusTerminal(focused) || ++tries >= 30) clearInterval(timer);
    }, 100);
    return () => clearInterval(timer);
  }, [focused]);

  const navigate = useCallback(
    (key: string) => {
      if (key === 'ArrowUp') {
        if (focused) setFocused(null);
        else if (dept) selectDept(null);
        else fit(null);
      } else if (key === 'ArrowDown') {
        if (!dept) {
          const mainCwd = sessions.find((s) => s.id === sessionStore.getState().mainId)?.cwd;
          const target = (lastDept.current && folders.includes(lastDept.current) && lastDept.current) || (mainCwd && folders.includes(mainCwd) && mainCwd) || folders[0];
          if (target) enterDept(target);
        } else if (!focused) {
          const id = rememberedIn(dept);
          if (id) focus(id);
        }
      } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
        const step = key === 'ArrowLeft' ? -1 : 1;
        if (focused && dept) {
          const ring = rootsIn(dept).length > 0 ? rootsIn(dept) : shownIn(dept);
          const at = ring.findIndex((s) => s.id === focused);
          const next = ring[(((at < 0 ? 0 : at) + step) % ring.length + ring.length) % ring.length];
          if (next) focus(next.id);
        } else if (dept) {
          const at = folders.indexOf(dept);
          selectDept(folders[(((at + step) % folders.length) + folders.length) % folders.length]);
        }
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the helpers read the same state
    [focused, dept, folders, fit, sessions],
  );
  useEffect(() => {
    const onNavigate = (e: Event) => navigate((e as CustomEvent<{ key: string }>).detail?.key ?? '');
    window.addEventListener('korvane:office-navigate', onNavigate);
    return () => window.removeEventListener('korvane:office-navigate', onNavigate);
  }, [navigate]);

  // Escape steps back a level before it closes the office; the office's own keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (e.key === 'Escape') {
        if (isTerminalElement(e.target)) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        if (focused) setFocused(null);
        else if (dept) selectDept(null);
        else onClose();
        return;
      }
      // Ctrl alone, as browsers zoom; never from a terminal or a field, which own Ctrl+K and Ctrl+L.
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return;
      const target = e.target as HTMLElement | null;
      if (isTerminalElement(target) || target?.matches?.('input, textarea, select') || target?.closest?.('.vo-focus')) return;
      if (e.key === '+' || e.key === '=') zoomAt(ZOOM_STEP, stage.w / 2, stage.h / 2);
      else if (e.key === '-') zoomAt(1 / ZOOM_STEP, stage.w / 2, stage.h / 2);
      else if (e.key === '0') fit(dept);
      else if (e.key.toLowerCase() === 'k') setGuide((g) => !g);
      else if (e.key.toLowerCase() === 'l' && focused) setSideRail((r) => !r);
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  // Dragging the background pans; dragging a card moves it with its team below it.
  const drag = useRef<{ kind: 'pan' | 'seat'; x: number; y: number; ids: string[]; moved: boolean; id?: string } | null>(null);
  const descendants = (id: string): string[] => {
    const out = [id];
    for (let i = 0; i < out.length; i++) for (const s of shown) if (teamOf[s.id] === out[i] && !out.includes(s.id)) out.push(s.id);
    return out;
  };
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const target = e.target as HTMLElement;
    if (target.closest('button, .vo-absent, input, select, .vo-tiles, .vo-workspace, .vo-focus-backdrop')) return;
    const card = target.closest<HTMLElement>('.vo-card');
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    drag.current = card
      ? { kind: 'seat', x: e.clientX, y: e.clientY, ids: descendants(card.dataset.sessionId!), moved: false, id: card.dataset.sessionId! }
      : { kind: 'pan', x: e.clientX, y: e.clientY, ids: [], moved: false };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.hypot(dx, dy) < DRAG_START_PX) return;
    d.moved = true;
    d.x = e.clientX;
    d.y = e.clientY;
    if (d.kind === 'pan') setView((v) => ({ ...v, tx: v.tx + dx, ty: v.ty + dy }));
    else
      setOffsets((o) => {
        const next = { ...o };
        for (const id of d.ids) next[id] = { dx: (o[id]?.dx ?? 0) + dx / view.scale, dy: (o[id]?.dy ?? 0) + dy / view.scale };
        return next;
      });
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.kind === 'seat' && d.moved) writeOffsets(offsets, new Set(sessions.map((s) => s.id)));
    else if (d.kind === 'seat' && d.id) focus(d.id);
  };
  const onWheel = (e: React.WheelEvent) => {
    if ((e.target as Element).closest('.vo-focus, .vo-tiles, .vo-workspace')) return;
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? stage.h : 1;
    if (e.ctrlKey || e.metaKey) {
      const rect = stageRef.current!.getBoundingClientRect();
      const d = Math.max(-120, Math.min(120, e.deltaY * unit));
      zoomAt(Math.exp(-0.0022 * d), e.clientX - rect.left, e.clientY - rect.top);
    } else if (e.shiftKey) setView((v) => ({ ...v, tx: v.tx - (e.deltaY || e.deltaX) * unit }));
    else setView((v) => ({ ...v, tx: v.tx - e.deltaX * unit, ty: v.ty - e.deltaY * unit }));
  };

  const counts = Object.fromEntries(STATE_ORDER.map((st) => [st, shown.filter((s) => stateOf(s) === st).length])) as Record<OfficeState, number>;
  const tierOf = (id: string, depth: number) => (id === master ? 'master' : depth === 0 ? 'parent' : depth === 1 ? 'child' : 'grand');
  const focusedSession = shown.find((s) => s.id === focused) ?? null;
  // The pinned session shown large in a department: the one chosen while it stays pinned
  // there, else the department's most recently pinned.
  const inDept = (id: string | null) => !!id && !!dept && shown.some((s) => s.id === id && s.cwd === dept);
  const workspaceId = !dept
    ? null
    : chosenWorkspace && pinnedIds.includes(chosenWorkspace) && inDept(chosenWorkspace)
      ? chosenWorkspace
      : ([...pinnedIds].reverse().find((id) => inDept(id)) ?? null);
  const workspaceSession = shown.find((s) => s.id === workspaceId) ?? null;
  const hasOffsets = Object.keys(offsets).length > 0;
  const owner = focused ?? (workspaceSession ? workspaceSession.id : null);
  useEffect(() => {
    sessionStore.getState().setOfficeViewerOwner(owner);
  }, [owner]);
  useEffect(() => () => sessionStore.getState().setOfficeViewerOwner(null), []);
  const add = async () => {
    if (!dept) {
      rootState.setState({ pickerOpen: true });
      return;
    }
    setAdding(true);
    try {
      await launchSession({ cwd: dept });
    } finally {
      setAdding(false);
    }
  };

  return (
    <div className="vo-root vo-overlay" role="dialog" aria-label="バーチャルオフィス">
      <div className="vo-header">
        <span className="vo-title">
          バーチャルオフィス <span className="vo-count">{shown.length}</span>
        </span>
        <nav className="vo-crumbs">
          <button type="button" className="vo-crumb" onClick={() => selectDept(null)}>
            全体
          </button>
          {dept && (
            <>
              <span>›</span>
              <button type="button" className="vo-crumb" onClick={() => selectDept(dept)}>
                {labels[dept] ?? dept}
              </button>
            </>
          )}
          {focusedSession && (
            <>
              <span>›</span>
              <span className="vo-crumb-current">{focusedSession.label}</span>
            </>
          )}
        </nav>
        <span className="vo-summary">
          {STATE_ORDER.map((st) => (
            <span key={st} className={`vo-sum${counts[st] === 0 ? ' is-zero' : ''}`} style={{ color: STATE_LOOK[st].tone }}>
              {STATE_LOOK[st].label} {counts[st]}
            </span>
          ))}
        </span>
        <span className="vo-legend" title="階層の色">
          {TIERS.map(([tier, label]) => (
            <span key={tier} className={`vo-tier tier-${tier}`}>
              {label}
            </span>
          ))}
        </span>
        <span className="vo-tools">
          <Button size="sm" disabled={adding} title={dept ? `${labels[dept]} に新しいセッションを追加` : '新しいセッションを追加'} onClick={() => void add()}>
            {adding ? '起動中…' : dept ? 'この部署に追加' : 'セッション追加'}
          </Button>
          <Button size="sm" title="ドラッグ配置を保ったまま全体を表示" onClick={() => (dept ? selectDept(null) : fit(null))}>
            全体表示
          </Button>
          <Button
            size="sm"
            disabled={!hasOffsets}
            title="自分で動かした席を捨てて、自動配置に戻す (保存も消える)"
            onClick={() => {
              setOffsets({});
              writeOffsets({}, new Set());
              selectDept(null);
              fit(null);
            }}
          >
            配置リセット
          </Button>
          <Button
            size="sm"
            active={showAbsent}
            title="過去に閉じたセッションを『不在(空席)』カードとして表示"
            onClick={() => {
              writeKey(SHOW_ABSENT_KEY, showAbsent ? '0' : '1');
              setShowAbsent(!showAbsent);
            }}
          >
            不在も表示
          </Button>
          <Button size="sm" title="PC画面のStatus表示と実際の端末出力を切り替え" onClick={() => setMode(mode === 'status' ? 'screen' : 'status')}>
            {mode === 'status' ? '実画面' : 'Status'}
          </Button>
          <Button size="sm" title="キャラを追加・管理" onClick={() => setCharsOpen(true)}>
            キャラ
          </Button>
          <Button size="sm" title="タスク種別ごとの担当エージェント (Claude / Codex) を設定" onClick={() => setAgentsOpen(true)}>
            エージェント
          </Button>
          <IconButton icon="close" title="オフィスを閉じる (Esc)" onClick={onClose} />
        </span>
      </div>

      <div ref={stageRef} className="vo-stage" onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onWheel={onWheel}>
        {shown.length === 0 && <p className="vo-empty">動いているセッションがありません</p>}
        <div className="vo-world" style={{ transform: `translate(${stage.w / 2 + view.tx}px, ${stage.h / 2 + view.ty}px) scale(${view.scale})` }}>
          {zones.map((z) => (
            <div key={z.dept} className={`vo-zone${dept === z.dept ? ' is-selected' : ''}`} style={{ left: z.x0, top: z.y0, width: z.x1 - z.x0, height: z.y1 - z.y0 }}>
              <button
                type="button"
                className="vo-zone-label"
                title={`${labels[z.dept]} 部署だけを見る`}
                onClick={() => (dept ? selectDept(z.dept) : shownIn(z.dept).length > 0 ? enterDept(z.dept) : selectDept(z.dept))}
              >
                {labels[z.dept]}
              </button>
            </div>
          ))}
          <svg className="vo-links" style={{ overflow: 'visible' }} width="1" height="1">
            {layout.seats
              .filter((s) => s.depth > 0 && teamOf[s.id])
              .map((s) => {
                const a = seatOf(teamOf[s.id]);
                const b = seatOf(s.id);
                if (!a || !b) return null;
                return <line key={s.id} x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke={teamAccent(teamOf[s.id])} strokeWidth={2.6} strokeOpacity={0.9} strokeLinecap="round" />;
              })}
          </svg>
          {layout.seats.map((seat) => {
            const s = shown.find((x) => x.id === seat.id)!;
            const at = seatOf(seat.id)!;
            const state = stateOf(s);
            const request = requests[s.id];
            return (
              <div
                key={s.id}
                className={`vo-card tier-${tierOf(s.id, seat.depth)}${dept && dept !== s.cwd ? ' is-outside' : ''}`}
                data-session-id={s.id}
                style={{ left: at.x - CARD_HW, top: at.y - CARD_HH, width: 2 * CARD_HW, height: 2 * CARD_HH }}
              >
                {request && <div className="vo-last-message">{request}</div>}
                {s.id === master && <span className="vo-master-chip">マスター</span>}
                <div className="vo-monitor">
                  <span className="vo-lamp" style={{ background: STATE_LOOK[state].tone }} />
                  <RailThumbnail session={s} bareHeader mode={mode} onClick={() => focus(s.id)} />
                  {dept && (
                    <span className="vo-monitor-actions">
                      {pinnedIds.includes(s.id) ? (
                        <IconButton icon="pin-off" size="sm" title="ピン留め解除（通常ビューと共有）" onClick={() => sessionStore.getState().unpin(s.id)} />
                      ) : (
                        <IconButton icon="pin" size="sm" title="ピン留めして大きく表示（通常ビューと共有）" onClick={() => sessionStore.getState().pin(s.id)} />
                      )}
                      <IconButton icon="close" size="sm" title="閉じて休憩中へ移動" onClick={() => void closeSession(s.id)} />
                    </span>
                  )}
                </div>
                <Nameplate s={s} state={state} dept={labels[s.cwd] ?? s.cwd} />
              </div>
            );
          })}
          {layout.absent.map((a) => {
            const row = Object.values(absent.byDept)
              .flat()
              .find((r) => r.key === a.key)!;
            const { character, face } = characterFor({ agentSessionId: row.sessionId }, null);
            const kind = row.agent === 'codex' ? 'codex' : 'claude';
            return (
              <button
                key={a.key}
                type="button"
                className="vo-absent"
                title={`${row.cwd}\nクリックで再開 (resume)`}
                disabled={resuming.has(a.key)}
                style={{ left: a.x - ABSENT_HW, top: a.y - ABSENT_HH, width: 2 * ABSENT_HW, height: 2 * ABSENT_HH }}
                onClick={async () => {
                  trackUiAction('office', 'click');
                  setResuming((r) => new Set(r).add(a.key));
                  try {
                    await resumeFromHistory({ cwd: row.cwd, agent: kind, sessionId: row.sessionId });
                  } finally {
                    setResuming((r) => {
                      const next = new Set(r);
                      next.delete(a.key);
                      return next;
                    });
                  }
                }}
              >
                <CharacterAvatar character={character} working={false} face={face} size={28} />
                <span className="vo-absent-tag">{resuming.has(a.key) ? '再開中…' : '不在'}</span>
                <span className="vo-absent-name">{character.name}</span>
                <span className="vo-absent-age">{formatRelativeTime(row.updatedMs)}</span>
                <span className="vo-absent-preview">{shortPreview(row.preview)}</span>
                <span className="vo-absent-meta">
                  {labels[row.cwd]} · {agentDisplayName(kind)}
                </span>
              </button>
            );
          })}
          {layout.overflow.map((o) => (
            <span key={o.dept} className="vo-overflow" style={{ left: o.x, top: o.y }}>
              ＋他{o.count}件
            </span>
          ))}
        </div>

        {dept && !focusedSession && workspaceSession && (
          <div className="vo-workspace">
            <div className="vo-workspace-main">
              <div className="vo-focus-head">
                <Nameplate s={workspaceSession} state={stateOf(workspaceSession)} dept={labels[dept] ?? dept} />
                <Button
                  size="sm"
                  onClick={() => {
                    sessionStore.getState().unpin(workspaceSession.id);
                    setChosenWorkspace(null);
                  }}
                >
                  ピン留め解除
                </Button>
              </div>
              <div className="vo-focus-body">
                <SessionPane session={workspaceSession} variant="main" office />
              </div>
            </div>
            <aside className="vo-workspace-list">
              <div className="vo-rail-head">
                {labels[dept]} {shownIn(dept).length}セッション
              </div>
              {shownIn(dept)
                .filter((s) => s.id !== workspaceSession.id)
                .map((s) => (
                  <button
                    key={s.id}
                    type="button"
                    className="vo-workspace-entry"
                    title={`${s.label}を大きく表示`}
                    onClick={() => {
                      if (!sessionStore.getState().pinnedIds.includes(s.id)) sessionStore.getState().pin(s.id);
                      setChosenWorkspace(s.id);
                    }}
                  >
                    <span className="vo-label">{s.label}</span>
                    <span className="vo-state" style={{ color: STATE_LOOK[stateOf(s)].tone }}>
                      {STATE_LOOK[stateOf(s)].label}
                    </span>
                  </button>
                ))}
            </aside>
          </div>
        )}
        {dept && !focusedSession && !workspaceSession && (
          <DepartmentTiles
            label={labels[dept] ?? dept}
            sessions={shownIn(dept)}
            stateOf={stateOf}
            requests={requests}
            pinnedIds={pinnedIds}
            depts={folders}
            labels={labels}
            onDept={selectDept}
            onOpen={focus}
          />
        )}
        {focusedSession && (
          <div className="vo-focus-backdrop" onPointerDown={(e) => e.target === e.currentTarget && setFocused(null)}>
            <div className={`vo-focus${sideRail ? '' : ' is-wide'}`}>
              <div className="vo-focus-head">
                <Button size="sm" onClick={() => setFocused(null)}>
                  戻る
                </Button>
                <Nameplate s={focusedSession} state={stateOf(focusedSession)} dept={labels[focusedSession.cwd] ?? focusedSession.cwd} />
                {!sideRail && (
                  <Button size="sm" title="サイドバーを表示 (Ctrl+L)" onClick={() => setSideRail(true)}>
                    他のセッション
                  </Button>
                )}
                <label className="vo-role-select">
                  ロール
                  <select className="input" value={sessionRole(focusedSession.id) ?? ''} onChange={(e) => setSessionRole(focusedSession.id, e.target.value || null)}>
                    <option value="">なし</option>
                    {ROLES.map((r) => (
                      <option key={r} value={r}>
                        {r}
                      </option>
                    ))}
                  </select>
                </label>
                {requests[focusedSession.id] && <span className="vo-focus-request">{requests[focusedSession.id]}</span>}
              </div>
              <div className="vo-focus-body">
                <SessionPane session={focusedSession} variant="main" office />
              </div>
            </div>
            <aside className={`vo-focus-rail${sideRail ? '' : ' is-hidden'}`}>
              <div className="vo-rail-head">
                {labels[focusedSession.cwd]} 他のセッション
                <IconButton icon="close" size="sm" title="サイドバーを閉じる (Ctrl+L)" onClick={() => setSideRail(false)} />
              </div>
              {shownIn(focusedSession.cwd)
                .filter((s) => s.id !== focusedSession.id)
                .map((s) => (
                  <div key={s.id} className="vo-rail-card">
                    <RailThumbnail session={s} bareHeader mode={mode} onClick={() => focus(s.id)} />
                    <Nameplate s={s} state={stateOf(s)} dept={labels[s.cwd] ?? s.cwd} />
                  </div>
                ))}
            </aside>
          </div>
        )}
      </div>

      {!focusedSession && (
        <div className="vo-footer">
          <span className="vo-zoom" aria-label="ズーム">
            <Button size="sm" title="縮小 (Ctrl+−)" disabled={view.scale <= ZOOM_MIN} onClick={() => zoomAt(1 / ZOOM_STEP, stage.w / 2, stage.h / 2)}>
              −
            </Button>
            <Button size="sm" title="画面に合わせる (Ctrl+0)" onClick={() => fit(dept)}>
              {Math.round(view.scale * 100)}%
            </Button>
            <Button size="sm" title="拡大 (Ctrl++)" disabled={view.scale >= ZOOM_MAX} onClick={() => zoomAt(ZOOM_STEP, stage.w / 2, stage.h / 2)}>
              ＋
            </Button>
          </span>
          {guide && (
            <span className="vo-guide" aria-label="オフィスのキーボードショートカット">
              <strong>ショートカット</strong>
              <span>
                <kbd>Ctrl+↑</kbd> 上の階層
              </span>
              <span>
                <kbd>Ctrl+↓</kbd> 下の階層
              </span>
              <span>
                <kbd>Ctrl+←</kbd> <kbd>Ctrl+→</kbd> {focusedSession ? 'セッション切替' : '部署切替'}
              </span>
              <span>
                <kbd>Ctrl+K</kbd> 表示切替
              </span>
              <IconButton icon="close" size="sm" title="ショートカットを隠す (Ctrl+K)" onClick={() => setGuide(false)} />
            </span>
          )}
        </div>
      )}
      <CharacterEditor open={charsOpen} onClose={() => setCharsOpen(false)} />
      <AgentPriorityDialog open={agentsOpen} onClose={() => setAgentsOpen(false)} />
    </div>
  );
}
