// Which agent takes a task, by the keywords of the agent-policy record: the user's
// rules, then the built-in ones; the longest keyword found in the text wins, the first
// of equal length before the later, else the policy's fallback.

import type { AgentKind } from './launchArgs';
import { readJson } from './storage';

interface Rule {
  keyword: string;
  agent: AgentKind;
}

const BUILT_IN: Rule[] = [
  { keyword: 'マスター', agent: 'claude' },
  { keyword: '設計', agent: 'claude' },
  { keyword: '設計レビュー', agent: 'codex' },
  { keyword: '実装レビュー', agent: 'codex' },
  { keyword: 'レビュー', agent: 'codex' },
];

function readPolicy(): { rules: Rule[]; fallback: AgentKind } {
  const raw = readJson('korvane.agent.policy.v1', {});
  const r = (typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? raw : {}) as Record<string, unknown>;
  const rules = Array.isArray(r.rules)
    ? r.rules.flatMap((x: unknown) => {
        const rule = x as { keyword?: unknown; agent?: unknown } | null;
        return rule && typeof rule.keyword === 'string'
          ? [{ keyword: rule.keyword, agent: (rule.agent === 'codex' ? 'codex' : 'claude') as AgentKind }]
          : [];
      })
    : [];
  return { rules, fallback: r.fallback === 'codex' ? 'codex' : 'claude' };
}

export function agentForTask(text: string, policy = readPolicy()): AgentKind {
  const lower = text.toLowerCase();
  let best: Rule | null = null;
  let bestLength = 0;
  for (const rule of [...policy.rules, ...BUILT_IN]) {
    const keyword = rule.keyword.trim().toLowerCase();
    if (keyword && lower.includes(keyword) && keyword.length > bestLength) {
      best = rule;
      bestLength = keyword.length;
    }
  }
  return best?.agent ?? policy.fallback;
}
