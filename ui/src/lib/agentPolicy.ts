// Which agent program takes a task (by keywords in the task's text) and how reviews are
// handled. The review part reaches every agent through the instruction block, which
// reads the same record.

import { readInstructionPolicy, IMPORTANT_WORDS, type ReviewMode } from './instructionBlock';
import { readJson } from './storage';
import { newId } from './characters';

export { IMPORTANT_WORDS, type ReviewMode };
export type Agent = 'claude' | 'codex';

export const POLICY_KEY = 'korvane.agent.policy.v1';

export interface AgentRule {
  id: string;
  keyword: string;
  agent: Agent;
}

export interface AgentPolicy {
  rules: AgentRule[];
  reviewMode: ReviewMode;
  reviewAgent: Agent;
  fallback: Agent;
  summaryAsCanvas: boolean;
}

// Always after the user's rules; they cannot be removed.
export const BUILTIN_RULES: readonly AgentRule[] = [
  { id: 'def-master', keyword: 'マスター', agent: 'claude' },
  { id: 'def-design', keyword: '設計', agent: 'claude' },
  { id: 'def-design-review', keyword: '設計レビュー', agent: 'codex' },
  { id: 'def-impl-review', keyword: '実装レビュー', agent: 'codex' },
  { id: 'def-review', keyword: 'レビュー', agent: 'codex' },
];

const isAgent = (v: unknown): v is Agent => v === 'claude' || v === 'codex';

export function readPolicy(): AgentPolicy {
  const raw = readJson(POLICY_KEY, {});
  const r = (typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  const rules = Array.isArray(r.rules)
    ? r.rules.filter(
        (x): x is AgentRule =>
          typeof x === 'object' && x !== null && typeof x.id === 'string' && typeof x.keyword === 'string' && isAgent(x.agent),
      )
    : [];
  return {
    ...readInstructionPolicy(),
    rules: rules.map(({ id, keyword, agent }) => ({ id, keyword, agent })),
    fallback: r.fallback === 'codex' ? 'codex' : 'claude',
  };
}

type Listener = () => void;
const listeners = new Set<Listener>();

export function subscribePolicy(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Answers whether the record could be stored; listeners hear of it either way.
function save(policy: AgentPolicy): boolean {
  let ok = true;
  try {
    globalThis.localStorage.setItem(
      POLICY_KEY,
      JSON.stringify({
        rules: policy.rules,
        reviewMode: policy.reviewMode,
        reviewAgent: policy.reviewAgent,
        fallback: policy.fallback,
        summaryAsCanvas: policy.summaryAsCanvas,
      }),
    );
  } catch (error) {
    console.warn('エージェント優先度の保存に失敗:', error);
    ok = false;
  }
  listeners.forEach((l) => l());
  return ok;
}

export function addRule(keyword: string, agent: Agent): AgentRule | null {
  const trimmed = keyword.trim();
  if (trimmed === '') return null;
  const rule = { id: newId(), keyword: trimmed, agent };
  const policy = readPolicy();
  save({ ...policy, rules: [...policy.rules, rule] });
  return rule;
}

export function removeRule(id: string): void {
  const policy = readPolicy();
  save({ ...policy, rules: policy.rules.filter((r) => r.id !== id) });
}

export const setReviewMode = (reviewMode: ReviewMode) => save({ ...readPolicy(), reviewMode });
export const setReviewAgent = (reviewAgent: Agent) => save({ ...readPolicy(), reviewAgent });
export const setSummaryAsCanvas = (summaryAsCanvas: boolean) => save({ ...readPolicy(), summaryAsCanvas });

// The longest matching keyword wins; at equal length the earlier rule (the user's come
// first). No match gives the policy's fallback.
export function chooseAgent(
  task: string,
  policy: { rules: ReadonlyArray<Pick<AgentRule, 'keyword' | 'agent'>>; fallback: Agent } = readPolicy(),
): Agent {
  const text = task.toLowerCase();
  let best: Pick<AgentRule, 'keyword' | 'agent'> | null = null;
  let bestLength = 0;
  for (const rule of [...policy.rules, ...BUILTIN_RULES]) {
    const keyword = rule.keyword.trim().toLowerCase();
    if (keyword === '' || !text.includes(keyword)) continue;
    if (keyword.length > bestLength) {
      best = rule;
      bestLength = keyword.length;
    }
  }
  return best ? best.agent : policy.fallback;
}
