// The office: every running session as a desk with its character, grouped into
// departments by working folder and by team, with the seats of past sessions that a
// click resumes. The user pans and zooms, drills down to a department and to one
// session, whose terminal then works inside the office.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useStore } from 'zustand';
import { keyLabel } from '../../lib/keyLabel';
import type { SessionRecord } from '../../lib/sessionList';
import { teamAccent } from '../../lib/stage';
import { sessionStore } from '../../stores/sessionStore';
import { Button, IconButton } from '../common/Button';
import { conversationIds, launchSession } from '../launcher/launch';
import { rootState } from '../root/rootState';
import { useStatusRecords } from '../stage/useStatusRecords';
import { focusTerminal } from '../terminal/terminalRegistry';
import { AgentPriorityDialog } from './AgentPriorityDialog';
import { CharacterEditor } from './CharacterEditor';
import {
  absentSeats,
  arrowKey,
  DRAG_PX,
  depthOf,
  departmentLabels,
  focusPlaces,
  L,
  masterOf,
  OFFICE_STATES,
  officeState,
  parentOf,
  pinnedWorkspace,
  readOffsets,
  readShowAbsent,
  shownSessions,
  tierOf,
  tileRank,
  TIERS,
  writeOffsets,
  writeShowAbsent,
  type Offsets,
  type OfficeState,
} from './officeModel';
import {
  fitAll,
  fitZone,
  layoutOffice,
  zoneBox,
  zoomAt,
  type Point,
  type View,
} from './officeLayout';
import './office-view.css';
import { AbsentCard, SeatCard } from './SeatCards';
import { useAbsentRows, useRequests } from './officeData';
import { DepartmentTiles, FocusCard, FocusSeat, PinnedPane, RailSeat } from './DepartmentViews';

const isTextField = (el: Element | null) => !!el && (el.matches('input, textarea, select, [contenteditable="true"]') || !!el.closest('.xterm'));

export function OfficeView({ onClose }: { onClose: () => void }) {
  const all = useStore(sessionStore, (s) => s.sessions);
  const teamOf = useStore(sessionStore, (s) => s.teamOf);
  const pinnedIds = useStore(sessionStore, (s) => s.pinnedIds);
  const mainId = useStore(sessionStore, (s) => s.mainId);
  const shown = useMemo(() => shownSessions(all, teamOf), [all, teamOf]);
  const shownIds = useMemo(() => new Set(shown.map((s) => s.id)), [shown]);
  const stageRef = useRef<HTMLDivElement>(null);
  const records = useStatusRecords(shown, all, 1200, stageRef);
  const requests = useRequests(shown);
  const master = useMemo(() => masterOf(shown, teamOf), [shown, teamOf]);
  const [showAbsent, setShowAbsent] = useState(readShowAbsent);
  const rootFolders = useMemo(() => [...new Set(shown.filter((s) => parentOf(s.id, teamOf, shownIds) === null).map((s) => s.cwd))].sort(), [shown, teamOf, shownIds]);
  const rows = useAbsentRows(rootFolders, showAbsent);
  const folders = useMemo(() => new Set(shown.map((s) => s.cwd)), [shown]);
  const absent = useMemo(
    () => absentSeats(rows, shown.map((s) => ({ id: s.id, cwd: s.cwd, createdAt: s.createdAt, conversationId: conversationIds.lookup(s.id) ?? null })), folders),
    [rows, shown, folders],
  );
  const layout = useMemo(() => layoutOffice(shown, teamOf, master?.id ?? null, absent.seats, absent.more), [shown, teamOf, master, absent]);
  const labels = useMemo(() => departmentLabels([...folders]), [folders]);

  const [offsets, setOffsets] = useState<Offsets>(readOffsets);
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const seatAt = useCallback(
    (id: string): Point => {
      const p = layout.seats[id] ?? { x: 0, y: 0 };
      const o = offsets[id];
      return o ? { x: p.x + o.dx, y: p.y + o.dy } : p;
    },
    [layout, offsets],
  );
  const zones = useMemo(
    () =>
      layout.zones.map((z) => {
        const seats = shown.filter((s) => s.cwd === z.cwd).map((s) => seatAt(s.id));
        const past = (absent.seats.get(z.cwd) ?? []).map((r) => layout.absent[r.sessionId]).filter(Boolean);
        return { ...z, box: zoneBox(seats, past) };
      }),
    [layout, shown, seatAt, absent],
  );

  const [stage, setStage] = useState<{ w: number; h: number }>({ w: 900, h: 600 });
  const [measured, setMeasured] = useState(false);
  const [view, setView] = useState<View>({ tx: 0, ty: 0, scale: 1 });
  const [dept, setDept] = useState<string | null>(null);
  const [focus, setFocus] = useState<string | null>(null);
  const [mode, setMode] = useState<'status' | 'screen'>('status');
  const [guide, setGuide] = useState(true);
  const [rail, setRail] = useState(true);
  const [dialog, setDialog] = useState<'chars' | 'agents' | null>(null);
  const [adding, setAdding] = useState(false);
  const [chosenPin, setChosenPin] = useState<string | null>(null);
  const lastDept = useRef<string | null>(null);
  const lastFocus = useRef<Record<string, string>>({});

  // Counts as an overlay while open, so native child views step aside.
  useEffect(() => {
    sessionStore.getState().pushOverlay();
    return () => {
      sessionStore.getState().popOverlay();
      sessionStore.getState().setOfficeViewerOwner(null);
    };
  }, []);
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => {
      setStage({ w: el.clientWidth, h: el.clientHeight });
      setMeasured(el.clientWidth > 0 && el.clientHeight > 0);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // A department or a focused session that is gone takes the view back a level.
  const deptShown = dept !== null && folders.has(dept);
  const focused = focus !== null && shownIds.has(focus) ? shown.find((s) => s.id === focus)! : null;
  useEffect(() => {
    if (dept !== null && !folders.has(dept)) setDept(null);
    if (focus !== null && !shownIds.has(focus)) setFocus(null);
  }, [dept, focus, folders, shownIds]);

  const fit = useCallback(() => {
    const zone = deptShown ? zones.find((z) => z.cwd === dept) : undefined;
    if (zone && measured) setView(fitZone(zone.box, stage, guide));
    else setView(fitAll(zones.map((z) => z.box), measured ? stage : null, guide));
  }, [deptShown, dept, zones, stage, guide, measured]);
  const zonesKey = zones.map((z) => `${z.cwd}:${z.box.minX},${z.box.minY},${z.box.maxX},${z.box.maxY}`).join('|');
  useEffect(() => {
    fit();
    // Refit when the level, the zones, the stage or the guide change; not on every fit identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dept, zonesKey, stage.w, stage.h, guide, measured]);

  // The session's viewers show inside the office while it is focused.
  const focusedId = focused?.id ?? null;
  const deptIds = useMemo(() => new Set(shown.filter((s) => s.cwd === dept).map((s) => s.id)), [shown, dept]);
  const workspaceId = deptShown ? pinnedWorkspace(chosenPin, pinnedIds, deptIds) : null;
  const workspace = !focused && workspaceId ? (shown.find((s) => s.id === workspaceId) ?? null) : null;
  const ownerId = focusedId ?? workspace?.id ?? null;
  useEffect(() => {
    sessionStore.getState().setOfficeViewerOwner(ownerId);
  }, [ownerId]);
  useEffect(() => {
    if (!focusedId) return;
    const id = focusedId;
    const started = Date.now();
    const timer = setInterval(() => {
      if (focusTerminal(id) || Date.now() - started > 3000) clearInterval(timer);
    }, 100);
    focusTerminal(id);
    const onFocus = () => {
      if (!isTextField(document.activeElement)) focusTerminal(id);
    };
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [focusedId]);

  const states = useMemo(() => {
    const out: Record<string, OfficeState> = {};
    for (const s of shown) out[s.id] = officeState(s.status, records[s.id]);
    return out;
  }, [shown, records]);

  const roots = (cwd: string) => shown.filter((s) => s.cwd === cwd && parentOf(s.id, teamOf, shownIds) === null);
  const remembered = (cwd: string): string | null => {
    const last = lastFocus.current[cwd];
    if (last && shown.some((s) => s.id === last && s.cwd === cwd)) return last;
    return roots(cwd)[0]?.id ?? shown.find((s) => s.cwd === cwd)?.id ?? null;
  };
  const selectDept = (cwd: string | null) => {
    setDept(cwd);
    if (cwd) lastDept.current = cwd;
  };
  const focusSession = (id: string | null) => {
    setFocus(id);
    const s = id ? shown.find((x) => x.id === id) : undefined;
    if (s) {
      lastFocus.current[s.cwd] = s.id;
      selectDept(s.cwd);
    }
  };
  // The click that opens a session, with a view transition where the web view has them.
  const openFocus = (id: string) => {
    const doc = document as Document & { startViewTransition?: (update: () => void) => unknown };
    if (typeof doc.startViewTransition === 'function') doc.startViewTransition(() => flushSync(() => focusSession(id)));
    else focusSession(id);
  };
  const enterDept = (cwd: string) => {
    selectDept(cwd);
    const id = remembered(cwd);
    if (id) focusSession(id);
  };
  const zoneClick = (cwd: string) => (deptShown ? selectDept(cwd) : enterDept(cwd));
  const fitEverything = () => {
    setFocus(null);
    setDept(null);
    setView(fitAll(zones.map((z) => z.box), measured ? stage : null, guide));
  };

  // Navigation by the keyboard's arrows, and Escape a level at a time.
  const nav = useRef<(key: string) => void>(() => {});
  nav.current = (key: string) => {
    const zoneOrder = zones.map((z) => z.cwd);
    if (key === 'ArrowUp') {
      if (focused) setFocus(null);
      else if (deptShown) setDept(null);
      else fitEverything();
    } else if (key === 'ArrowDown') {
      if (!deptShown) {
        const mainCwd = shown.find((s) => s.id === mainId)?.cwd;
        const target = lastDept.current && folders.has(lastDept.current) ? lastDept.current : mainCwd && folders.has(mainCwd) ? mainCwd : zoneOrder[0];
        if (target) enterDept(target);
      } else if (!focused && dept) {
        const id = remembered(dept);
        if (id) focusSession(id);
      }
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      const step = key === 'ArrowLeft' ? -1 : 1;
      if (focused) {
        const r = roots(focused.cwd);
        const list = r.length > 0 ? r : shown.filter((s) => s.cwd === focused.cwd);
        const at = list.findIndex((s) => s.id === focused.id);
        const next = list[(at + step + list.length) % list.length];
        if (next) focusSession(next.id);
      } else if (deptShown && zoneOrder.length > 0) {
        const at = zoneOrder.indexOf(dept!);
        selectDept(zoneOrder[(at + step + zoneOrder.length) % zoneOrder.length]);
      }
    } else if (key === 'Escape') {
      if (focused) setFocus(null);
      else if (deptShown) setDept(null);
      else onClose();
    }
  };
  useEffect(() => {
    const onNavigate = (e: Event) => nav.current((e as CustomEvent<{ key: string }>).detail?.key ?? '');
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if (e.key === 'Escape') {
        if ((e.target as Element | null)?.closest?.('.xterm')) return;
        if (document.querySelector('.modal-overlay')) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        nav.current('Escape');
        return;
      }
      // The app's modifier: Ctrl+Shift here, held without Alt.
      if (!(e.ctrlKey && e.shiftKey) || e.altKey || e.metaKey) return;
      const inFocus = (e.target as Element | null)?.closest?.('.vo-focus');
      const field = isTextField(document.activeElement);
      const act = (run: () => void) => {
        e.preventDefault();
        e.stopImmediatePropagation();
        run();
      };
      if ((e.code === 'Equal' || e.code === 'NumpadAdd') && !field && !inFocus) act(() => setView((v) => zoomAt(v, L.zoomStep, 0, 0)));
      else if ((e.code === 'Minus' || e.code === 'NumpadSubtract') && !field && !inFocus) act(() => setView((v) => zoomAt(v, 1 / L.zoomStep, 0, 0)));
      else if ((e.code === 'Digit0' || e.code === 'Numpad0') && !field && !inFocus) act(() => fitRef.current());
      else if (e.code === 'KeyK') act(() => setGuide((g) => !g));
      else if (e.code === 'KeyL' && focusRef.current) act(() => setRail((r) => !r));
    };
    window.addEventListener('korvane:office-navigate', onNavigate);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('korvane:office-navigate', onNavigate);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);
  const fitRef = useRef(fit);
  fitRef.current = fit;
  const focusRef = useRef(focused);
  focusRef.current = focused;

  // Panning the background, once per frame.
  const pending = useRef<{ dx: number; dy: number } | null>(null);
  const frame = useRef(0);
  const panBy = (dx: number, dy: number) => {
    const p = pending.current ?? { dx: 0, dy: 0 };
    pending.current = { dx: p.dx + dx, dy: p.dy + dy };
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const d = pending.current;
      pending.current = null;
      if (d) setView((v) => ({ ...v, tx: v.tx + d.dx, ty: v.ty + d.dy }));
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const [panning, setPanning] = useState(false);
  const onStageDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('.vo-card, .vo-absent, button, .vo-focus')) return;
    let last = { x: e.clientX, y: e.clientY };
    setPanning(true);
    const move = (ev: PointerEvent) => {
      panBy(ev.clientX - last.x, ev.clientY - last.y);
      last = { x: ev.clientX, y: ev.clientY };
    };
    const up = () => {
      setPanning(false);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if ((e.target as Element).closest('.vo-focus')) return;
      e.preventDefault();
      const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? el.clientHeight : 1;
      const dx = e.deltaX * unit;
      const dy = e.deltaY * unit;
      if (e.ctrlKey || e.metaKey) {
        const box = el.getBoundingClientRect();
        const d = Math.max(-120, Math.min(120, dy));
        setView((v) => zoomAt(v, Math.exp(-0.0022 * d), e.clientX - box.left - box.width / 2, e.clientY - box.top - box.height / 2));
      } else if (e.shiftKey) panBy(-(dy || dx), 0);
      else panBy(-dx, -dy);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  // Pressing a card: a click opens its focus view, a drag moves it with its team.
  const drag = useRef<{ cancel: () => void } | null>(null);
  const onCardPress = useCallback(
    (e: React.PointerEvent, id: string) => {
      if (e.button !== 0 || (e.target as Element).closest('button')) return;
      e.stopPropagation();
      const target = e.currentTarget as HTMLElement;
      target.setPointerCapture?.(e.pointerId);
      const start = { x: e.clientX, y: e.clientY };
      const team = [id];
      for (let i = 0; i < team.length; i++) for (const s of shown) if (parentOf(s.id, teamOf, shownIds) === team[i] && !team.includes(s.id)) team.push(s.id);
      const base = offsetsRef.current;
      let moving = false;
      let latest = base;
      let raf = 0;
      const move = (ev: PointerEvent) => {
        const dx = ev.clientX - start.x;
        const dy = ev.clientY - start.y;
        if (!moving && Math.hypot(dx, dy) < DRAG_PX) return;
        moving = true;
        const next = { ...base };
        for (const t of team) {
          const o = base[t] ?? { dx: 0, dy: 0 };
          next[t] = { dx: o.dx + dx / view.scale, dy: o.dy + dy / view.scale };
        }
        latest = next;
        if (!raf)
          raf = requestAnimationFrame(() => {
            raf = 0;
            setOffsets(latest);
          });
      };
      const finish = (save: boolean) => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        cancelAnimationFrame(raf);
        drag.current = null;
        if (!save) {
          setOffsets(base);
          return;
        }
        if (moving) {
          setOffsets(latest);
          writeOffsets(latest, new Set(all.map((s) => s.id)));
        } else openFocus(id);
      };
      const up = () => finish(true);
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      drag.current = { cancel: () => finish(false) };
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shown, teamOf, shownIds, view.scale, all],
  );
  useEffect(() => () => drag.current?.cancel(), []);

  const resetSeats = () => {
    setOffsets({});
    writeOffsets({}, new Set());
    setFocus(null);
    setDept(null);
    setView(fitAll(layout.zones.map((z) => z.box), measured ? stage : null, guide));
  };

  const addSession = async () => {
    if (!deptShown || !dept) {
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

  const pinHere = useCallback((id: string) => {
    sessionStore.getState().pin(id);
    setChosenPin(id);
  }, []);
  const zoneOrder = zones.map((z) => z.cwd);
  const stepDept = (step: number) => {
    if (!dept || zoneOrder.length < 2) return;
    const at = zoneOrder.indexOf(dept);
    selectDept(zoneOrder[(at + step + zoneOrder.length) % zoneOrder.length]);
  };

  const counts = useMemo(() => {
    const c: Record<OfficeState, number> = { working: 0, 'awaiting-input': 0, 'awaiting-approval': 0, resting: 0 };
    for (const s of shown) c[states[s.id]]++;
    return c;
  }, [shown, states]);
  const deptLabel = dept ? (labels.get(dept) ?? dept) : '';
  const kidsOf = (id: string) => shown.filter((s) => parentOf(s.id, teamOf, shownIds) === id).length;
  const links = shown
    .map((s) => ({ s, p: parentOf(s.id, teamOf, shownIds) }))
    .filter((x): x is { s: SessionRecord; p: string } => x.p !== null);
  const deptMates = focused ? shown.filter((s) => s.cwd === focused.cwd) : [];
  const others = deptMates.filter((s) => s.id !== focused?.id);
  const places = focusPlaces(stage.w, stage.h, rail, others.length);

  return (
    <div className="vo-overlay" role="dialog" aria-modal="true" aria-label="バーチャルオフィス">
      <header className="vo-head">
        <div className="vo-title">
          <strong>バーチャルオフィス</strong>
          <span className="vo-count">{shown.length}</span>
        </div>
        <nav className="vo-crumbs" aria-label="階層">
          <button type="button" className="vo-crumb" onClick={fitEverything}>
            全体
          </button>
          {deptShown && (
            <>
              <span>›</span>
              <button type="button" className="vo-crumb" onClick={() => setFocus(null)}>
                {deptLabel}
              </button>
            </>
          )}
          {focused && (
            <>
              <span>›</span>
              <span className="vo-crumb-current">{focused.label}</span>
            </>
          )}
        </nav>
        <div className="vo-summary">
          {OFFICE_STATES.map((st) => (
            <span key={st.state} className={`vo-sum${counts[st.state] === 0 ? ' is-zero' : ''}`} data-state={st.state}>
              <span className="vo-sum-dot" style={{ background: st.tone }} />
              {st.label} {counts[st.state]}
            </span>
          ))}
        </div>
        <div className="vo-legend" title="階層の色">
          {TIERS.map((t) => (
            <span key={t.tier} className={`vo-legend-item tier-${t.tier}`}>
              {t.label}
            </span>
          ))}
        </div>
        <div className="vo-tools">
          <Button
            size="sm"
            variant="primary"
            className="vo-add"
            title={deptShown ? `${deptLabel} に新しいセッションを追加` : '新しいセッションを追加'}
            disabled={adding}
            onClick={() => void addSession()}
          >
            {adding ? '起動中…' : deptShown ? 'この部署に追加' : 'セッション追加'}
          </Button>
          <Button size="sm" title="ドラッグ配置を保ったまま全体を表示" onClick={fitEverything}>
            全体表示
          </Button>
          <Button size="sm" className="vo-reset" title="自分で動かした席を捨てて、自動配置に戻す (保存も消える)" disabled={Object.keys(offsets).length === 0} onClick={resetSeats}>
            配置リセット
          </Button>
          <Button
            size="sm"
            className="vo-absent-toggle"
            title="過去に閉じたセッションを『不在(空席)』カードとして表示"
            active={showAbsent}
            onClick={() => {
              writeShowAbsent(!showAbsent);
              setShowAbsent(!showAbsent);
            }}
          >
            不在も表示
          </Button>
          <Button size="sm" title="PC画面のStatus表示と実際の端末出力を切り替え" onClick={() => setMode(mode === 'status' ? 'screen' : 'status')}>
            {mode === 'status' ? '実画面' : 'Status'}
          </Button>
          <Button size="sm" className="vo-chars" title="キャラを追加・管理" onClick={() => setDialog('chars')}>
            キャラ
          </Button>
          <Button size="sm" className="vo-agents" title="タスク種別ごとの担当エージェント (Claude / Codex) を設定" onClick={() => setDialog('agents')}>
            エージェント
          </Button>
          <IconButton icon="close" className="vo-close" title="オフィスを閉じる (Esc)" onClick={onClose} />
        </div>
      </header>
      <div ref={stageRef} className={`vo-stage${panning ? ' is-panning' : ''}`} onPointerDown={onStageDown}>
        {shown.length === 0 ? (
          <p className="vo-empty">動いているセッションがありません</p>
        ) : (
          <div className="vo-world" style={{ transform: `translate(${stage.w / 2 + view.tx}px, ${stage.h / 2 + view.ty}px) scale(${view.scale})` }}>
            {zones.map((z) => (
              <div
                key={z.cwd}
                className={`vo-zone${dept === z.cwd ? ' is-selected' : ''}`}
                style={{ left: z.box.minX, top: z.box.minY, width: z.box.maxX - z.box.minX, height: z.box.maxY - z.box.minY }}
              >
                <button type="button" className="vo-zone-label" title={`${z.label} 部署だけを見る`} onClick={() => zoneClick(z.cwd)}>
                  {z.label}
                </button>
              </div>
            ))}
            <svg className="vo-links" style={{ overflow: 'visible' }} width={1} height={1}>
              {links.map(({ s, p }) => {
                const a = seatAt(p);
                const b = seatAt(s.id);
                return <line key={s.id} x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke={teamAccent(p)} strokeWidth={2.6} strokeOpacity={0.9} strokeLinecap="round" />;
              })}
            </svg>
            {[...absent.seats.values()].flat().map((row) => {
              const at = layout.absent[row.sessionId];
              return at ? <AbsentCard key={row.sessionId} row={row} at={at} dept={labels.get(row.cwd) ?? row.cwd} /> : null;
            })}
            {layout.zones.map((z) =>
              z.moreLabel ? (
                <span key={`more-${z.cwd}`} className="vo-more" style={{ left: z.moreLabel.x, top: z.moreLabel.y }}>
                  ＋他{absent.more.get(z.cwd)}件
                </span>
              ) : null,
            )}
            {shown.map((s) => (
              <SeatCard
                key={s.id}
                s={s}
                at={seatAt(s.id)}
                state={states[s.id]}
                tier={tierOf(s.id, master?.id ?? null, layout.depth[s.id] ?? depthOf(s.id, teamOf, shownIds))}
                dept={labels.get(s.cwd) ?? s.cwd}
                request={requests[s.id]}
                kids={parentOf(s.id, teamOf, shownIds) === null ? kidsOf(s.id) : 0}
                outside={deptShown && s.cwd !== dept}
                deptSelected={deptShown}
                pinned={pinnedIds.includes(s.id)}
                mode={mode}
                onPress={onCardPress}
                onPin={pinHere}
              />
            ))}
          </div>
        )}
        {!focused && (
          <div className="vo-bottom">
            <div className="vo-zoom" role="group" aria-label="ズーム">
              <Button size="sm" title="縮小 (⌘−)" disabled={view.scale <= L.minScale} onClick={() => setView((v) => zoomAt(v, 1 / L.zoomStep, 0, 0))}>
                −
              </Button>
              <Button size="sm" className="vo-zoom-fit" title="画面に合わせる (⌘0)" onClick={fit}>
                {Math.round(view.scale * 100)}%
              </Button>
              <Button size="sm" title="拡大 (⌘+)" disabled={view.scale >= L.maxScale} onClick={() => setView((v) => zoomAt(v, L.zoomStep, 0, 0))}>
                ＋
              </Button>
            </div>
            {guide && (
              <div className="vo-guide" aria-label="オフィスのキーボードショートカット">
                <span>ショートカット</span>
                <kbd>{arrowKey('↑')}</kbd> 上の階層 <kbd>{arrowKey('↓')}</kbd> 下の階層 <kbd>{arrowKey('←')}</kbd>
                <kbd>{arrowKey('→')}</kbd> {focused ? 'セッション切替' : '部署切替'}
                <kbd>{keyLabel('⌘K')}</kbd> 表示切替
                <IconButton icon="close" size="sm" title="ショートカットを隠す (⌘K)" onClick={() => setGuide(false)} />
              </div>
            )}
          </div>
        )}
        {deptShown && !focused && !workspace && dept && (
          <DepartmentTiles
            label={deptLabel}
            sessions={shown.filter((x) => x.cwd === dept).sort((a, b) => tileRank(states[a.id]) - tileRank(states[b.id]))}
            states={states}
            requests={requests}
            pinnedIds={pinnedIds}
            several={zoneOrder.length > 1}
            onStep={stepDept}
            onOpen={focusSession}
            onPin={pinHere}
          />
        )}
        {workspace && (
          <div className="vo-workspace">
            <PinnedPane s={workspace} state={states[workspace.id]} />
            <aside className="vo-ws-list">
              <div className="vo-rail-head">
                <span>{deptLabel}</span>
                <span>{deptIds.size}セッション</span>
              </div>
              {shown
                .filter((x) => x.cwd === dept && x.id !== workspace.id)
                .map((o) => (
                  <RailSeat
                    key={o.id}
                    s={o}
                    state={states[o.id]}
                    mode={mode}
                    onClick={() => {
                      if (!pinnedIds.includes(o.id)) sessionStore.getState().pin(o.id);
                      setChosenPin(o.id);
                    }}
                  />
                ))}
            </aside>
          </div>
        )}
        {focused && (
          <div className="vo-focus-backdrop" onPointerDown={(e) => e.target === e.currentTarget && setFocus(null)}>
            {rail && (
              <div className="vo-rail-head" style={{ left: places.rail[0]?.left ?? stage.w - 250 - 0.015 * stage.w, top: 30 }}>
                <span>{labels.get(focused.cwd)}</span>
                <span>他のセッション</span>
                <IconButton icon="close" size="sm" title="サイドバーを閉じる (⌘L)" onClick={() => setRail(false)} />
              </div>
            )}
            {deptMates.map((o) => {
              const at = o.id === focused.id ? places.focus : places.rail[others.indexOf(o)];
              return (
                <FocusSeat key={o.id} rect={at}>
                  {o.id === focused.id ? (
                    <FocusCard s={o} state={states[o.id]} request={requests[o.id]} onBack={() => setFocus(null)} />
                  ) : (
                    <RailSeat s={o} state={states[o.id]} mode={mode} onClick={() => focusSession(o.id)} />
                  )}
                </FocusSeat>
              );
            })}
          </div>
        )}
      </div>
      <CharacterEditor open={dialog === 'chars'} onClose={() => setDialog(null)} />
      <AgentPriorityDialog open={dialog === 'agents'} onClose={() => setDialog(null)} />
    </div>
  );
}
