// The page side of the desktop shell: command invocation, events, ordered byte
// channels and the window, app, dialog, clipboard, process and updater services. It
// reaches the shell only through the page object that the shell injects.

import type { Commands } from './generated/contract';
import { assetUrlOf } from './assetUrl';

export interface ShellObject {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  registerCallback(callback: (data: any) => void, once?: boolean): number;
  dropCallback(id: number): void;
}

type WithShell = { __KORVANE_SHELL__?: ShellObject };

// The shell's page object; undefined outside the desktop window.
export function internals(): ShellObject | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as WithShell).__KORVANE_SHELL__;
}

// A call of the shell by name: the back end's commands and the shell's own
// "plugin:" services.
function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = internals();
  if (!shell) return Promise.reject(new Error('shell object missing: ' + cmd));
  return shell.invoke(cmd, args) as Promise<T>;
}

type CommandName = keyof Commands;
type ArgsOf<K extends CommandName> = Commands[K]['args'];
// A command without required arguments may be called without an object: the empty
// object type is the test of "every key optional".
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
type ArgList<K extends CommandName> = {} extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

// A back-end command, its argument keys and its result typed by the generated contract.
export function invoke<K extends CommandName>(cmd: K, ...args: ArgList<K>): Promise<Commands[K]['result']> {
  return call(cmd, (args[0] ?? {}) as Record<string, unknown>);
}

// A channel whose messages carry a running index: they reach `onmessage` in index
// order, early ones held back until the gap closes.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #held = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const shell = internals();
    if (!shell) throw new Error('shell object missing: Channel');
    this.id = shell.registerCallback((message: { index: number; bytes: T }) =>
      this.receive(message.index, message.bytes),
    );
  }

  receive(index: number, data: T): void {
    if (index !== this.#next) {
      if (index > this.#next) this.#held.set(index, data);
      return;
    }
    this.onmessage(data);
    this.#next++;
    while (this.#held.has(this.#next)) {
      const next = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.onmessage(next);
      this.#next++;
    }
  }

  toJSON(): string {
    return `korvane-channel:${this.id}`;
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type UnlistenFn = () => void;

export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const shell = internals();
  if (!shell) throw new Error('shell object missing: listen');
  const id = shell.registerCallback(handler);
  await call('plugin:event|listen', { event, handler: id });
  return () => {
    shell.dropCallback(id);
    call('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return call('plugin:event|emit', { event, payload: payload ?? null });
}

// Files dragged onto the window from other programs: every event of one drag carries
// the same local paths; the position is in logical pixels from the page's top left.
export interface DragDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop';
  paths: string[];
  position: { x: number; y: number };
}

export const DRAG_DROP_EVENT = 'window://drag-drop';
export const WINDOW_FOCUS_EVENT = 'window://focus-changed';

export interface Monitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor: number;
}

// The last key the window's page view was given, as the page names it; `serial` grows
// with every press and `ageMs` is how long ago it came.
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  serial: number;
  ageMs: number;
}

export const currentWindow = {
  label: 'main',
  destroy: () => call<void>('plugin:window|destroy'),
  isMaximized: () => call<boolean>('plugin:window|is_maximized'),
  isFocused: () => call<boolean>('plugin:window|is_focused'),
  lastKeyPress: () => call<KeyPress | null>('plugin:window|last_key_press'),
  unmaximize: () => call<void>('plugin:window|unmaximize'),
  toggleMaximize: () => call<void>('plugin:window|toggle_maximize'),
  setPosition: (x: number, y: number) => call<void>('plugin:window|set_position', { x, y }),
  setSize: (width: number, height: number) => call<void>('plugin:window|set_size', { width, height }),
  startDragging: () => call<void>('plugin:window|start_dragging'),
  currentMonitor: () => call<Monitor | null>('plugin:window|current_monitor'),
  onDragDropEvent: (handler: (event: DragDropEvent) => void) =>
    listen<DragDropEvent>(DRAG_DROP_EVENT, (e) => handler(e.payload)),
  // The GTK window's own focus, not the page's: DOM blur also fires whenever focus
  // moves into an iframe. The shell reports focus changes as an event; a DOM focus or
  // blur only prompts a fresh question to the window.
  onFocusChanged: (handler: (focused: boolean) => void) => {
    let gone = false;
    const pending = listen<unknown>(WINDOW_FOCUS_EVENT, (e) => handler(e.payload === true || (e.payload as { focused?: unknown })?.focused === true));
    const ask = () =>
      currentWindow.isFocused().then(
        (focused) => !gone && handler(focused),
        () => {},
      );
    window.addEventListener('focus', ask);
    window.addEventListener('blur', ask);
    return () => {
      gone = true;
      window.removeEventListener('focus', ask);
      window.removeEventListener('blur', ask);
      pending.then((off) => off(), () => {});
    };
  },
};

export const getVersion = () => call<string>('plugin:app|version');
export const homeDir = () => call<string>('plugin:path|resolve_directory', { directory: 'home' });
export const writeClipboardText = (text: string) => call<void>('plugin:clipboard-manager|write_text', { text });
export const relaunch = () => call<void>('plugin:process|restart');

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: 'Ok' | 'OkCancel' | 'YesNo';
}
export const message = (text: string, options: MessageOptions = {}) =>
  call<boolean>('plugin:dialog|message', { message: text, ...options });
export interface FileDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  // The kinds of file shown: extensions without the dot.
  filters?: Array<{ name: string; extensions: string[] }>;
}
export const openDialog = (options: FileDialogOptions = {}) =>
  call<string | string[] | null>('plugin:dialog|open', { ...options });
export const saveDialog = (options: FileDialogOptions = {}) =>
  call<string | null>('plugin:dialog|save', { ...options });

export interface Update {
  available: boolean;
  currentVersion: string;
  version: string;
  date: string;
  body: string;
}
export const checkUpdate = () => call<Update | null>('plugin:updater|check');
export const downloadUpdate = () => call<void>('plugin:updater|download');
export const installUpdate = () => call<void>('plugin:updater|install');
export const downloadAndInstallUpdate = () => call<void>('plugin:updater|download_and_install');

// The address under which the page may load a local file.
export const convertFileSrc = (path: string) => assetUrlOf(path);
