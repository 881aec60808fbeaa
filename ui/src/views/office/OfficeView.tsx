// The office: every running session as a desk with its character, grouped into
// departments by working folder and by team, with the seats of past sessions that a
// click resumes. The user pans and zooms, drills down to a department and to one
// session, whose terminal then works inside the office.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useStore } from 'zustand';
import type { SessionRecord } from '../../lib/sessionList';
import { teamAccent } from '../../lib/stage';
import { sessionStore } from '../../stores/sessionStore';
import { IconButton } from '../common/Button';
import { useOverlay } from '../common/Modal';
import { conversationIds, launchSession } from '../launcher/launch';
import { rootState } from '../root/rootState';
import { useStatusRecords } from '../stage/useStatusRecords';
import { focusTerminal } from '../terminal/terminalRegistry';
import { AgentPriorityDialog } from './AgentPriorityDialog';
import { CharacterEditor } from './CharacterEditor';
import {
  absentSeats,
  depthOf,
  departmentLabels,
  focusPlaces,
  L,
  masterOf,
  officeState,
  parentOf,
  pinnedWorkspace,
  readOffsets,
  readShowAbsent,
  shownSessions,
  tierOf,
  tileRank,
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
import { OfficeHeader, ZoomBar } from './OfficeChrome';
import { useCardDrag } from './useCardDrag';
import { useOfficeStage } from './useOfficeStage';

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

  const [view, setView] = useState<View>({ tx: 0, ty: 0, scale: 1 });
  const { stage, measured, panning, onStageDown } = useOfficeStage(stageRef, setView);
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

  // An overlay while open: it holds the keyboard (a focused session's terminal inside it
  // keeps its Escape), Escape goes back a level at a time, and native child views step aside.
  const box = useRef<HTMLDivElement>(null);
  useOverlay(true, () => nav.current('Escape'), { box, terminalsOwnEscape: true });
  useEffect(() => () => sessionStore.getState().setOfficeViewerOwner(null), []);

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

  const onCardPress = useCardDrag({ shown, all, teamOf, shownIds, scale: view.scale, offsetsRef, setOffsets, openFocus });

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
    <div ref={box} className="vo-overlay" role="dialog" aria-modal="true" aria-label="バーチャルオフィス" tabIndex={-1}>
      <OfficeHeader
        count={shown.length}
        deptLabel={deptShown ? deptLabel : null}
        focusedLabel={focused ? focused.label : null}
        counts={counts}
        adding={adding}
        moved={Object.keys(offsets).length > 0}
        showAbsent={showAbsent}
        mode={mode}
        onAll={fitEverything}
        onDept={() => setFocus(null)}
        onAdd={() => void addSession()}
        onReset={resetSeats}
        onShowAbsent={() => {
          writeShowAbsent(!showAbsent);
          setShowAbsent(!showAbsent);
        }}
        onMode={() => setMode(mode === 'status' ? 'screen' : 'status')}
        onDialog={setDialog}
        onClose={onClose}
      />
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
          <ZoomBar
            scale={view.scale}
            guide={guide}
            focused={focused !== null}
            onZoom={(factor) => setView((v) => zoomAt(v, factor, 0, 0))}
            onFit={fit}
            onHideGuide={() => setGuide(false)}
          />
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
