// The one dialog that puts a headless run's permission requests to the user. It is
// mounted once at the root and drawn into the body over everything else; it has no
// way out but an answer, since the agent's tool call waits for it.

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { agentuiAnswer } from '../../bridge/commands/sessions';
import { onEvent } from '../../bridge/events';
import { Button } from '../common/Button';
import { useOverlay } from '../common/Modal';
import { dismiss, enqueue, waitingNote, type PendingApproval } from './approvals';
import './approval.css';

const nothing = () => {};

export default function ApprovalPrompt() {
  const [queue, setQueue] = useState<PendingApproval[]>([]);
  useEffect(() => {
    const offs = [
      onEvent('agentui://approval', (p) => setQueue((q) => enqueue(q, p))),
      onEvent('agentui://approval-done', (p) => setQueue((q) => dismiss(q, p?.reqId))),
    ];
    return () => {
      for (const off of offs) off.then((f) => f(), nothing);
    };
  }, []);
  const shown = queue[0];
  // Holds the keyboard and raises the overlay count so native views step aside; Escape
  // is taken and does nothing. The box itself has the focus, so no stray Enter answers.
  const box = useRef<HTMLDivElement>(null);
  useOverlay(shown !== undefined, nothing, { box, initialFocus: () => box.current });
  const shownId = shown?.reqId;
  useEffect(() => {
    if (shownId !== undefined) box.current?.focus();
  }, [shownId]);
  if (!shown) return null;
  const answer = (allow: boolean) => {
    setQueue((q) => dismiss(q, shown.reqId));
    agentuiAnswer(shown.reqId, allow).catch((error) => console.warn('[agentui] answer failed', error));
  };
  return createPortal(
    <div className="modal-overlay approval-overlay">
      <div ref={box} className="modal approval-box" role="dialog" aria-modal="true" aria-label="ツールの実行許可" tabIndex={-1}>
        <div className="approval-head">
          <strong>{shown.toolName}</strong> を実行してよいですか
        </div>
        <pre className="approval-input">{shown.input}</pre>
        <div className="approval-note">{waitingNote(queue.length)}</div>
        <div className="approval-buttons">
          <Button onClick={() => answer(false)}>許可しない</Button>
          <Button variant="primary" className="approval-allow" onClick={() => answer(true)}>
            許可する
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
