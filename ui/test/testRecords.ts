// Session records for tests: each one created a moment after the one before.
import type { SessionRecord } from '../src/lib/sessionList';

let created = 0;
export function sessionRecord(id: string, extra: Partial<SessionRecord> = {}): SessionRecord {
  return {
    id,
    label: id,
    cwd: `/w/${id}`,
    status: 'running',
    createdAt: ++created,
    exitCode: null,
    usesCic: false,
    cicTabId: null,
    lastCicAtMs: null,
    tokens: null,
    contextPct: null,
    parentId: null,
    agentKind: 'claude',
    spawnedBy: null,
    inputOrigin: null,
    approvalTool: null,
    ...extra,
  };
}
