// Generated from the back end's command table and record descriptions by the
// page_contract program; do not edit. After changing a command or a record, run
// `cmake --build build --target page_contract_update`.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// A byte channel handed to a command: the shell sends its reference.
export interface ByteChannel {
  toJSON(): string;
}

export interface StartArgs {
  id: string;
  cwd: string;
  prompt?: string | null;
  resume?: string | null;
  permissionMode?: string | null;
}

export interface AudioInputDevice {
  id: string;
  label: string;
}

export interface AudioDeviceInfo {
  sample_rate: number;
  channels: number;
  buffer_frames: number;
  device: string;
}

export interface Bounds {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CanvasMeta {
  id: string;
  title: string;
  file: string;
  source_path: string;
  created_at: string;
  updated_at: string;
  session_label: string | null;
}

export interface ImageSnapshot {
  dataUrl: string;
  width: number;
  height: number;
}

export interface ChromeActiveTab {
  windowTitle: string;
  tabIndex: number;
  tabTitle: string;
  tabUrl: string;
}

export interface UsageReport {
  summary: string;
  raw: string;
  at: number;
  ok: boolean;
}

export interface GitInfo {
  branch: string;
  dirty: boolean;
  detached: boolean;
  branches: string[];
}

export interface GitFileStatus {
  path: string;
  x: string;
  y: string;
  staged: boolean;
  untracked: boolean;
}

export interface PreviewReq {
  cwd: string;
  agent: string;
  started_at: number;
}

export interface HistoryPreview {
  cwd: string;
  started_at: number;
  text: string | null;
  role: string | null;
  user_text: string | null;
}

export interface HistorySession {
  cwd: string;
  agent: string;
  session_id: string;
  started_at: number;
  updated_ms: number;
  preview: string | null;
  label: string | null;
}

export interface ChromeTab {
  index: number;
  title: string;
  url: string;
  active: boolean;
}

export interface ChromeWindow {
  id: number;
  title: string;
  width: number;
  height: number;
  tabs: ChromeTab[];
}

export interface McpServerStatus {
  name: string;
  connected: boolean;
}

export interface MemoryAnswer {
  answer: string;
  session_id: string;
  is_error: boolean;
  needs_session: boolean;
}

export interface MemoryEntry {
  name: string;
  description: string;
  type_: string;
  tag: string;
  links: string[];
  path: string;
  updated_ms: number;
}

export interface MemoryProject {
  key: string;
  label: string;
  path: string;
  entries: MemoryEntry[];
  last_ms: number;
}

export interface HubSummary {
  global: MemoryProject;
  projects: MemoryProject[];
  total: number;
  project_count: number;
}

export interface LanHost {
  label: string;
  addr: string;
  roams: boolean;
}

export interface MobilePairing {
  port: number;
  token: string;
  hosts: LanHost[];
  lanAllowed: boolean;
}

export interface PluginExportSkip {
  name: string;
  reason: string;
}

export interface PluginExportFiles {
  files: Record<string, string>;
  skipped: PluginExportSkip[];
  skippedMore: number;
}

export interface DirListItem {
  name: string;
  is_dir: boolean;
}

export interface FileDataUrl {
  name: string;
  mime: string;
  size: number;
  data_url: string;
}

export type AgentKind = 'claude' | 'codex';

export interface CreateSessionArgs {
  cwd: string;
  cols: number;
  rows: number;
  label?: string | null;
  claudeArgs?: string[];
  command?: string | null;
  agentKind?: AgentKind | null;
  spawnedBy?: string | null;
  parentId?: string | null;
}

export type SessionStatus = 'starting' | 'running' | 'awaiting-input' | 'awaiting-approval' | 'error' | 'exited';

export type InputOrigin = 'human' | 'agent' | 'system';

export interface SessionInfo {
  id: string;
  label: string;
  cwd: string;
  status: SessionStatus;
  createdAt: number;
  exitCode: number | null;
  usesCic: boolean;
  cicTabId: string | null;
  lastCicAtMs: number | null;
  tokens: string | null;
  contextPct: number | null;
  parentId: string | null;
  agentKind: AgentKind;
  spawnedBy: string | null;
  inputOrigin: InputOrigin;
}

export interface StatusFileRequest {
  cwd: string;
  id: string;
  shared?: boolean;
}

export interface WatchEntry {
  key: number;
  watcher: string | null;
  target: string;
  sinceMs: number;
  timeoutSecs: number;
}

export interface SessionStateEvent {
  id: string;
  status: SessionStatus;
  exitCode: number | null;
  approvalTool: string | null;
  inputOrigin: InputOrigin;
  usesCic: boolean;
  cicTabId: string | null;
  lastCicAtMs: number | null;
  tokens: string | null;
  contextPct: number | null;
}

export interface MemoryProgress {
  phase: number;
  phase_label: string;
  detail: string;
  created: number;
  elapsed_ms: number;
}

export interface MarkdownRequest {
  path: string;
  sessionId: string | null;
}

export interface CanvasRequest {
  layout: string | null;
  path: string;
  sessionId: string | null;
}

export interface PreviewRequest {
  layout: string | null;
  sessionId: string | null;
  url: string;
}

export interface NotifyRequest {
  body: string;
  title: string;
}

export interface KillRequest {
  id: string;
}

export interface SpawnRequest {
  agent: string | null;
  codexFullAccess: boolean | null;
  cwd: string | null;
  label: string | null;
  spawnedBy: string | null;
}

export interface AgentUiLine {
  id: string;
  line: string;
}

export interface AgentUiExit {
  id: string;
  code: number | null;
}

export interface ApprovalRequest {
  input: Json;
  reqId: string;
  toolName: string;
}

export interface ApprovalDone {
  reqId: string;
}

export interface BrowserNav {
  url: string;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
}

export interface Commands {
  activate_chrome_tab: { args: { windowTitle: string; tabIndex: number }; result: void };
  activate_chrome_tab_by_url: { args: { windowTitle: string; url: string }; result: void };
  agentui_answer: { args: { reqId: string; allow: boolean; message?: string | null }; result: void };
  agentui_send: { args: { id: string; text: string }; result: void };
  agentui_start: { args: { args: StartArgs }; result: void };
  agentui_stop: { args: { id: string }; result: void };
  app_channel: { args: Record<string, never>; result: string };
  audio_input_devices: { args: Record<string, never>; result: AudioInputDevice[] };
  audio_level: { args: Record<string, never>; result: number };
  audio_rec_start: { args: Record<string, never>; result: void };
  audio_rec_stop: { args: { path: string }; result: void };
  audio_set_gain: { args: { gain: number }; result: void };
  audio_set_monitor: { args: { on: boolean }; result: void };
  audio_start: { args: { device?: string | null; bufferFrames: number }; result: AudioDeviceInfo };
  audio_stop: { args: Record<string, never>; result: void };
  browser_back: { args: Record<string, never>; result: void };
  browser_close: { args: Record<string, never>; result: void };
  browser_forward: { args: Record<string, never>; result: void };
  browser_hide: { args: Record<string, never>; result: void };
  browser_navigate: { args: { url: string }; result: void };
  browser_open: { args: { url: string; bounds: Bounds }; result: void };
  browser_reload: { args: Record<string, never>; result: void };
  browser_set_bounds: { args: { bounds: Bounds }; result: void };
  browser_show: { args: { bounds: Bounds }; result: void };
  browser_snapshot: { args: { bounds: Bounds; dpr: number }; result: string };
  canvas_delete: { args: { id: string }; result: void };
  canvas_list: { args: Record<string, never>; result: CanvasMeta[] };
  canvas_save: { args: { path: string; title?: string | null; sessionLabel?: string | null }; result: CanvasMeta };
  canvas_template_path: { args: Record<string, never>; result: string };
  capture_chrome_window: { args: { windowId?: number | null }; result: ImageSnapshot };
  cdp_available: { args: Record<string, never>; result: boolean };
  cdp_capture_tab: { args: { tabId: string }; result: ImageSnapshot };
  cdp_list_tabs: { args: Record<string, never>; result: Json };
  chrome_active_tab: { args: Record<string, never>; result: ChromeActiveTab };
  codex_usage_now: { args: Record<string, never>; result: UsageReport };
  create_dir: { args: { path: string }; result: string };
  debug_log: { args: { msg: string }; result: void };
  dev_sync_claude_md_allowed: { args: Record<string, never>; result: boolean };
  devview_destroy: { args: Record<string, never>; result: void };
  devview_hide: { args: Record<string, never>; result: void };
  devview_navigate: { args: { url: string }; result: void };
  devview_open: { args: { url: string; bounds: Bounds }; result: void };
  devview_picked: { args: { info: Json }; result: void };
  devview_reload: { args: Record<string, never>; result: void };
  devview_set_bounds: { args: { bounds: Bounds }; result: void };
  devview_set_picker: { args: { enabled: boolean }; result: void };
  focus_chrome: { args: { preferUrlPrefix?: string | null }; result: void };
  git_add: { args: { cwd: string; paths: string[] }; result: void };
  git_checkout: { args: { cwd: string; branch: string }; result: void };
  git_commit: { args: { cwd: string; message: string }; result: void };
  git_info: { args: { cwd: string }; result: GitInfo | null };
  git_reset: { args: { cwd: string; paths: string[] }; result: void };
  git_status_files: { args: { cwd: string }; result: GitFileStatus[] };
  gpu_render_node: { args: Record<string, never>; result: boolean };
  history_previews: { args: { reqs: PreviewReq[] }; result: HistoryPreview[] };
  history_sessions: { args: { cwds: string[]; limit?: number | null }; result: HistorySession[] };
  list_chrome_windows: { args: Record<string, never>; result: ChromeWindow[] };
  master_workspace_path: { args: Record<string, never>; result: string };
  mcp_add_http: { args: { name: string; url: string; clientId?: string | null; callbackPort?: number | null }; result: void };
  mcp_already_configured: { args: Record<string, never>; result: boolean };
  mcp_cli_path: { args: Record<string, never>; result: string };
  mcp_connection_status: { args: Record<string, never>; result: McpServerStatus[] };
  mcp_server_connected: { args: { name: string }; result: boolean };
  mcp_server_exists: { args: { name: string }; result: boolean };
  mcp_server_name: { args: Record<string, never>; result: string };
  memory_ask: { args: { question: string; sessionId?: string | null }; result: MemoryAnswer };
  memory_generate_initial: { args: Record<string, never>; result: MemoryAnswer };
  memory_hub_build: { args: Record<string, never>; result: string };
  memory_hub_read: { args: { path: string }; result: string };
  memory_hub_scan: { args: Record<string, never>; result: HubSummary };
  memory_hub_tab_delete: { args: { id: string }; result: void };
  memory_hub_tab_read: { args: { id: string }; result: string };
  memory_hub_tab_write: { args: { id: string; html: string }; result: string };
  memory_mark_onboarded: { args: Record<string, never>; result: void };
  memory_onboarded: { args: Record<string, never>; result: boolean };
  memory_rules_apply: { args: { enable: boolean }; result: boolean };
  memory_rules_read: { args: Record<string, never>; result: string };
  memory_rules_status: { args: Record<string, never>; result: boolean };
  memory_rules_write: { args: { content: string }; result: void };
  mobile_lan_allowed: { args: Record<string, never>; result: boolean };
  mobile_pairing: { args: Record<string, never>; result: MobilePairing };
  notify_native: { args: { title: string; body: string; sound?: string | null }; result: void };
  open_url: { args: { url: string }; result: void };
  plugin_delete_file: { args: { pluginId: string; file: string }; result: void };
  plugin_ensure_workspace: { args: { pluginId: string; templates: Record<string, string>; data: Record<string, string> }; result: string };
  plugin_export_files: { args: { pluginId: string; leaveOut: string[] }; result: PluginExportFiles };
  plugin_list_installed: { args: Record<string, never>; result: string[] };
  plugin_rename_file: { args: { from: string; to: string }; result: void };
  plugin_uninstall: { args: { pluginId: string }; result: void };
  plugin_workspace_path: { args: { pluginId: string }; result: string };
  read_chrome_bookmarks: { args: Record<string, never>; result: Json };
  read_clipboard_text: { args: { selection?: string | null }; result: string | null };
  read_dir: { args: { path: string }; result: DirListItem[] };
  read_dir_files: { args: { dir: string }; result: string[] };
  read_file_data_url: { args: { path: string }; result: FileDataUrl };
  read_image_data_url: { args: { path: string }; result: string };
  read_pdf_pages: { args: { path: string; maxPages?: number | null }; result: string[] };
  read_text_file: { args: { path: string }; result: string };
  refresh_usage: { args: Record<string, never>; result: void };
  relaunch_chrome_with_cdp: { args: Record<string, never>; result: void };
  session_attach: { args: { id: string; onOutput: ByteChannel }; result: void };
  session_create: { args: { args: CreateSessionArgs }; result: SessionInfo };
  session_kill: { args: { id: string }; result: void };
  session_list: { args: Record<string, never>; result: SessionInfo[] };
  session_resize: { args: { id: string; cols: number; rows: number }; result: void };
  session_status_files: { args: { requests: StatusFileRequest[] }; result: ([string | null, string | null])[] };
  session_write: { args: { id: string; data: string; inputOrigin?: InputOrigin | null }; result: void };
  set_mobile_lan_allowed: { args: { allowed: boolean }; result: void };
  snap_window: { args: { mode: string }; result: void };
  toggle_maximize_no_anim: { args: Record<string, never>; result: void };
  vision_capture_interactive: { args: Record<string, never>; result: Json };
  vision_delete_learned: { args: { name: string }; result: Json };
  vision_find_learned: { args: { name: string }; result: Json };
  vision_find_text: { args: { query: string }; result: Json };
  vision_learn_image: { args: { name: string; path: string }; result: Json };
  vision_list_learned: { args: Record<string, never>; result: Json };
  vision_ocr_image: { args: { path: string }; result: Json };
  vision_open_privacy: { args: { pane: string }; result: void };
  vision_permissions: { args: Record<string, never>; result: Json };
  vision_read_clipboard: { args: Record<string, never>; result: Json };
  vision_rename_learned: { args: { from: string; to: string }; result: Json };
  vision_request_screen_recording: { args: Record<string, never>; result: boolean };
  vision_screen_ocr: { args: Record<string, never>; result: Json };
  watch_list: { args: Record<string, never>; result: WatchEntry[] };
  write_plugin_file_b64: { args: { path: string; data: string }; result: void };
  write_text_file: { args: { path: string; contents: string }; result: void };
}

export interface Events {
  'session://state': SessionStateEvent;
  'watch://changed': WatchEntry[];
  'memory://progress': MemoryProgress;
  'usage://updated': UsageReport;
  'usage://codex': UsageReport;
  'mcp://socket-info-conflict': string;
  'mcp://open-markdown': MarkdownRequest;
  'mcp://open-canvas': CanvasRequest;
  'mcp://open-dev-preview': PreviewRequest;
  'mcp://notify': NotifyRequest;
  'mcp://kill-session': KillRequest;
  'mcp://spawn-session': SpawnRequest;
  'agentui://line': AgentUiLine;
  'agentui://stderr': AgentUiLine;
  'agentui://exit': AgentUiExit;
  'agentui://approval': ApprovalRequest;
  'agentui://approval-done': ApprovalDone;
  'browser://nav': BrowserNav;
  'devview://picked': Json;
  'updater://progress': UpdateProgress;
}
