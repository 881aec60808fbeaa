import { useStore } from 'zustand';
import { sessionStore } from '../../stores/sessionStore';
import { Launcher } from '../launcher/Launcher';
import { duplicateMainSession } from '../launcher/launch';
import { Slot } from '../slots/Slot';
import { cancelFollow } from './follow';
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
      <button onClick={cancelFollow}>ESC キャンセル</button>
    </div>
  );
}

// Until the new-session picker is built, its place holds the small launcher.
export function PickerSlot() {
  const open = useStore(rootState, (s) => s.pickerOpen);
  if (!open) return null;
  const close = () => rootState.setState({ pickerOpen: false });
  return (
    <div className="ns-picker-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="slot picker-box" data-slot="NewSessionPicker" role="dialog" aria-label="新しいセッション">
        <Launcher onStarted={close} />
        <button className="picker-close" onClick={close}>
          閉じる
        </button>
      </div>
    </div>
  );
}

export function DuplicateSlot() {
  const open = useStore(rootState, (s) => s.dupOpen);
  const main = useStore(sessionStore, (s) => s.sessions.find((r) => r.id === s.mainId));
  if (!open || !main) return null;
  const pick = (kind: 'claude' | 'codex') => {
    rootState.setState({ dupOpen: false });
    void duplicateMainSession(kind);
  };
  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && rootState.setState({ dupOpen: false })}>
      <div className="slot dup-box" data-slot="AgentChoiceDialog" role="dialog" aria-label="どちらで複製しますか？">
        <p>どちらで複製しますか？</p>
        <p className="dup-sub">{main.label}</p>
        <button autoFocus={main.agentKind !== 'codex'} onClick={() => pick('claude')}>
          Claude
        </button>
        <button autoFocus={main.agentKind === 'codex'} onClick={() => pick('codex')}>
          Codex
        </button>
        <p className="dup-hint">Enter で複製</p>
      </div>
    </div>
  );
}

export function PageOverlays() {
  const updaterOpen = useStore(rootState, (s) => s.updaterOpen);
  return (
    <>
      <Slot name="SideDrawer" className="overlay-slot" />
      <FollowCountdownCard />
      {updaterOpen && (
        <div className="updater-overlay" onMouseDown={(e) => e.target === e.currentTarget && rootState.setState({ updaterOpen: false })}>
          <Slot name="UpdaterDialog" />
        </div>
      )}
      <Slot name="InstantTooltips" className="overlay-slot" />
      <Slot name="ApprovalPrompt" className="overlay-slot" />
      <Slot name="WhatsNewDialog" className="overlay-slot" />
      <Slot name="MemoryOnboarding" className="overlay-slot" />
      <PickerSlot />
      <DuplicateSlot />
      <Slot name="GroupingBar" className="overlay-slot" />
      <Slot name="MediaViewer" className="overlay-slot" />
    </>
  );
}
