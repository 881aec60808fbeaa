// The agent priority dialog ("エージェント優先度設定"): the keyword rules that choose
// Claude or Codex for a task, and how reviews are handled.

import { useEffect, useReducer, useState } from 'react';
import { Button } from '../common/Button';
import { Icon, type IconName } from '../common/Icon';
import { Modal } from '../common/Modal';
import { applyPolicyChange } from '../drawer/policyChange';
import { syncInstructionFiles } from '../launcher/instructions';
import {
  addRule,
  BUILTIN_RULES,
  IMPORTANT_WORDS,
  readPolicy,
  removeRule,
  setReviewAgent,
  setReviewMode,
  subscribePolicy,
  type Agent,
  type AgentRule,
  type ReviewMode,
} from '../../lib/agentPolicy';
import './office-characters.css';

const AGENT_NAMES: Record<Agent, string> = { claude: 'Claude', codex: 'Codex' };

const MODES: Array<{ mode: ReviewMode; icon: IconName; label: string; hint: string; tag?: string }> = [
  { mode: 'always', icon: 'shield-check', label: '常にレビュー', hint: '作業(設計/実装)を終えたら毎回レビューを挟みます。' },
  {
    mode: 'important',
    icon: 'alert-triangle',
    label: '重要な変更のみ',
    tag: '既定',
    hint: `次の語に当たる作業だけレビューを挟みます (AI の感覚任せにしないための判定語): ${IMPORTANT_WORDS.join(' / ')}`,
  },
  { mode: 'off', icon: 'ban', label: '切る', hint: '自動ではレビューを挟みません。頼んだ時だけレビューします。' },
];

function RuleRow({ rule, builtin }: { rule: AgentRule; builtin: boolean }) {
  return (
    <li className="ap-rule" data-rule={rule.id}>
      <span className={`ap-agent ap-agent-${rule.agent}`}>{AGENT_NAMES[rule.agent]}</span>
      <span className="ap-keyword">{rule.keyword}</span>
      {builtin ? (
        <span className="ce-tag">既定</span>
      ) : (
        <Button size="sm" variant="ghost" onClick={() => removeRule(rule.id)}>
          削除
        </Button>
      )}
    </li>
  );
}

export function AgentPriorityDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribePolicy(bump), []);
  const policy = readPolicy();
  const [keyword, setKeyword] = useState('');
  const [agent, setAgent] = useState<Agent>('claude');
  const [addError, setAddError] = useState<string | null>(null);
  const [reviewError, setReviewError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);

  const add = () => {
    if (keyword.trim() === '') return setAddError('タスク種別 (キーワード) を入れてください。');
    addRule(keyword, agent);
    setKeyword('');
    setAgent('claude');
    setAddError(null);
  };

  // One change at a time: the instruction files follow each one before the next.
  async function change<T>(store: (v: T) => boolean, next: T, old: T) {
    if (applying || next === old) return;
    setApplying(true);
    setReviewError(null);
    setReviewError(await applyPolicyChange(store, next, old, syncInstructionFiles));
    setApplying(false);
  }

  const current = MODES.find((m) => m.mode === policy.reviewMode)!;
  return (
    <Modal
      open={open}
      onClose={onClose}
      label="エージェント優先度設定"
      title="エージェント優先度設定"
      className="office-dialog agent-priority"
      footer={
        <Button size="sm" onClick={onClose}>
          閉じる
        </Button>
      }
    >
      <p className="settings-hint">
        タスク種別 (キーワード) ごとに Claude / Codex のどちらへ任せるかを決めます。 自動でセッションを起動する時、依頼文にキーワードが含まれていればその
        エージェントを選びます。複数当たった時は最長キーワードを優先します (例: 「設計レビュー」は Codex)。
      </p>
      <ul className="ap-rules">
        {policy.rules.map((r) => (
          <RuleRow key={r.id} rule={r} builtin={false} />
        ))}
        {BUILTIN_RULES.map((r) => (
          <RuleRow key={r.id} rule={r} builtin />
        ))}
      </ul>
      <section className="ap-add">
        <div className="ce-form-title">＋ ルールを追加</div>
        <div className="ap-add-row">
          <label className="ce-field">
            <span className="ce-field-label">タスク種別 / キーワード</span>
            <input
              className="input"
              value={keyword}
              placeholder="例: リファクタ"
              onChange={(e) => setKeyword(e.target.value)}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) add();
              }}
            />
          </label>
          <label className="ce-field">
            <span className="ce-field-label">担当エージェント</span>
            <select className="input" value={agent} onChange={(e) => setAgent(e.target.value as Agent)}>
              <option value="claude">Claude</option>
              <option value="codex">Codex</option>
            </select>
          </label>
          <Button size="sm" variant="primary" onClick={add}>
            登録
          </Button>
        </div>
        {addError && <p className="settings-error">{addError}</p>}
      </section>
      <section className="ap-review">
        <div className="ce-form-title">レビュー</div>
        <div className="ce-field-label">レビュー方針</div>
        <div className="choice-row" role="group" aria-label="レビュー方針">
          {MODES.map((m) => (
            <Button
              key={m.mode}
              size="sm"
              className={m.mode === policy.reviewMode ? 'active' : ''}
              active={m.mode === policy.reviewMode}
              disabled={applying}
              onClick={() => void change(setReviewMode, m.mode, policy.reviewMode)}
            >
              <Icon name={m.icon} size={13} />
              {m.label}
              {m.tag && <span className="ce-tag">{m.tag}</span>}
            </Button>
          ))}
        </div>
        <p className="settings-hint ap-mode-hint">{current.hint}</p>
        <label className="ce-field">
          <span className="ce-field-label">レビュー担当</span>
          <select
            className="input"
            value={policy.reviewAgent}
            disabled={applying || policy.reviewMode === 'off'}
            onChange={(e) => void change(setReviewAgent, e.target.value as Agent, policy.reviewAgent)}
          >
            <option value="claude">Claude</option>
            <option value="codex">Codex</option>
          </select>
        </label>
        {reviewError && <p className="settings-error">{reviewError}</p>}
      </section>
      <p className="settings-hint">
        この方針は各セッションへ指示として配られます (CLAUDE.md / Codex は AGENTS.md)。反映されるのは<strong>次に起こすセッションから</strong>で、
        いま動いているセッションは指示を読み直しません。
      </p>
    </Modal>
  );
}
