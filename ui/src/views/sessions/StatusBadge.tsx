import type { SessionStatus } from '../../bridge/types';
import './statusBadge.css';

const BADGES: Partial<Record<SessionStatus, { label: string; pulse: boolean }>> = {
  'awaiting-approval': { label: '承認待ち', pulse: true },
  error: { label: 'エラー', pulse: false },
  starting: { label: '起動中', pulse: true },
  exited: { label: '終了', pulse: false },
};

// Running and awaiting input draw nothing: they are the normal states of a session.
export function StatusBadge({ status, size = 'md' }: { status: SessionStatus; size?: 'sm' | 'md' | 'lg' }) {
  const badge = BADGES[status];
  if (!badge) return null;
  const colour = `var(--c-status-${status})`;
  return (
    <span className={`status-badge${badge.pulse ? ' pulse' : ''} size-${size}`} style={{ color: colour }}>
      <span className="dot" style={{ background: colour }} />
      {badge.label}
    </span>
  );
}
