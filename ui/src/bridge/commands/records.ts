// Agent records: the memory hub and its librarian, transcript previews and usage.

import { invoke } from '../shell';
import { isDesktopShell, shellOr } from '../fallbacks';
import type { HistoryPreviewRequest, MemoryAnswer } from '../types';

const fixedMemoryAnswer = (): MemoryAnswer => ({ answer: '', session_id: '', is_error: true, needs_session: false });

export async function historyPreviews(reqs: HistoryPreviewRequest[]) {
  if (!isDesktopShell || reqs.length === 0) return [];
  const answer = await invoke('history_previews', {
    reqs: reqs.map((r) => ({ cwd: r.cwd, agent: r.agent, started_at: r.startedAt })),
  });
  return answer.map((e) => ({
    cwd: e.cwd,
    startedAt: e.started_at,
    text: e.text,
    role: e.role,
    userText: e.user_text ?? null,
  }));
}

export async function historySessions(cwds: string[], limit: number) {
  if (!isDesktopShell || cwds.length === 0) return [];
  const answer = await invoke('history_sessions', { cwds, limit });
  return answer.map((e) => ({
    cwd: e.cwd,
    agent: e.agent,
    sessionId: e.session_id,
    startedAt: e.started_at,
    updatedMs: e.updated_ms,
    preview: e.preview,
    label: e.label,
  }));
}

export const memoryHubScan = shellOr(() => null, () => invoke('memory_hub_scan'));
export const memoryHubRead = shellOr(() => '', (path: string) => invoke('memory_hub_read', { path }));
export const memoryHubBuild = shellOr(() => '', () => invoke('memory_hub_build'));
export const memoryHubTabRead = shellOr(() => '', (id: string) => invoke('memory_hub_tab_read', { id }));
export const memoryHubTabWrite = shellOr(() => '' as unknown, (id: string, html: string) =>
  invoke('memory_hub_tab_write', { id, html }),
);
export const memoryHubTabDelete = shellOr(() => undefined, (id: string) => invoke('memory_hub_tab_delete', { id }));
export const memoryRulesRead = shellOr(() => '', () => invoke('memory_rules_read'));
export const memoryRulesWrite = shellOr(() => undefined, (content: string) =>
  invoke('memory_rules_write', { content }),
);
export const memoryRulesStatus = shellOr(() => false, () => invoke('memory_rules_status'));
export const memoryRulesApply = shellOr(() => false as unknown, (enable: boolean) =>
  invoke('memory_rules_apply', { enable }),
);
export const memoryOnboarded = shellOr(() => true, () => invoke('memory_onboarded'));
export const memoryMarkOnboarded = shellOr(() => undefined, () => invoke('memory_mark_onboarded'));
export const memoryGenerateInitial = shellOr(fixedMemoryAnswer, () => invoke('memory_generate_initial'));
export const memoryAsk = shellOr(fixedMemoryAnswer, (question: string, sessionId?: string | null) =>
  invoke('memory_ask', { question, sessionId: sessionId ?? null }),
);
export const codexUsageNow = () => invoke('codex_usage_now');
export const refreshUsage = () => invoke('refresh_usage');
