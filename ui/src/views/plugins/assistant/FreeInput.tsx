// The request field in a plugin page's header: each request starts a thread of its own,
// linked to the tab on show, and opens the drawer where the answer comes.

import { alertFailure } from '../../alert/alert';
import { useState } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { Button } from '../../common/Button';
import type { ShownTab } from '../types';
import { sendToAssistant, startNewThread } from './assistant';
import { ChatTextArea } from './ChatTextArea';
import { freeInputDraftKey, useDraft } from './drafts';
import type { ThreadLink } from './threads';
import './assistant.css';

interface Props {
  session: SessionRecord;
  currentItem: ShownTab | null;
  onSent: () => void;
}

export function FreeInput({ session, currentItem, onSent }: Props) {
  const [draft, setDraft] = useDraft(freeInputDraftKey(session.id));
  const [sending, setSending] = useState(false);
  const submit = async () => {
    const text = draft.trim();
    if (text === '' || sending) return;
    setSending(true);
    setDraft('');
    const link: ThreadLink | null = currentItem ? { kind: 'tab', itemId: currentItem.id, label: currentItem.label } : null;
    try {
      await startNewThread(session.cwd.replace(/\/+$/, ''), link);
      await sendToAssistant(session, text, link);
      onSent();
    } catch (error) {
      setDraft(text);
      alertFailure('送信できませんでした。', error);
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="free-input">
      <ChatTextArea
        value={draft}
        onChange={setDraft}
        onSend={() => void submit()}
        placeholder="Claude に頼む… (Enter送信 / Shift+Enter改行)"
        maxHeight={160}
        disabled={sending}
      />
      <Button size="sm" variant="primary" title="送信 (Enter)" aria-label="送信" disabled={sending || draft.trim() === ''} onClick={() => void submit()}>
        送信
      </Button>
    </div>
  );
}
