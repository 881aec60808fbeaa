// A stand-in for the desktop shell in tests: commands answer from a table and are
// recorded, and events can be sent to whatever the page subscribed.

import { vi } from 'vitest';

export type Handler = (args: any) => unknown;

export const fakeShell = {
  calls: [] as Array<{ cmd: string; args: any }>,
  handlers: new Map<string, Handler>(),
  listeners: new Map<string, Set<(e: { event: string; id: number; payload: unknown }) => void>>(),
  reset() {
    this.calls.length = 0;
    this.handlers.clear();
    this.listeners.clear();
  },
  answer(cmd: string, handler: Handler) {
    this.handlers.set(cmd, handler);
  },
  async emit(event: string, payload: unknown) {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener({ event, id: 0, payload });
    await flush();
  },
  called(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  },
};

export async function flush(rounds = 10) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

let created = 0;
const defaults: Record<string, Handler> = {
  session_create: ({ args }) => ({
    id: `new${++created}`,
    label: args.label ?? 'agent',
    cwd: args.cwd,
    status: 'starting',
    agentKind: args.agentKind,
    parentId: args.parentId ?? null,
    spawnedBy: args.spawnedBy ?? null,
    createdAt: 1000 + created,
  }),
  session_list: () => [],
  watch_list: () => [],
  app_channel: () => 'prod',
  'plugin:app|version': () => '1.2.3',
  'plugin:window|is_focused': () => true,
  'plugin:path|resolve_directory': () => '/h',
  history_sessions: () => [],
  plugin_list_installed: () => [],
  read_text_file: () => {
    throw new Error('No such file');
  },
};

// The one way in for every command, recorded and answered from the table.
const answerCall = vi.fn(async (cmd: string, args: any = {}) => {
  fakeShell.calls.push({ cmd, args });
  const handler = fakeShell.handlers.get(cmd) ?? defaults[cmd];
  return handler ? handler(args) : null;
});

export const shellModule = {
  internals: () => ({ invoke: answerCall, registerCallback: () => 0, dropCallback: () => {} }),
  invoke: answerCall,
  listen: vi.fn(async (event: string, handler: any) => {
    const set = fakeShell.listeners.get(event) ?? new Set();
    set.add(handler);
    fakeShell.listeners.set(event, set);
    return () => set.delete(handler);
  }),
  Channel: class {
    id = 1;
    onmessage = () => {};
    toJSON() {
      return 'korvane-channel:1';
    }
  },
  convertFileSrc: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
  currentWindow: {
    label: 'main',
    destroy: () => answerCall('plugin:window|destroy'),
    isFocused: () => answerCall('plugin:window|is_focused'),
    lastKeyPress: () => answerCall('plugin:window|last_key_press'),
    isMaximized: () => answerCall('plugin:window|is_maximized'),
    unmaximize: () => answerCall('plugin:window|unmaximize'),
    setPosition: (x: number, y: number) => answerCall('plugin:window|set_position', { x, y }),
    setSize: (width: number, height: number) => answerCall('plugin:window|set_size', { width, height }),
    startDragging: () => answerCall('plugin:window|start_dragging'),
    currentMonitor: () => answerCall('plugin:window|current_monitor'),
    onFocusChanged: () => () => {},
    onDragDropEvent: (handler: (e: unknown) => void) => shellModule.listen('window://drag-drop', (e: { payload: unknown }) => handler(e.payload)),
  },
  getVersion: () => answerCall('plugin:app|version'),
  checkUpdate: () => answerCall('plugin:updater|check'),
  downloadAndInstallUpdate: () => answerCall('plugin:updater|download_and_install'),
  relaunch: () => answerCall('plugin:process|restart'),
  homeDir: () => answerCall('plugin:path|resolve_directory', { directory: 'home' }),
  writeClipboardText: async () => {},
  openDialog: (options: unknown = {}) => answerCall('plugin:dialog|open', options),
  saveDialog: (options: unknown = {}) => answerCall('plugin:dialog|save', options),
};

// A terminal widget that draws nothing.
export const quietTerminal = {
  accelerate: async () => ({ dispose() {} }),
  createWidget: () => ({
    widget: {
      cols: 80,
      rows: 24,
      element: undefined,
      textarea: undefined,
      buffer: { active: { length: 0, getLine: () => undefined } },
      modes: { mouseTrackingMode: 'none' },
      options: {},
      open() {},
      write() {},
      resize() {},
      scrollLines() {},
      scrollPages() {},
      focus() {},
      paste() {},
      hasSelection: () => false,
      getSelection: () => '',
      onData: () => ({ dispose() {} }),
      onSelectionChange: () => ({ dispose() {} }),
      onCursorMove: () => ({ dispose() {} }),
      attachCustomKeyEventHandler() {},
      dispose() {},
    },
    fitter: { fit() {} },
  }),
  attach: async () => {},
  resize: async () => {},
  write: async () => {},
};

// The session store with no session and the default layout.
export const emptySessions = () => ({
  sessions: [],
  mainId: null,
  focusedId: null,
  pinnedIds: [],
  collapsedPinIds: [],
  teamOf: {},
  skippedIds: new Set<string>(),
  stayIds: new Set<string>(),
  stayOrder: [],
  followMode: false,
  viewMode: 'main' as const,
  railOpen: true,
  autoTiled: false,
  drawerMode: null,
  markdownPaths: {},
  devPreviews: {},
  canvasTabs: {},
  lastInputs: {},
});

// jsdom lays nothing out, so no element is in sight; views that poll only while in
// sight are drawn as if laid out while `on` holds.
const jsdomRects = typeof Element === 'undefined' ? undefined : Element.prototype.getClientRects;
export function laidOut(on = true): void {
  Element.prototype.getClientRects = on ? () => [{}] as unknown as DOMRectList : jsdomRects!;
}
