import { describe, expect, it } from 'vitest';
import { agentForTask } from './agentChoice';

const rule = (keyword: string, agent: 'claude' | 'codex') => ({ keyword, agent });

describe('agentForTask', () => {
  it.each([
    ['設計レビューをして', [], 'claude', 'codex'], // the longer built-in keyword wins
    ['設計を考えて', [], 'claude', 'claude'],
    ['何か作って', [], 'codex', 'codex'], // no keyword: the fallback
    ['設計レビュー', [rule('レビュー', 'claude')], 'claude', 'codex'],
    ['設計レビュー', [rule('設計レビュー', 'claude')], 'claude', 'claude'], // the user's rule first at equal length
    ['REFACTOR please', [rule(' Refactor ', 'codex')], 'claude', 'codex'],
    ['anything', [rule('  ', 'codex')], 'claude', 'claude'],
  ] as const)('%j with %j gives %s', (text, rules, fallback, agent) => {
    expect(agentForTask(text, { rules: [...rules], fallback })).toBe(agent);
  });
});
