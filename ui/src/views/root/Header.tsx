import { useStore } from 'zustand';
import { toggleMaximizeNoAnim } from '../../bridge/commands/app';
import { currentWindow } from '../../bridge/shell';
import { feedbackConfigured, trackModeChange, trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { Button, IconButton } from '../common/Button';
import { Icon } from '../common/Icon';
import { FeedbackButton } from '../feedback/FeedbackButton';
import { View, viewBuilt, type ViewName } from '../common/View';
import { OverflowBar } from './OverflowBar';
import { rootState } from './rootState';
import { startUpdateCheck } from './startup';

// Where a press on the header is not a window drag.
const NOT_DRAG = 'button, input, a, select, textarea, [role="button"], .usage-indicator, .version-info, .stall-pill, .ob-menu';

// The side drawer's modes and the view each shows.
export const DRAWER_VIEWS: Record<string, ViewName> = {
  shortcuts: 'ShortcutDrawer',
  pairing: 'PairingDrawer',
  settings: 'SettingsDrawer',
};

// The view a drawer mode shows, when one is built. Until the full settings view is,
// the settings drawer holds the one section that is: the vision library.
export function drawerView(mode: string | null | undefined): ViewName | undefined {
  const view = mode ? DRAWER_VIEWS[mode] : undefined;
  if (view && viewBuilt(view)) return view;
  if (mode === 'settings' && viewBuilt('VisionLibrary')) return 'VisionLibrary';
  return undefined;
}

function openUpdater(): void {
  rootState.setState({ updaterOpen: true });
  startUpdateCheck();
}

function VersionDisplay() {
  const version = useStore(rootState, (s) => s.appVersion);
  const update = useStore(rootState, (s) => s.updaterState);
  const text = `v${version || '…'}`;
  const busy = update.status === 'downloading' || update.status === 'installing';
  return (
    <span className="version-group">
      <Button className="version-info" variant="ghost" size="sm" title="クリックしてアップデートを確認" onClick={openUpdater}>
        {text}
      </Button>
      {update.status === 'checking' && <span className="update-spinner" title="アップデートを確認中…" role="status" />}
      {(update.status === 'available' || busy) && (
        <Button
          className="update-link"
          variant="ghost"
          size="sm"
          title={busy ? '更新中…' : `アップデート ${update.version ?? '新バージョン'} あり`}
          onClick={openUpdater}
        >
          {busy ? '更新中…' : update.version ? `↑ ${update.version}` : '更新あり'}
        </Button>
      )}
    </span>
  );
}

export function Header({ alertCount }: { alertCount: number }) {
  const isDev = useStore(rootState, (s) => s.isDev);
  const drawerMode = useStore(sessionStore, (s) => s.drawerMode);
  const followMode = useStore(sessionStore, (s) => s.followMode);
  const viewMode = useStore(sessionStore, (s) => s.viewMode);
  // The welcome screen has no sessions to tile.
  const hasSessions = useStore(sessionStore, (s) => s.sessions.length > 0);
  const railOpen = useStore(sessionStore, (s) => s.railOpen);
  const drawerButton = (mode: string, control: string, icon: 'keyboard' | 'qr' | 'settings', title: string) =>
    drawerView(mode) && (
      <IconButton
        className={`tb-${control}`}
        icon={icon}
        title={title}
        active={drawerMode === mode}
        onClick={() => {
          sessionStore.getState().toggleDrawer(mode);
          trackUiAction(control, 'click');
        }}
      />
    );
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
      <VersionDisplay />
      <span className="topbar-right">
        <View name="StallPill" />
        <View name="UsageReadout" />
        <OverflowBar>
          {feedbackConfigured() && <FeedbackButton />}
          {viewBuilt('CanvasLibraryButton') && <View name="CanvasLibraryButton" />}
          {hasSessions && (
            <IconButton
              className={`tb-rail${railOpen ? ' is-on' : ''}`}
              icon="panel-right"
              title={railOpen ? 'プレビューサイドバーを隠す (⌘L)' : 'プレビューサイドバーを表示 (⌘L)'}
              active={railOpen}
              onClick={() => {
                sessionStore.getState().toggleRail();
                trackModeChange('rail', sessionStore.getState().railOpen, 'click');
              }}
            />
          )}
          {hasSessions && (
            <IconButton
              className="tb-tile"
              icon="grid"
              title={viewMode === 'tile' ? 'メイン+サイドバー表示に戻る (⌘↑↓)' : '全タイル表示に切替 (一番上で ⌘↑)'}
              active={viewMode === 'tile'}
              onClick={() => {
                sessionStore.getState().toggleViewMode();
                trackModeChange('view', sessionStore.getState().viewMode, 'click');
              }}
            />
          )}
          {drawerButton('shortcuts', 'drawer', 'keyboard', 'ショートカット一覧 (⌘K)')}
          {drawerButton('pairing', 'pairing', 'qr', 'スマホと繋ぐ (ペアリング QR)')}
          {drawerButton('settings', 'settings', 'settings', '設定')}
          <IconButton
            className={`tb-follow korvane-mode-toggle${followMode ? ' active' : ''}`}
            icon="follow"
            title={followMode ? '自動入れ替え ON — 指示を送ると、次の指示待ちセッションへ自動で移動 (⌘M)' : '自動入れ替え OFF — クリックで ON (⌘M)'}
            active={followMode}
            onClick={() => {
              sessionStore.getState().toggleFollowMode();
              trackModeChange('follow', sessionStore.getState().followMode, 'click');
            }}
          />
          {viewBuilt('TeamGroupingButton') && <View name="TeamGroupingButton" />}
          {alertCount > 0 && (
            <Button
              className="tb-alerts"
              variant="ghost"
              title={`要対応が ${alertCount} 件 — クリックでサイドバーを開いて絞り込む`}
              onClick={() => {
                const s = sessionStore.getState();
                s.setViewMode('main');
                s.setRailOpen(true);
                s.setRailAlertsOnly(true);
                trackUiAction('railalerts', 'click');
              }}
            >
              <Icon name="alert-triangle" size={14} />
              {alertCount}
            </Button>
          )}
          {viewBuilt('OfficeButton') && <View name="OfficeButton" />}
          {viewBuilt('MemoryHubButton') && <View name="MemoryHubButton" />}
        </OverflowBar>
      </span>
    </header>
  );
}
