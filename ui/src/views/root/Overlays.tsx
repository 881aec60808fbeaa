import { useStore } from 'zustand';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { PageDialogs } from '../common/dialogs';
import { Drawer } from '../common/Drawer';
import { Modal } from '../common/Modal';
import { Tooltips } from '../common/Tooltip';
import { Launcher } from '../launcher/Launcher';
import { duplicateMainSession } from '../launcher/launch';
import { View, viewBuilt } from '../registry';
import { cancelFollow } from './follow';
import { drawerView } from './Header';
import { rootState } from './rootState';

export function FollowCountdownCard() {
  const pending = useStore(rootState, (s) => s.followCountdown);
  if (!pending) return null;
  return (
    <div className="follow-countdown" role="status">
      <span>次の指示待ちへ切替:</span>
      <strong>{pending.label}</strong>
      <span className="fc-bar">
        <span className="fc-fill" style={{ animationDuration: `${pending.delay}ms` }} />
      </span>
      <Button size="sm" onClick={cancelFollow}>
        ESC キャンセル
      </Button>
    </div>
  );
}

// Until the new-session picker is built, its place holds the small launcher.
export function NewSessionDialog() {
  const open = useStore(rootState, (s) => s.pickerOpen);
  const close = () => rootState.setState({ pickerOpen: false });
  return (
    <Modal open={open} onClose={close} label="新しいセッション" title="新しいセッション" overlayClassName="ns-picker-overlay" className="picker-box">
      <Launcher onStarted={close} />
    </Modal>
  );
}

export function DuplicateDialog() {
  const open = useStore(rootState, (s) => s.dupOpen);
  const main = useStore(sessionStore, (s) => s.sessions.find((r) => r.id === s.mainId));
  const close = () => rootState.setState({ dupOpen: false });
  const pick = (kind: 'claude' | 'codex') => {
    close();
    void duplicateMainSession(kind);
  };
  return (
    <Modal open={open && !!main} onClose={close} label="どちらで複製しますか？" title="どちらで複製しますか？" className="dup-box">
      <p className="dup-sub">{main?.label}</p>
      <div className="dup-choices">
        <Button variant={main?.agentKind !== 'codex' ? 'primary' : 'default'} autoFocus={main?.agentKind !== 'codex'} onClick={() => pick('claude')}>
          Claude
        </Button>
        <Button variant={main?.agentKind === 'codex' ? 'primary' : 'default'} autoFocus={main?.agentKind === 'codex'} onClick={() => pick('codex')}>
          Codex
        </Button>
      </div>
      <p className="dup-hint">Enter で複製</p>
    </Modal>
  );
}

const DRAWER_TITLES: Record<string, string> = { shortcuts: 'キーボードショートカット', pairing: 'スマホと繋ぐ', settings: '設定' };

// The side drawer shows the view of its mode; a mode whose view is not built never opens.
function SideDrawer() {
  const mode = useStore(sessionStore, (s) => s.drawerMode);
  const width = useStore(sessionStore, (s) => s.drawerWidth);
  const view = drawerView(mode);
  const open = view !== undefined;
  const title = DRAWER_TITLES[mode ?? ''] ?? '';
  return (
    <Drawer
      open={open}
      onClose={() => sessionStore.getState().setDrawerMode(null)}
      label={title}
      title={title}
      closeTitle={mode === 'shortcuts' ? '閉じる (⌘K)' : '閉じる'}
      width={width}
      onResize={(px) => sessionStore.getState().setDrawerWidth(px)}
    >
      {view && <View name={view} />}
    </Drawer>
  );
}

function UpdaterOverlay() {
  const open = useStore(rootState, (s) => s.updaterOpen) && viewBuilt('UpdaterDialog');
  return (
    <Modal open={open} onClose={() => rootState.setState({ updaterOpen: false })} label="アップデート" overlayClassName="updater-overlay">
      <View name="UpdaterDialog" />
    </Modal>
  );
}

export function PageOverlays() {
  return (
    <>
      <SideDrawer />
      <FollowCountdownCard />
      <UpdaterOverlay />
      <Tooltips />
      <View name="ApprovalPrompt" />
      <View name="WhatsNewDialog" />
      <View name="MemoryOnboarding" />
      <NewSessionDialog />
      <DuplicateDialog />
      <View name="GroupingBar" />
      <View name="MediaViewer" />
      <PageDialogs />
    </>
  );
}
