// Sessions, watches and headless agent runs.

import { Channel, invoke } from '../shell';
import { isDesktopShell, phone, unsupported } from '../fallbacks';
import type { AgentUiStartArgs, CreateSessionArgs, InputOrigin, SessionInfo, StatusFileRequest, WatchEntry } from '../types';

// Bytes of a channel message as the page hands them on.
export function toBytes(message: unknown): Uint8Array {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  return new Uint8Array(0);
}

export async function sessionCreate(args: CreateSessionArgs): Promise<SessionInfo> {
  if (!isDesktopShell) unsupported('sessionCreate');
  return invoke('session_create', { args });
}

export async function sessionAttach(id: string, onOutput: (bytes: Uint8Array) => void): Promise<void> {
  const channel = new Channel<unknown>((message) => onOutput(toBytes(message)));
  await invoke('session_attach', { id, onOutput: channel });
}

export async function sessionWrite(id: string, data: string, inputOrigin: InputOrigin = 'system'): Promise<void> {
  if (!isDesktopShell) return phone().request('write_to', { sessionId: id, data });
  await invoke('session_write', { id, data, inputOrigin });
}

export const sessionResize = (id: string, cols: number, rows: number) =>
  invoke('session_resize', { id, cols, rows });

export async function sessionKill(id: string): Promise<void> {
  if (!isDesktopShell) return;
  await invoke('session_kill', { id });
}

export async function sessionList(): Promise<SessionInfo[]> {
  if (!isDesktopShell) return (await phone().list()) as SessionInfo[];
  return invoke('session_list');
}

export async function watchList(): Promise<WatchEntry[]> {
  if (!isDesktopShell) return [];
  try {
    return await invoke('watch_list');
  } catch {
    return [];
  }
}

export const agentuiStart = (args: AgentUiStartArgs) =>
  invoke('agentui_start', {
    args: { id: args.id, cwd: args.cwd, prompt: args.prompt ?? null, resume: args.resume ?? null, permissionMode: 'default' },
  });
export const agentuiSend = (id: string, text: string) => invoke('agentui_send', { id, text });
export async function agentuiStop(id: string): Promise<void> {
  try {
    await invoke('agentui_stop', { id });
  } catch {
    // the run is gone either way
  }
}
export const agentuiAnswer = (reqId: string, allow: boolean) =>
  invoke('agentui_answer', { reqId, allow, message: allow ? null : 'ユーザーが許可しませんでした' });

export type { StatusFileRequest };

// Per request the texts of the session's own status file and of the folder's shared
// one, each null when absent. Outside the desktop shell there are none.
export async function sessionStatusFiles(requests: StatusFileRequest[]): Promise<Array<[string | null, string | null]>> {
  if (!isDesktopShell || requests.length === 0) return requests.map(() => [null, null]);
  return invoke('session_status_files', { requests });
}
