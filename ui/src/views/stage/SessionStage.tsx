import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Button, IconButton } from '../common/Button';
import { useStore } from 'zustand';
import { teamParentOf, type SessionRecord } from '../../lib/sessionList';
import { bandKey, railNodes } from '../../lib/sessionTree';
import {
  mainViewLayout,
  RAIL_HEADER_HEIGHT,
  RAIL_WIDTH,
  tileSet,
  tileViewLayout,
  type Rect,
  type StageInputs,
} from '../../lib/stage';
import { sessionStore } from '../../stores/sessionStore';
import { alertFailure } from '../alert/alert';
import { closeSession } from '../launcher/launch';
import { SessionPane } from '../pane/SessionPane';
import { focusTerminal } from '../terminal/terminalRegistry';
import { PinResizer } from './PinResizer';
import { pickSession } from './pick';
import { RailAlertHeader, RailFontControl } from './RailHeader';
import { RailList } from './RailList';
import { RailThumbnail } from './RailThumbnail';
import { SessionCard } from './SessionCard';
import './stage.css';

const place = (r: Rect): React.CSSProperties => ({ position: 'absolute', left: r.left, top: r.top, width: r.width, height: r.height });

function useStageSize(ref: React.RefObject<HTMLDivElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () =>
      setSize((old) => (old.width === el.clientWidth && old.height === el.clientHeight ? old : { width: el.clientWidth, height: el.clientHeight }));
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    window.addEventListener('resize', measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [ref]);
  return size;
}

export function SessionStage({ inputs }: { inputs: StageInputs }) {
  const ref = useRef<HTMLDivElement>(null);
  const { width, height } = useStageSize(ref);
  const [resizing, setResizing] = useState(false);
  const viewMode = useStore(sessionStore, (s) => s.viewMode);
  const railOpen = useStore(sessionStore, (s) => s.railOpen);
  const pinColWidth = useStore(sessionStore, (s) => s.pinColWidth);
  const railFontPx = useStore(sessionStore, (s) => s.railFontPx);
  const railAlertsOnly = useStore(sessionStore, (s) => s.railAlertsOnly);
  const stayIds = useStore(sessionStore, (s) => s.stayIds);
  const teamOf = useStore(sessionStore, (s) => s.teamOf);
  const pinnedIds = useStore(sessionStore, (s) => s.pinnedIds);
  const { main, pinned, mainKids, pinKids, childrenOf, topLevel } = inputs;
  const ids = useMemo(() => new Set(topLevel.map((s) => s.id)), [topLevel]);
  const parentOf = (id: string) => teamParentOf(id, teamOf, ids);
  const kidsOf = (id: string) => childrenOf.get(id) ?? [];

  const card = (s: SessionRecord, rect: Rect, role: 'main' | 'pinned' | 'rail', body: React.ReactNode) => {
    const parent = parentOf(s.id);
    return (
      <SessionCard
        key={s.id}
        session={s}
        rect={rect}
        role={role}
        animate={!resizing}
        teamParent={parent}
        teamKids={kidsOf(s.id)}
        parentHasKids={parent !== null && kidsOf(parent).length > 0}
        onPick={pickSession}
      >
        {body}
      </SessionCard>
    );
  };
  const band = (parent: string, kids: SessionRecord[], rect: Rect, shown: Set<string>) => (
    <div key={bandKey(parent)} className="band-slot" style={place(rect)}>
      <RailList
        nodes={railNodes(kids, {})}
        mainId={main?.id ?? null}
        pinnedIds={pinnedIds}
        bandIds={shown}
        width={rect.width}
        onPick={pickSession}
        alertsOnly={false}
        variant="band"
        level={1}
      />
    </div>
  );

  const drawn: React.ReactNode[] = [];
  if (width > 0 && height > 0 && viewMode === 'main') {
    const layout = mainViewLayout({
      width,
      height,
      pinned: pinned.map((p) => p.id),
      mainId: main?.id ?? null,
      mainKids: mainKids.map((k) => k.id),
      pinKidCounts: new Map([...pinKids].map(([id, kids]) => [id, kids.length])),
      railOpen,
      pinColWidth,
      railFontPx,
    });
    const inBands = new Set([...mainKids, ...[...pinKids.values()].flat()].map((s) => s.id));
    for (const pin of pinned.filter((p) => layout.pins.includes(p.id))) {
      drawn.push(card(pin, layout.rects[pin.id], 'pinned', <SessionPane session={pin} variant="pinned" />));
      const kids = pinKids.get(pin.id);
      if (kids && layout.rects[bandKey(pin.id)]) drawn.push(band(pin.id, kids, layout.rects[bandKey(pin.id)], inBands));
    }
    if (main) {
      drawn.push(card(main, layout.rects[main.id], 'main', <SessionPane session={main} variant="main" />));
      if (mainKids.length > 0) drawn.push(band(main.id, mainKids, layout.rects[bandKey(main.id)], inBands));
      const parent = parentOf(main.id);
      if (parent) {
        const r = layout.rects[main.id];
        drawn.push(
          <Button
            key="back-to-parent"
            className="back-to-parent"
            size="sm"
            icon="arrow-left"
            title="この子を立てた親セッションに戻る"
            style={{ position: 'absolute', left: r.left + 10, top: r.top + 10 }}
            onClick={() => {
              sessionStore.getState().setMain(parent);
              focusTerminal(parent);
            }}
          >
            親にもどる
          </Button>,
        );
      }
    }
    if (layout.resizerLeft !== null) {
      drawn.push(<PinResizer key="pin-resizer" left={layout.resizerLeft} height={height} onDrag={setResizing} />);
    }
    if (railOpen) {
      drawn.push(
        <div key="rail-header" className="rail-header-slot" style={{ position: 'absolute', right: 0, top: 0, width: RAIL_WIDTH, height: RAIL_HEADER_HEIGHT }}>
          <RailAlertHeader count={inputs.railAlertCount} extra={<RailFontControl />} />
        </div>,
        <div key="rail" className="rail-slot" style={{ position: 'absolute', right: 0, top: RAIL_HEADER_HEIGHT, width: RAIL_WIDTH, bottom: 0 }}>
          <RailList
            nodes={inputs.railListNodes}
            mainId={main?.id ?? null}
            pinnedIds={pinned.map((p) => p.id)}
            bandIds={inBands}
            width={RAIL_WIDTH}
            onPick={pickSession}
            alertsOnly={railAlertsOnly}
            variant="rail"
            level={0}
          />
        </div>,
      );
    }
  } else if (width > 0 && height > 0) {
    const tiled = tileSet(topLevel, pinned, main);
    const layout = tileViewLayout({ width, height, tiled, stayIds, railOpen, childrenOf, teamParent: parentOf, railFontPx });
    const inBands = new Set([...layout.bands.values()].flat().map((s) => s.id));
    for (const s of tiled) {
      const rect = layout.rects[s.id];
      if (!rect) continue;
      if (layout.roles[s.id] === 'rail') {
        drawn.push(card(s, rect, 'rail', <RailThumbnail session={s} onClick={() => pickSession(s.id)} />));
        continue;
      }
      drawn.push(
        card(
          s,
          rect,
          'main',
          <>
            <SessionPane session={s} variant="main" tile />
            <div className="tile-overlay" title="クリックでこのセッションを開く" onClick={() => pickSession(s.id)} />
            <IconButton
              className="tile-kill"
              icon="kill"
              variant="danger"
              title="このセッションを終了 (削除)"
              onClick={() => closeSession(s.id).catch((error) => alertFailure('セッションを閉じられませんでした', error))}
            />
          </>,
        ),
      );
    }
    for (const [parent, kids] of layout.bands) drawn.push(band(parent, kids, layout.rects[bandKey(parent)], inBands));
  }
  return (
    <div ref={ref} className={`session-stage view-${viewMode}${railOpen ? ' rail-open' : ''}`}>
      {drawn}
    </div>
  );
}
