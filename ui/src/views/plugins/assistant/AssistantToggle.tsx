// The header button that opens and closes the assistant's drawer; hidden while the
// thread is empty, with a dot while an answer is awaited.

import type { SessionRecord } from '../../../lib/sessionList';
import { IconButton } from '../../common/Button';
import { usePluginUi } from '../hooks';
import { waitingForAnswer } from './threads';
import { useThread, workspaceOf } from './useThread';

export function AssistantToggle({ session }: { session: SessionRecord }) {
  const { messages } = useThread(workspaceOf(session.cwd));
  const [open, setOpen] = usePluginUi(session.id, 'assistantOpen', false);
  if (messages.length === 0) return null;
  return (
    <span className="assistant-toggle">
      <IconButton
        icon="chat"
        size="sm"
        active={open}
        title={open ? 'アシスタントのやり取りを閉じる' : `アシスタントのやり取り (${messages.length}) を開く`}
        onClick={() => setOpen(!open)}
      />
      {waitingForAnswer(messages) && <span className="assistant-toggle-dot" aria-hidden />}
    </span>
  );
}
