// The small Claude-or-Codex chooser. Its keys (← →, Enter, Escape) are taken before any
// other handler of the page and go no further.

import { useEffect, useRef, useState } from 'react';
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
  const state = useRef({ selected, onPick, onClose });
  state.current = { selected, onPick, onClose };
  useEffect(() => {
    if (open) setSelected(initial);
  }, [open, initial]);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      const { selected: current, onPick: pick, onClose: close } = state.current;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') setSelected(current === 'claude' ? 'codex' : 'claude');
      else if (e.key === 'Enter') {
        close();
        pick(current);
      } else if (e.key === 'Escape') close();
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);
  return (
    <Modal open={open} onClose={onClose} label={title} title={title} className="agent-choice">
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
