// The small Claude-or-Codex chooser. Its keys (← →, Enter, Escape) go through the overlay
// stack: taken before any other handler of the page while it is the topmost overlay.

import { useEffect, useState } from 'react';
import type { AgentKind } from '../../lib/launchArgs';
import { Modal } from '../common/Modal';
import './picker.css';

const OPTIONS: Array<{ kind: AgentKind; label: string; hint: string }> = [
  { kind: 'claude', label: 'Claude', hint: '状態バッジ・承認待ち検出あり' },
  { kind: 'codex', label: 'Codex', hint: '状態検出なし (終了まで実行中表示)' },
];

interface AgentChoiceProps {
  open: boolean;
  title: string;
  subtitle?: string;
  initial?: AgentKind;
  confirmHint?: string;
  onPick: (kind: AgentKind) => void;
  onClose: () => void;
}

export function AgentChoiceDialog({ open, title, subtitle, initial = 'claude', confirmHint = 'Enter で決定', onPick, onClose }: AgentChoiceProps) {
  const [selected, setSelected] = useState<AgentKind>(initial);
  useEffect(() => {
    if (open) setSelected(initial);
  }, [open, initial]);
  // Heard only while the chooser is the topmost overlay; Escape is the overlay's close.
  const keys = (e: KeyboardEvent) => {
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') setSelected(selected === 'claude' ? 'codex' : 'claude');
    else if (e.key === 'Enter') {
      onClose();
      onPick(selected);
    } else return false;
    return true;
  };
  return (
    <Modal open={open} onClose={onClose} label={title} title={title} className="agent-choice" keys={keys}>
      {subtitle && <p className="agent-choice-sub">{subtitle}</p>}
      <div className="agent-choice-options" role="radiogroup" aria-label="エージェント">
        {OPTIONS.map((o) => (
          <button
            key={o.kind}
            type="button"
            role="radio"
            aria-checked={selected === o.kind}
            className={`agent-choice-option agent-${o.kind}${selected === o.kind ? ' selected' : ''}`}
            onMouseEnter={() => setSelected(o.kind)}
            onClick={() => {
              onClose();
              onPick(o.kind);
            }}
          >
            <span className="agent-choice-label">{o.label}</span>
            <span className="agent-choice-hint">{o.hint}</span>
          </button>
        ))}
      </div>
      <p className="agent-choice-help">
        <span>← → で選択</span>
        <span>{confirmHint}</span>
        <span>Esc で取消</span>
      </p>
    </Modal>
  );
}
