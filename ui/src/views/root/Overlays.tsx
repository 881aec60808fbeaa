import { useStore } from 'zustand';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { PageDialogs } from '../common/dialogs';
import { Drawer } from '../common/Drawer';
import { Modal } from '../common/Modal';
import { Tooltips } from '../common/Tooltip';
import { AgentChoiceDialog } from '../launcher/AgentChoiceDialog';
import { NewSessionPicker } from '../launcher/NewSessionPicker';
import { duplicateMainSession } from '../launcher/launch';
import { View, viewBuilt } from '../common/View';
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

export function NewSessionDialog() {
  const open = useStore(rootState, (s) => s.pickerOpen);
  return <NewSessionPicker open={open} onClose={() => rootState.setState({ pickerOpen: false })} />;
}

export function DuplicateDialog() {
  const open = useStore(rootState, (s) => s.dupOpen);
  const main = useStore(sessionStore, (s) => s.sessions.find((r) => r.id === s.mainId));
  return (
    <AgentChoiceDialog
      open={open && !!main}
      title="どちらで複製しますか？"
      subtitle={main?.label}
      initial={main?.agentKind ?? 'claude'}
      confirmHint="Enter で複製"
      onClose={() => rootState.setState({ dupOpen: false })}
      onPick={(kind) => void duplicateMainSession(kind)}
    />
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

// Closing the dialog while an update is offered dismisses that version.
export function closeUpdater(): void {
  const { updaterState } = rootState.getState();
  rootState.setState({ updaterOpen: false });
  if (updaterState.status === 'available') void import('../updater/updater').then((m) => m.dismissUpdate(updaterState.version));
}

function UpdaterOverlay() {
  const open = useStore(rootState, (s) => s.updaterOpen) && viewBuilt('UpdaterDialog');
  return (
    <Modal open={open} onClose={closeUpdater} label="アップデート" overlayClassName="updater-overlay">
      <View name="UpdaterDialog" onClose={closeUpdater} />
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
