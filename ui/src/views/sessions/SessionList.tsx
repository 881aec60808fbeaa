import { useStore } from 'zustand';
import { sessionStore } from '../../stores/sessionStore';
import { railNodes, clampDepth } from '../../lib/sessionTree';
import { agentDisplayName } from '../../lib/launchArgs';
import { StatusBadge } from './StatusBadge';
import { closeSession, restartSession } from '../launcher/launch';
import { alertFailure } from '../alert/alert';

const STATUS_TEXT: Record<string, string> = {
  running: '実行中',
  'awaiting-input': '入力待ち',
};

// The open top-level sessions as a tree of teams; a click makes one the main session.
export function SessionList() {
  const sessions = useStore(sessionStore, (s) => s.sessions);
  const teamOf = useStore(sessionStore, (s) => s.teamOf);
  const mainId = useStore(sessionStore, (s) => s.mainId);
  const nodes = railNodes(
    sessions.filter((s) => !s.parentId),
    teamOf,
  );
  const act = (action: () => Promise<unknown>, failure: string) => (e: React.MouseEvent) => {
    e.stopPropagation();
    action().catch((error) => alertFailure(failure, error));
  };
  return (
    <ul className="session-list">
      {nodes.map(({ session: s, depth }) => (
        <li
          key={s.id}
          className={`session-item${s.id === mainId ? ' is-main' : ''}`}
          data-session-id={s.id}
          data-status={s.status}
          style={{ marginLeft: clampDepth(depth) * 12 }}
          onClick={() => sessionStore.getState().setMain(s.id)}
        >
          <span className="session-title" title={s.cwd}>
            <span className="session-label">{s.label || agentDisplayName(s.agentKind)}</span>
            <StatusBadge status={s.status} size="sm" />
            {STATUS_TEXT[s.status] && <span className="status-text">{STATUS_TEXT[s.status]}</span>}
          </span>
          <span className="session-actions">
            <button className="session-restart" title="再起動 (会話を引き継ぐ)" onClick={act(() => restartSession(s.id), '再起動に失敗しました')}>
              再起動
            </button>
            <button className="session-close" title="セッションを閉じる" onClick={act(() => closeSession(s.id), 'セッションを閉じられませんでした')}>
              閉じる
            </button>
          </span>
        </li>
      ))}
    </ul>
  );
}
