import { useStore } from 'zustand';
import { IconButton } from '../common/Button';
import type { SessionRecord } from '../../lib/sessionList';
import { isMasterFolder, masterScopes } from '../../lib/stage';
import { sessionStore } from '../../stores/sessionStore';
import { focusTerminal } from '../terminal/terminalRegistry';

export function CollapsedPinBar({ sessions }: { sessions: SessionRecord[] }) {
  const all = useStore(sessionStore, (s) => s.sessions);
  const teamOf = useStore(sessionStore, (s) => s.teamOf);
  if (sessions.length === 0) return null;
  return (
    <div className="collapsed-pin-bar">
      {sessions.map((s) => {
        const scopes = isMasterFolder(s.cwd) ? masterScopes(s, all, teamOf) : [];
        const name = scopes.length > 0 ? scopes.join(' / ') : s.label;
        return (
          <span key={s.id} className="cpb-chip" data-session-id={s.id} title={`${s.label}\n${s.cwd}\n(▼ でメインに戻す)`}>
            <span className={`rr-dot st-${s.status}`} />
            <span className="cpb-name">{name}</span>
            <IconButton
              className="cpb-expand"
              icon="chevron-down"
              size="sm"
              title="メインに戻す (今のメインはピン留めへ)"
              label={`${name} をメインに戻す`}
              onClick={() => {
                sessionStore.getState().swapMainWithPin(s.id);
                focusTerminal(s.id);
              }}
            />
          </span>
        );
      })}
    </div>
  );
}
