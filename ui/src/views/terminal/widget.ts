// The widget behind each terminal: the part of xterm.js the registry uses, how a real
// one is made with its back end, and two reaches into its renderer that xterm.js does
// not offer as options.

import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { gpuRenderNode, openUrl } from '../../bridge/commands/app';
import { sessionResize, sessionWrite } from '../../bridge/commands/sessions';
import { attachOutput } from './output';

// The part of the widget the registry uses; tests give a fake.
export interface Widget {
  readonly cols: number;
  readonly rows: number;
  readonly element: HTMLElement | undefined;
  readonly textarea: HTMLTextAreaElement | undefined;
  readonly buffer: { active: { length: number; getLine(i: number): { translateToString(trim?: boolean): string } | undefined } };
  readonly modes: { mouseTrackingMode: string };
  options: ITerminalOptions;
  open(parent: HTMLElement): void;
  write(data: Uint8Array | string, callback?: () => void): void;
  resize(cols: number, rows: number): void;
  scrollLines(amount: number): void;
  scrollPages(pageCount: number): void;
  focus(): void;
  paste(text: string): void;
  hasSelection(): boolean;
  getSelection(): string;
  onData(handler: (data: string) => void): { dispose(): void };
  onSelectionChange(handler: () => void): { dispose(): void };
  onCursorMove(handler: () => void): { dispose(): void };
  attachCustomKeyEventHandler(handler: (e: KeyboardEvent) => boolean): void;
  dispose(): void;
}

export interface Fitter {
  fit(): void;
}

export interface TerminalDeps {
  createWidget(options: ITerminalOptions): { widget: Widget; fitter: Fitter };
  // Gives an opened widget the hardware-accelerated renderer until the returned handle
  // is disposed; rejects when it cannot.
  accelerate(widget: Widget): Promise<{ dispose(): void }>;
  attach(id: string, onBytes: (bytes: Uint8Array) => void): Promise<void>;
  write(id: string, data: string): Promise<void>;
  resize(id: string, cols: number, rows: number): Promise<void>;
}

// Hyperlinks that agents print (a sign-in page of an MCP server, say) open in the
// user's browser: the web view refuses the pop-up the widget would open itself.
const webLinks = {
  activate(_event: MouseEvent, uri: string) {
    if (!/^https?:\/\//i.test(uri)) return;
    openUrl(uri).catch((error) => console.warn('[korvane] open_url failed', error));
  },
};

export const realDeps: TerminalDeps = {
  createWidget(options) {
    const widget = new Terminal({ ...options, linkHandler: webLinks });
    const fitter = new FitAddon();
    widget.loadAddon(fitter);
    return { widget: widget as unknown as Widget, fitter };
  },
  async accelerate(widget) {
    if (!(await gpuPresent())) throw new Error('no graphics processor for WebGL');
    const { WebglAddon } = await import('@xterm/addon-webgl');
    const addon = new WebglAddon();
    (widget as unknown as Terminal).loadAddon(addon);
    // A lost context hands the widget back to its default renderer.
    addon.onContextLoss(() => addon.dispose());
    return addon;
  },
  attach: attachOutput,
  write: (id, data) => sessionWrite(id, data, 'human'),
  resize: sessionResize,
};

// WebGL that the web view runs on a software rasterizer (a virtual display, a machine
// without drivers) composites every frame on the processor, which costs far more than
// the default renderer; the web view does not tell which kind it has, so the back end
// is asked once whether a graphics processor's render node is there.
let gpuAnswer: Promise<boolean> | null = null;
const gpuPresent = () => (gpuAnswer ??= gpuRenderNode().catch(() => false));

// The widget stops drawing while its screen is out of sight, told by a visibility
// watch of its own that reports only at a later rendering step. Parking and showing
// tell its renderer at once, the same way that watch does. Output still goes into a
// parked widget; only the drawing waits until it is shown.
interface RenderPause {
  _handleIntersectionChange?(entry: { isIntersecting: boolean; intersectionRatio: number }): void;
}

export function setDrawing(widget: Widget, visible: boolean): void {
  const service = (widget as unknown as { _core?: { _renderService?: RenderPause } })._core?._renderService;
  if (typeof service?._handleIntersectionChange !== 'function') return;
  try {
    service._handleIntersectionChange({ isIntersecting: visible, intersectionRatio: visible ? 1 : 0 });
  } catch (error) {
    console.warn('[terminal] renderer pause failed', error);
  }
}

// Every scroll of the widget's buffer (each line an agent prints on a full screen)
// also asks the renderer to redraw the selection, and the renderer answers by drawing
// every row again, even with no selection before or after and even while paused. That
// request is dropped when it changes nothing: no selection then and none now.
type SelectionPoint = [number, number] | undefined;
interface SelectionRedraw {
  handleSelectionChanged?(start: SelectionPoint, end: SelectionPoint, columnSelectMode: boolean): void;
}

export function skipEmptySelectionRedraws(widget: Widget): void {
  const service = (widget as unknown as { _core?: { _renderService?: SelectionRedraw } })._core?._renderService;
  const original = service?.handleSelectionChanged;
  if (!service || typeof original !== 'function') return;
  let hadSelection = true;
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    const hasSelection = start !== undefined && end !== undefined;
    if (!hasSelection && !hadSelection) return;
    hadSelection = hasSelection;
    original.call(service, start, end, columnSelectMode);
  };
}
