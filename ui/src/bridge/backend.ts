// The interface's one way to the back end: a wrapper per command, the wrapped event
// subscriptions and the byte channel of session_attach. Inside the desktop shell every
// call is invoked by name; outside it a few are served by the phone bridge, some give
// fixed empty values and the rest fail.

import { Channel, internals, invoke, listen, type UnlistenFn } from './shell';
import { PhoneBridgeClient } from './phoneBridge';

export const isDesktopShell: boolean = internals() !== undefined;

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

export interface MemoryAnswer {
  answer: string;
  session_id: string;
  is_error: boolean;
  needs_session: boolean;
}

let phoneClient: PhoneBridgeClient | null = null;
function phone(): PhoneBridgeClient {
  phoneClient ??= new PhoneBridgeClient();
  return phoneClient;
}

function unsupported(operation: string): never {
  throw new Error(`${operation} is not supported over the mobile bridge`);
}

const noop = () => {};
const fixedMemoryAnswer = (): MemoryAnswer => ({ answer: '', session_id: '', is_error: true, needs_session: false });

// Bytes of a channel message as the page hands them on.
export function toBytes(message: unknown): Uint8Array {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  return new Uint8Array(0);
}

// ---- sessions and watches

export async function sessionCreate(args: CreateSessionArgs): Promise<SessionInfo> {
  if (!isDesktopShell) unsupported('sessionCreate');
  return invoke('session_create', { args });
}

export async function sessionAttach(id: string, onOutput: (bytes: Uint8Array) => void): Promise<void> {
  const channel = new Channel<unknown>((message) => onOutput(toBytes(message)));
  await invoke('session_attach', { id, onOutput: channel });
}

export async function sessionWrite(id: string, data: string, inputOrigin: string = 'system'): Promise<void> {
  if (!isDesktopShell) return phone().request('write_to', { sessionId: id, data });
  await invoke('session_write', { id, data, inputOrigin });
}

export const sessionResize = (id: string, cols: number, rows: number) =>
  invoke<void>('session_resize', { id, cols, rows });

export async function sessionKill(id: string): Promise<void> {
  if (!isDesktopShell) return;
  await invoke('session_kill', { id });
}

export async function sessionList(): Promise<SessionInfo[]> {
  if (!isDesktopShell) return (await phone().list()) as SessionInfo[];
  return invoke('session_list');
}

export async function watchList(): Promise<unknown[]> {
  if (!isDesktopShell) return [];
  try {
    return await invoke('watch_list');
  } catch {
    return [];
  }
}

// ---- agent records

export interface HistoryPreviewRequest {
  cwd: string;
  agent: string;
  startedAt: number;
}

export async function historyPreviews(reqs: HistoryPreviewRequest[]) {
  if (!isDesktopShell || reqs.length === 0) return [];
  const answer = await invoke<any[]>('history_previews', {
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
  const answer = await invoke<any[]>('history_sessions', { cwds, limit });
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

const shellOr =
  <A extends unknown[], R>(outside: () => R, call: (...args: A) => Promise<R>) =>
  async (...args: A): Promise<R> =>
    isDesktopShell ? call(...args) : outside();

export const memoryHubScan = shellOr(() => null, () => invoke<Json>('memory_hub_scan'));
export const memoryHubRead = shellOr(() => '', (path: string) => invoke<string>('memory_hub_read', { path }));
export const memoryHubBuild = shellOr(() => '', () => invoke<string>('memory_hub_build'));
export const memoryHubTabRead = shellOr(() => '', (id: string) => invoke<string>('memory_hub_tab_read', { id }));
export const memoryHubTabWrite = shellOr(() => '' as unknown, (id: string, html: string) =>
  invoke<unknown>('memory_hub_tab_write', { id, html }),
);
export const memoryHubTabDelete = shellOr(() => undefined, (id: string) => invoke<void>('memory_hub_tab_delete', { id }));
export const memoryRulesRead = shellOr(() => '', () => invoke<string>('memory_rules_read'));
export const memoryRulesWrite = shellOr(() => undefined, (content: string) =>
  invoke<void>('memory_rules_write', { content }),
);
export const memoryRulesStatus = shellOr(() => false, () => invoke<boolean>('memory_rules_status'));
export const memoryRulesApply = shellOr(() => false as unknown, (enable: boolean) =>
  invoke<unknown>('memory_rules_apply', { enable }),
);
export const memoryOnboarded = shellOr(() => true, () => invoke<boolean>('memory_onboarded'));
export const memoryMarkOnboarded = shellOr(() => undefined, () => invoke<void>('memory_mark_onboarded'));
export const memoryGenerateInitial = shellOr(fixedMemoryAnswer, () => invoke<MemoryAnswer>('memory_generate_initial'));
export const memoryAsk = shellOr(fixedMemoryAnswer, (question: string, sessionId?: string | null) =>
  invoke<MemoryAnswer>('memory_ask', { question, sessionId: sessionId ?? null }),
);
export const codexUsageNow = () => invoke<Json>('codex_usage_now');
export const refreshUsage = () => invoke<void>('refresh_usage');

// ---- workspace tools

export async function readTextFile(path: string): Promise<string> {
  if (!isDesktopShell) return phone().request('read_file', { path });
  return invoke('read_text_file', { path });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  if (!isDesktopShell) return phone().request('write_file', { path, contents });
  await invoke('write_text_file', { path, contents });
}

export async function readDir(path: string): Promise<Array<{ name: string; isDir: boolean }>> {
  const entries = await invoke<any[]>('read_dir', { path });
  return entries.map((e) => ({ name: e.name, isDir: e.is_dir }));
}

export const createDir = (path: string) => invoke<unknown>('create_dir', { path });
export const readDirFiles = shellOr(() => [] as unknown, (dir: string) => invoke<unknown>('read_dir_files', { dir }));

export async function readImageDataUrl(path: string): Promise<string> {
  if (!isDesktopShell) unsupported('readImageDataUrl');
  return invoke('read_image_data_url', { path });
}

export async function readFileDataUrl(path: string) {
  if (!isDesktopShell) unsupported('readFileDataUrl');
  const e = await invoke<any>('read_file_data_url', { path });
  return { name: e.name, mime: e.mime, size: e.size, dataUrl: e.data_url };
}

export async function readPdfPages(path: string): Promise<unknown> {
  if (!isDesktopShell) unsupported('readPdfPages');
  return invoke('read_pdf_pages', { path, maxPages: null });
}

export async function openUrl(url: string): Promise<void> {
  if (!isDesktopShell) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  await invoke('open_url', { url });
}

export const mcpCliPath = () => invoke<string>('mcp_cli_path');
export const pluginEnsureWorkspace = (pluginId: string, templates: unknown, data: unknown) =>
  invoke<unknown>('plugin_ensure_workspace', { pluginId, templates, data });
export const pluginWorkspacePath = (pluginId: string) => invoke<string>('plugin_workspace_path', { pluginId });
export const masterWorkspacePath = () => invoke<string>('master_workspace_path');

export async function writePluginFileB64(path: string, data: string): Promise<void> {
  if (!isDesktopShell) unsupported('writePluginFileB64');
  await invoke('write_plugin_file_b64', { path, data });
}

export async function renamePluginFile(from: string, to: string): Promise<void> {
  if (!isDesktopShell) unsupported('renamePluginFile');
  await invoke('plugin_rename_file', { from, to });
}

export const pluginUninstall = (pluginId: string) => invoke<void>('plugin_uninstall', { pluginId });
export const pluginDeleteFile = (pluginId: string, file: string) => invoke<void>('plugin_delete_file', { pluginId, file });
export const pluginListInstalled = () => invoke<unknown>('plugin_list_installed');

export const gitInfo = shellOr(() => null as Json, (cwd: string) => invoke<Json>('git_info', { cwd }));
export const gitStatusFiles = shellOr(() => [] as unknown[], (cwd: string) => invoke<unknown[]>('git_status_files', { cwd }));
export const gitCheckout = (cwd: string, branch: string) => invoke<void>('git_checkout', { cwd, branch });
export const gitAdd = (cwd: string, paths: string[]) => invoke<void>('git_add', { cwd, paths });
export const gitReset = (cwd: string, paths: string[]) => invoke<void>('git_reset', { cwd, paths });
export const gitCommit = (cwd: string, message: string) => invoke<void>('git_commit', { cwd, message });

export const canvasSave = (path: string, sessionLabel?: string | null) =>
  invoke<unknown>('canvas_save', { path, title: null, sessionLabel: sessionLabel ?? null });
export const canvasList = () => invoke<unknown[]>('canvas_list');
export const canvasDelete = (id: string) => invoke<void>('canvas_delete', { id });

export const audioInputDevices = () => invoke<unknown[]>('audio_input_devices');
export const audioStart = (device: string | null, bufferFrames: number | null) =>
  invoke<unknown>('audio_start', { device, bufferFrames });
export const audioSetMonitor = (on: boolean) => invoke<void>('audio_set_monitor', { on });
export const audioSetGain = (gain: number) => invoke<void>('audio_set_gain', { gain });
export const audioRecStart = () => invoke<void>('audio_rec_start');
export const audioRecStop = (path: string) => invoke<void>('audio_rec_stop', { path });
export const audioStop = () => invoke<void>('audio_stop');
export const audioLevel = () => invoke<number>('audio_level');

// ---- agent tool host and MCP servers

export const mcpConnectionStatus = shellOr(() => [] as unknown[], () => invoke<unknown[]>('mcp_connection_status'));
export const mcpServerConnected = shellOr(() => false, (name: string) => invoke<boolean>('mcp_server_connected', { name }));
export const mcpServerExists = shellOr(() => false, (name: string) => invoke<boolean>('mcp_server_exists', { name }));

export async function mcpAddHttp(name: string, url: string, clientId?: string | null, callbackPort?: number | null) {
  if (!isDesktopShell) unsupported('mcpAddHttp');
  await invoke('mcp_add_http', { name, url, clientId: clientId ?? null, callbackPort: callbackPort ?? null });
}

export const mcpAlreadyConfigured = () => invoke<unknown>('mcp_already_configured');

export async function mcpServerName(): Promise<string> {
  try {
    const name = await invoke<string>('mcp_server_name');
    return name ? name : 'korvane';
  } catch {
    return 'korvane';
  }
}

// ---- desktop automation and vision

const visionOr =
  <A extends unknown[], R>(operation: string, call: (...args: A) => Promise<R>) =>
  async (...args: A): Promise<R> => {
    if (!isDesktopShell) unsupported(operation);
    return call(...args);
  };

export const visionListLearned = shellOr(() => ({}) as unknown, () => invoke<unknown>('vision_list_learned'));
export const visionDeleteLearned = visionOr('visionDeleteLearned', (name: string) =>
  invoke<void>('vision_delete_learned', { name }),
);
export const visionRenameLearned = visionOr('visionRenameLearned', (from: string, to: string) =>
  invoke<void>('vision_rename_learned', { from, to }),
);
export const visionScreenOcr = visionOr('visionScreenOcr', () => invoke<unknown>('vision_screen_ocr'));
export const visionFindText = visionOr('visionFindText', (query: string) => invoke<unknown>('vision_find_text', { query }));
export const visionFindLearned = visionOr('visionFindLearned', (name: string) =>
  invoke<unknown>('vision_find_learned', { name }),
);
export const visionPermissions = shellOr(
  () => ({ screen_recording: true, accessibility: true }) as unknown,
  () => invoke<unknown>('vision_permissions'),
);
export const visionRequestScreenRecording = shellOr(() => true as unknown, () =>
  invoke<unknown>('vision_request_screen_recording'),
);
export const visionOpenPrivacy = visionOr('visionOpenPrivacy', (pane: string) => invoke<void>('vision_open_privacy', { pane }));
export const visionReadClipboard = visionOr('visionReadClipboard', () => invoke<unknown>('vision_read_clipboard'));
export const visionCaptureInteractive = visionOr('visionCaptureInteractive', () =>
  invoke<unknown>('vision_capture_interactive'),
);
export const visionLearnImage = visionOr('visionLearnImage', (name: string, path: string) =>
  invoke<unknown>('vision_learn_image', { name, path }),
);
export const visionOcrImage = visionOr('visionOcrImage', (path: string) => invoke<unknown>('vision_ocr_image', { path }));

// ---- browser, dev preview and Chrome

export const browserOpen = (url: string, bounds: Bounds) => invoke<void>('browser_open', { url, bounds });
export const browserSetBounds = (bounds: Bounds) => invoke<void>('browser_set_bounds', { bounds });
export const browserNavigate = (url: string) => invoke<void>('browser_navigate', { url });
export const browserBack = () => invoke<void>('browser_back');
export const browserForward = () => invoke<void>('browser_forward');
export const browserReload = () => invoke<void>('browser_reload');
export const browserClose = () => invoke<void>('browser_close');
export const browserHide = () => invoke<void>('browser_hide');
export const browserShow = (bounds: Bounds) => invoke<void>('browser_show', { bounds });
export const browserSnapshot = (bounds: Bounds, dpr: number) => invoke<unknown>('browser_snapshot', { bounds, dpr });
export const devviewOpen = (url: string, bounds: Bounds) => invoke<void>('devview_open', { url, bounds });
export const devviewSetBounds = (bounds: Bounds) => invoke<void>('devview_set_bounds', { bounds });
export const devviewNavigate = (url: string) => invoke<void>('devview_navigate', { url });
export const devviewHide = () => invoke<void>('devview_hide');
export const devviewDestroy = () => invoke<void>('devview_destroy');
export const devviewReload = () => invoke<void>('devview_reload');
export const devviewSetPicker = (enabled: boolean) => invoke<void>('devview_set_picker', { enabled });
export const focusChrome = (preferUrlPrefix: string | null) => invoke<void>('focus_chrome', { preferUrlPrefix });
export const activateChromeTab = (windowTitle: string, tabIndex: number) =>
  invoke<void>('activate_chrome_tab', { windowTitle, tabIndex });
export const activateChromeTabByUrl = (windowTitle: string, url: string) =>
  invoke<void>('activate_chrome_tab_by_url', { windowTitle, url });
export const chromeActiveTab = () => invoke<unknown>('chrome_active_tab');
export const listChromeWindows = () => invoke<unknown[]>('list_chrome_windows');
export const captureChromeWindow = (windowId?: number | null) =>
  invoke<unknown>('capture_chrome_window', { windowId: windowId ?? null });
export const cdpCaptureTab = (tabId: string) => invoke<unknown>('cdp_capture_tab', { tabId });

export async function notifyNative(title: string, body: string, sound: string = 'Glass'): Promise<void> {
  try {
    await invoke('notify_native', { title, body, sound });
  } catch (error) {
    console.error('[korvane notify] failed:', error);
  }
}

// ---- headless agent runs, phone bridge and window

export interface AgentUiStartArgs {
  id: string;
  cwd: string;
  prompt?: string | null;
  resume?: string | null;
}

export const agentuiStart = (args: AgentUiStartArgs) =>
  invoke<void>('agentui_start', {
    args: { id: args.id, cwd: args.cwd, prompt: args.prompt ?? null, resume: args.resume ?? null, permissionMode: 'default' },
  });
export const agentuiSend = (id: string, text: string) => invoke<void>('agentui_send', { id, text });
export async function agentuiStop(id: string): Promise<void> {
  try {
    await invoke('agentui_stop', { id });
  } catch {
    // the run is gone either way
  }
}
export const agentuiAnswer = (reqId: string, allow: boolean) =>
  invoke<void>('agentui_answer', { reqId, allow, message: allow ? null : 'ユーザーが許可しませんでした' });

export const mobileLanAllowed = () => invoke<boolean>('mobile_lan_allowed');
export const setMobileLanAllowed = (allowed: boolean) => invoke<void>('set_mobile_lan_allowed', { allowed });
export const mobilePairing = () => invoke<unknown>('mobile_pairing');

let channelAnswer: Promise<'dev' | 'prod'> | null = null;
export function appChannel(): Promise<'dev' | 'prod'> {
  channelAnswer ??= invoke<string>('app_channel').then(
    (answer) => (answer === 'dev' ? 'dev' : 'prod'),
    () => 'prod' as const,
  );
  return channelAnswer;
}

export const snapWindow = (mode: string) => invoke<void>('snap_window', { mode });
export const toggleMaximizeNoAnim = () => invoke<void>('toggle_maximize_no_anim');

// ---- the wrapped event subscriptions

async function subscribe<T>(event: string, callback: (payload: T) => void, quiet: boolean): Promise<UnlistenFn> {
  if (!isDesktopShell) return noop;
  try {
    return await listen<T>(event, (e) => callback(e.payload));
  } catch (error) {
    if (quiet) return noop;
    throw error;
  }
}

export const onSessionState = (callback: (payload: any) => void) => subscribe('session://state', callback, false);
export const onWatchChanged = (callback: (payload: any[]) => void) => subscribe('watch://changed', callback, false);
export const onMemoryProgress = (callback: (payload: any) => void) => subscribe('memory://progress', callback, true);
