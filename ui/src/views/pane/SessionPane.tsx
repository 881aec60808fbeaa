import type { SessionRecord } from '../../lib/sessionList';
import { TerminalHost } from '../terminal/TerminalHost';

export function SessionPane({ session, variant, tile = false }: { session: SessionRecord; variant: 'main' | 'pinned'; tile?: boolean }) {
  return (
    <div className={`session-pane variant-${variant}${tile ? ' is-tile' : ''}`} data-session-id={session.id}>
      <TerminalHost sessionId={session.id} isMain />
    </div>
  );
}
