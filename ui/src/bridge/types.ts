// The records that cross between the page and the back end. Those the back end
// describes come from the generated contract; the rest are the page's own forms.

import type { StartArgs } from './generated/contract';

export type * from './generated/contract';

// What a caller of agentuiStart gives; the wrapper adds the permission mode.
export type AgentUiStartArgs = Omit<StartArgs, 'permissionMode'>;

// A transcript preview request as the page's callers write it (camelCase).
export interface HistoryPreviewRequest {
  cwd: string;
  agent: string;
  startedAt: number;
}
