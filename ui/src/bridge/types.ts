// The records that cross between the page and the back end.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type SessionInfo = Record<string, any>;
export type Bounds = { x: number; y: number; w: number; h: number };

export interface CreateSessionArgs {
  cwd: string;
  cols: number;
  rows: number;
  label?: string;
  claudeArgs?: string[];
  command?: string;
  agentKind?: 'claude' | 'codex';
  spawnedBy?: string;
  parentId?: string;
}

export interface AgentUiStartArgs {
  id: string;
  cwd: string;
  prompt?: string | null;
  resume?: string | null;
}

export interface HistoryPreviewRequest {
  cwd: string;
  agent: string;
  startedAt: number;
}

export interface MemoryAnswer {
  answer: string;
  session_id: string;
  is_error: boolean;
  needs_session: boolean;
}

export type SessionStatus =
  | 'starting'
  | 'running'
  | 'awaiting-input'
  | 'awaiting-approval'
  | 'error'
  | 'exited';

export interface SessionStateEvent {
  id: string;
  status: SessionStatus;
  exitCode: number | null;
  approvalTool: string | null;
  inputOrigin: 'human' | 'agent' | 'system';
  usesCic: boolean;
  cicTabId: string | null;
  lastCicAtMs: number | null;
  tokens: string | null;
  contextPct: number | null;
}

export interface WatchEntry {
  key: number;
  watcher: string | null;
  target: string;
  sinceMs: number;
  timeoutSecs: number;
}

export interface MemoryProgress {
  phase: number;
  phase_label: string;
  detail: string;
  created: number;
  elapsed_ms: number;
}

// Requests of agents (through the tool host) and of the phone, carried out by the page.
export interface MarkdownRequest {
  sessionId?: string | null;
  path: string;
  layout?: string | null;
}
export interface PaneRequest {
  sessionId?: string | null;
  path: string;
  layout?: string | null;
}
export interface PreviewRequest {
  sessionId?: string | null;
  url: string;
  layout?: string | null;
}
export interface NotifyRequest {
  title: string;
  body: string;
}
export interface KillRequest {
  id: string;
}
export interface SpawnRequestEvent {
  cwd?: string | null;
  label?: string | null;
  agent?: string | null;
  codexFullAccess?: unknown;
  spawnedBy?: string | null;
}
