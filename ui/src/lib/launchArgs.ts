// How the launcher turns a request into the agent program's arguments.

export type AgentKind = 'claude' | 'codex';
export type ResumeMode = { mode: 'none' } | { mode: 'continue' } | { mode: 'resume'; id: string };

export const agentDisplayName = (kind: AgentKind) => (kind === 'codex' ? 'Codex' : 'Claude');

// A conversation id in its agent's own form: Claude's are UUIDs; Codex names a
// conversation by the UUID in its transcript's file name, or by the name itself when it
// holds none. Anything else (an option such as "--dangerously-skip-permissions" read
// from a stored snapshot) is no id.
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const CODEX_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,199}$/;
export const isConversationId = (kind: AgentKind, id: string) => UUID.test(id) || (kind === 'codex' && CODEX_NAME.test(id));

export function resumeModeOf(kind: AgentKind, args: readonly string[]): ResumeMode {
  const value = (i: number) => (i < args.length && !args[i].startsWith('-') ? args[i] : null);
  if (kind === 'codex') {
    if (args[0] !== 'resume') return { mode: 'none' };
    const id = value(args[1] === '--' ? 2 : 1);
    return id === null ? { mode: 'continue' } : { mode: 'resume', id };
  }
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === '--continue' || a === '-c') return { mode: 'continue' };
    if (a === '--session-id' && i + 1 < args.length) return { mode: 'resume', id: args[i + 1] };
    if (a === '--resume' || a === '-r') {
      const id = value(i + 1);
      return id === null ? { mode: 'continue' } : { mode: 'resume', id };
    }
  }
  return { mode: 'none' };
}

export function newUuid(): string {
  return crypto.randomUUID().toLowerCase();
}

export interface BuiltArgs {
  args: string[];
  conversationId: string | null;
}

export function buildAgentArgs(opts: {
  kind: AgentKind;
  plugin: boolean;
  fullAccess: boolean;
  claudeArgs: readonly string[];
  uuid?: () => string;
}): BuiltArgs {
  const args: string[] = [];
  if (opts.plugin) args.push('--permission-mode', 'bypassPermissions');
  if (opts.kind === 'codex' && opts.fullAccess) args.push('--dangerously-bypass-approvals-and-sandbox');
  args.push(...opts.claudeArgs);
  const resume = resumeModeOf(opts.kind, opts.claudeArgs);
  if (resume.mode === 'resume') return { args, conversationId: resume.id };
  if (opts.kind === 'claude' && resume.mode === 'none') {
    const id = (opts.uuid ?? newUuid)();
    args.push('--session-id', id);
    return { args, conversationId: id };
  }
  return { args, conversationId: null };
}

// A stored id that is not in its agent's form resumes nothing rather than reaching the
// agent's command line; Codex takes its id after "--" as well, so it is never an option.
// Without an id the agent starts a new conversation: "continue" would open the newest
// one of the folder, which may be another session's or the usage poller's.
export function resumeArgsFor(kind: AgentKind, conversationId: string | null | undefined): string[] {
  const id = conversationId && isConversationId(kind, conversationId) ? conversationId : null;
  if (!id) return [];
  return kind === 'codex' ? ['resume', '--', id] : ['--resume', id];
}

// Whole characters, so an emoji or a surrogate pair is never split between writes.
export function slicePrompt(text: string, size = 60): string[] {
  const chars = Array.from(text);
  const pieces: string[] = [];
  for (let i = 0; i < chars.length; i += size) pieces.push(chars.slice(i, i + size).join(''));
  return pieces;
}

// A folder ending in "/korvane/plugins/<id>" is that plugin's workspace.
export function pluginIdOfPath(folder: string): string | null {
  const m = /\/korvane\/plugins\/([^/]+)\/*$/.exec(folder);
  return m ? m[1] : null;
}

// Sessions in a grid of ceil(sqrt(n)) columns, filled row by row.
export function gridNeighbour(count: number, index: number, direction: 'left' | 'right' | 'up' | 'down'): number | null {
  const cols = Math.ceil(Math.sqrt(count));
  const row = Math.floor(index / cols);
  const col = index % cols;
  const [r, c] =
    direction === 'left' ? [row, col - 1] : direction === 'right' ? [row, col + 1] : direction === 'up' ? [row - 1, col] : [row + 1, col];
  if (c < 0 || c >= cols || r < 0) return null;
  const target = r * cols + c;
  return target < count ? target : null;
}
