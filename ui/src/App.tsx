import { useEffect, useMemo } from 'react';
import { useStore } from 'zustand';
import { draftKey, stageInputs } from './lib/stage';
import { sessionStore } from './stores/sessionStore';
import { NewSessionButton } from './views/launcher/NewSessionButton';
import { Header } from './views/root/Header';
import { PageOverlays } from './views/root/Overlays';
import { rootState } from './views/root/rootState';
import { startRoot } from './views/root/startup';
import { Button } from './views/common/Button';
import './views/registry';
import { View, viewBuilt } from './views/common/View';
import { CollapsedPinBar } from './views/stage/CollapsedPinBar';
import { SessionStage } from './views/stage/SessionStage';
import { useClock } from './views/stage/useStatusRecords';
import { WelcomeScreen } from './views/welcome/WelcomeScreen';

const ALERT_CLOCK_MS = 5_000;

function SocketConflictBanner() {
  const text = useStore(rootState, (s) => s.socketConflict);
  if (text === null) return null;
  return (
    <div className="socket-conflict" role="alert">
      <strong>MCP を登録できませんでした</strong>
      <span>{text}</span>
      <Button size="sm" onClick={() => rootState.setState({ socketConflict: null })}>
        閉じる
      </Button>
    </div>
  );
}

// The lists the stage draws, recomputed from the store whenever what they depend on changes.
function useStageInputs() {
  const sessions = useStore(sessionStore, (s) => s.sessions);
  const mainId = useStore(sessionStore, (s) => s.mainId);
  const pinnedIds = useStore(sessionStore, (s) => s.pinnedIds);
  const collapsedPinIds = useStore(sessionStore, (s) => s.collapsedPinIds);
  const stayIds = useStore(sessionStore, (s) => s.stayIds);
  const stayOrder = useStore(sessionStore, (s) => s.stayOrder);
  const skippedIds = useStore(sessionStore, (s) => s.skippedIds);
  const teamOf = useStore(sessionStore, (s) => s.teamOf);
  const watches = useStore(sessionStore, (s) => s.watches);
  // Which sessions hold a draft, not the drafts themselves: typing must not redraw the
  // stage. The texts are read when the lists are computed (at the latest on the clock).
  const draftIds = useStore(sessionStore, (s) => draftKey(s.drafts));
  const statusSince = useStore(sessionStore, (s) => s.statusSince);
  const railAlertsOnly = useStore(sessionStore, (s) => s.railAlertsOnly);
  const now = useClock(ALERT_CLOCK_MS);
  return useMemo(
    () =>
      stageInputs(
        {
          sessions,
          mainId,
          pinnedIds,
          collapsedPinIds,
          stayIds,
          stayOrder,
          skippedIds,
          teamOf,
          watches,
          drafts: sessionStore.getState().drafts,
          statusSince,
          railAlertsOnly,
        },
        now,
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- draftIds stands for the drafts read inside
    [sessions, mainId, pinnedIds, collapsedPinIds, stayIds, stayOrder, skippedIds, teamOf, watches, draftIds, statusSince, railAlertsOnly, now],
  );
}

function FileTreeColumn({ sessionId, cwd }: { sessionId: string; cwd: string }) {
  const width = useStore(sessionStore, (s) => s.fileTreeWidth);
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    let lastX = e.clientX;
    document.body.classList.add('resizing');
    document.body.style.cursor = 'col-resize';
    const move = (ev: PointerEvent) => {
      const s = sessionStore.getState();
      s.setFileTreeWidth(s.fileTreeWidth + ev.clientX - lastX);
      lastX = ev.clientX;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      document.body.classList.remove('resizing');
      document.body.style.cursor = '';
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <>
      <div className="file-tree-column" style={{ width, flex: 'none' }}>
        <View name="FileTree" sessionId={sessionId} cwd={cwd} />
      </div>
      <div className="file-tree-resizer" title="ドラッグで幅を変更" onPointerDown={onPointerDown} />
    </>
  );
}

export function App() {
  useEffect(() => startRoot(), []);
  const inputs = useStageInputs();
  const isDev = useStore(rootState, (s) => s.isDev);
  const hasSessions = useStore(sessionStore, (s) => s.sessions.length > 0);
  const viewMode = useStore(sessionStore, (s) => s.viewMode);
  const railOpen = useStore(sessionStore, (s) => s.railOpen);
  const railWidth = useStore(sessionStore, (s) => s.railWidth);
  const fileTreeOpen = useStore(sessionStore, (s) => s.fileTreeOpen);
  const fileTreeWidth = useStore(sessionStore, (s) => s.fileTreeWidth);
  return (
    <div className={`app-shell${isDev ? ' is-dev' : ''}`}>
      <SocketConflictBanner />
      <Header alertCount={inputs.railAlertCount} />
      <main className="main-area">
        {!hasSessions ? (
          <WelcomeScreen />
        ) : (
          <>
            <CollapsedPinBar sessions={inputs.collapsed} />
            <div
              className="workspace"
              style={{ '--rail-w': `${railOpen ? railWidth : 0}px`, '--filetree-w': `${fileTreeOpen && viewBuilt('FileTree') ? fileTreeWidth : 0}px` } as React.CSSProperties}
            >
              {fileTreeOpen && inputs.main && viewBuilt('FileTree') && <FileTreeColumn sessionId={inputs.main.id} cwd={inputs.main.cwd} />}
              <SessionStage inputs={inputs} />
              {((viewMode === 'main' && railOpen) || viewMode === 'tile') && <NewSessionButton />}
            </div>
          </>
        )}
      </main>
      <PageOverlays />
    </div>
  );
}
