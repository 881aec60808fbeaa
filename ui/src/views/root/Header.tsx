import { useStore } from 'zustand';
import { toggleMaximizeNoAnim } from '../../bridge/commands/app';
import { currentWindow } from '../../bridge/shell';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { FeedbackButton } from '../feedback/FeedbackButton';
import { Slot } from '../slots/Slot';
import { rootState } from './rootState';

// Where a press on the header is not a window drag.
const NOT_DRAG = 'button, input, a, select, textarea, [role="button"], .usage-indicator, .version-info, .stall-pill, .ob-menu';

export function Header({ alertCount }: { alertCount: number }) {
  const isDev = useStore(rootState, (s) => s.isDev);
  const version = useStore(rootState, (s) => s.appVersion);
  const drawerMode = useStore(sessionStore, (s) => s.drawerMode);
  const followMode = useStore(sessionStore, (s) => s.followMode);
  const drawer = (mode: string, control: string) => () => {
    sessionStore.getState().toggleDrawer(mode);
    trackUiAction(control, 'click');
  };
  return (
    <header
      className="topbar"
      onMouseDown={(e) => {
        if (e.button !== 0 || (e.target as Element).closest(NOT_DRAG)) return;
        currentWindow.startDragging().catch(() => {});
      }}
      onDoubleClick={(e) => {
        if ((e.target as Element).closest(NOT_DRAG)) return;
        toggleMaximizeNoAnim().catch(() => {});
      }}
    >
      <img className="wordmark" src="/wordmark.png?v=4" alt="korvane" height={22} />
      {isDev && (
        <span className="dev-pill" title="開発ビルド (korvane DEV)。本番のウィンドウとは別物で、セッションも別です">
          DEV
        </span>
      )}
      <button
        className="version-info"
        title="クリックしてアップデートを確認"
        onClick={() => rootState.setState({ updaterOpen: true })}
      >
        v{version || '…'}
      </button>
      <span className="topbar-right">
        <Slot name="StallPill" className="inline" />
        <Slot name="UsageReadout" className="inline" />
        <span className="tool-group">
          <FeedbackButton />
          <Slot name="CanvasLibraryButton" className="inline" />
          <Slot name="PreviewRailToggle" className="inline" />
          <button
            className="tb-tile"
            title="タイル表示"
            onClick={() => {
              sessionStore.getState().toggleViewMode();
              trackUiAction('tile', 'click');
            }}
          >
            ▦
          </button>
          <button className={`tb-drawer${drawerMode === 'shortcuts' ? ' on' : ''}`} title="ショートカット一覧 (⌘K)" onClick={drawer('shortcuts', 'drawer')}>
            ⌘
          </button>
          <button className={`tb-pairing${drawerMode === 'pairing' ? ' on' : ''}`} title="スマホと繋ぐ (ペアリング QR)" onClick={drawer('pairing', 'pairing')}>
            📱
          </button>
          <button className={`tb-settings${drawerMode === 'settings' ? ' on' : ''}`} title="設定" onClick={drawer('settings', 'settings')}>
            ⚙
          </button>
          <button
            className={`tb-follow${followMode ? ' on' : ''}`}
            title="フォローモード"
            onClick={() => sessionStore.getState().toggleFollowMode()}
          >
            ⇢
          </button>
          <Slot name="TeamGroupingButton" className="inline" />
          {alertCount > 0 && (
            <button
              className="tb-alerts"
              title={`要対応が ${alertCount} 件 — クリックでサイドバーを開いて絞り込む`}
              onClick={() => {
                const s = sessionStore.getState();
                s.setViewMode('main');
                s.setRailOpen(true);
                s.setRailAlertsOnly(true);
                trackUiAction('railalerts', 'click');
              }}
            >
              ⚠ {alertCount}
            </button>
          )}
          <Slot name="OfficeButton" className="inline" />
          <Slot name="MemoryHubButton" className="inline" />
        </span>
      </span>
    </header>
  );
}
