import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  disposeTerminal,
  ensureTerminal,
  mountTerminal,
  onLineSubmitted,
  readScreenTail,
  setTerminalDeps,
  setTerminalMode,
  terminalPark,
} from './terminalRegistry';
import { BLINK_IDLE_MS } from './cursorBlink';
import type { Widget } from './widget';
import { classifyKey } from './keys';
import { sessionStore } from '../../stores/sessionStore';

const resizes: Array<[string, number, number]> = [];
const writes: Array<[string, string]> = [];
let output: ((bytes: Uint8Array) => void) | null = null;

function fakeWidget() {
  let onData: (d: string) => void = () => {};
  const widget = {
    cols: 80,
    rows: 24,
    element: undefined,
    textarea: document.createElement('textarea'),
    written: [] as Array<Uint8Array | string>,
    buffer: { active: { length: 0, getLine: () => undefined } },
    drawing: [] as boolean[],
    selectionDraws: [] as string[],
    _core: {
      _renderService: {
        _handleIntersectionChange: (entry: { isIntersecting: boolean }) => widget.drawing.push(entry.isIntersecting),
        handleSelectionChanged: (start: unknown) => widget.selectionDraws.push(start === undefined ? 'none' : 'some'),
      } as Record<string, unknown>,
    },
    modes: { mouseTrackingMode: 'none' },
    options: {},
    open: vi.fn(),
    done: [] as Array<() => void>,
    write(data: Uint8Array | string, callback?: () => void) {
      widget.written.push(data);
      if (callback) widget.done.push(callback);
    },
    resize(cols: number, rows: number) {
      widget.cols = cols;
      widget.rows = rows;
    },
    scrollLines: vi.fn(),
    scrollPages: vi.fn(),
    focus: vi.fn(),
    paste: vi.fn(),
    hasSelection: () => false,
    getSelection: () => '',
    onData(h: (d: string) => void) {
      onData = h;
      return { dispose: () => (onData = () => {}) };
    },
    type: (d: string) => onData(d),
    onSelectionChange: () => ({ dispose() {} }),
    cursorMoved: () => {},
    onCursorMove(h: () => void) {
      widget.cursorMoved = h;
      return { dispose() {} };
    },
    attachCustomKeyEventHandler: vi.fn(),
    dispose: vi.fn(),
  };
  return widget;
}
let widgets: ReturnType<typeof fakeWidget>[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  resizes.length = 0;
  writes.length = 0;
  widgets = [];
  setTerminalDeps({
    createWidget: () => {
      const widget = fakeWidget();
      widgets.push(widget);
      return { widget: widget as unknown as Widget, fitter: { fit: () => widget.resize(100, 40) } };
    },
    attach: async (_id, onBytes) => {
      output = onBytes;
    },
    write: async (id, data) => {
      writes.push([id, data]);
    },
    resize: async (id, cols, rows) => {
      resizes.push([id, cols, rows]);
    },
  });
});
afterEach(() => {
  disposeTerminal('s');
  setTerminalDeps(null);
  vi.useRealTimers();
});

describe('terminal registry', () => {
  it('keeps one widget per session and moves its wrapper between containers', () => {
    const first = document.createElement('div');
    const second = document.createElement('div');
    const unmountFirst = mountTerminal('s', first, false);
    mountTerminal('s', second, false);
    const entry = ensureTerminal('s');
    expect(widgets).toHaveLength(1);
    expect(entry.wrapper.parentElement).toBe(second);
    unmountFirst();
    expect(entry.wrapper.parentElement).toBe(second);
  });

  it('gives the terminal back to the place beneath when the place over it goes', () => {
    const stage = document.body.appendChild(document.createElement('div'));
    const office = document.body.appendChild(document.createElement('div'));
    mountTerminal('s', stage, true);
    const unmountOffice = mountTerminal('s', office, false);
    const entry = ensureTerminal('s');
    expect(entry.wrapper.parentElement).toBe(office);
    unmountOffice();
    expect(entry.wrapper.parentElement).toBe(stage);
    expect(entry.modeMain).toBe(true);
    stage.remove();
    office.remove();
  });

  it('sends one resize for the last of quick mode changes', () => {
    ensureTerminal('s');
    setTerminalMode('s', false);
    setTerminalMode('s', true);
    vi.advanceTimersByTime(449);
    expect(resizes).toEqual([]);
    setTerminalMode('s', false);
    vi.advanceTimersByTime(450);
    expect(resizes).toEqual([['s', 120, 30]]);
  });

  it('parks a widget that leaves the main place without fitting it to the park', () => {
    const container = document.createElement('div');
    const unmount = mountTerminal('s', container, true);
    unmount();
    vi.advanceTimersByTime(1000);
    expect(resizes).toEqual([]);
    const entry = ensureTerminal('s');
    expect(entry.wrapper.parentElement).toBe(terminalPark());
    expect(entry.modeMain).toBe(false);
    // Shown again as main, it follows its container once more.
    mountTerminal('s', container, true);
    vi.advanceTimersByTime(450);
    expect(resizes).toEqual([['s', 100, 40]]);
    // The renderer draws only while the widget is shown: created in the park, shown,
    // parked, shown again.
    expect(widgets[0].drawing).toEqual([false, true, false, true]);
  });

  it('blinks the cursor of the focused widget only, by a class on its wrapper', () => {
    const { wrapper } = ensureTerminal('s');
    const other = ensureTerminal('t');
    const phases = () => [wrapper.classList.contains('blink-off'), other.wrapper.classList.contains('blink-off')];
    vi.advanceTimersByTime(2000);
    expect(phases()).toEqual([false, false]);
    widgets[0].textarea.dispatchEvent(new FocusEvent('focus'));
    vi.advanceTimersByTime(500);
    expect(phases()).toEqual([true, false]);
    vi.advanceTimersByTime(500);
    expect(phases()).toEqual([false, false]);
    vi.advanceTimersByTime(500);
    // A moving cursor shows at once and starts the phase again.
    widgets[0].cursorMoved();
    expect(phases()).toEqual([false, false]);
    vi.advanceTimersByTime(499);
    expect(phases()).toEqual([false, false]);
    vi.advanceTimersByTime(1);
    expect(phases()).toEqual([true, false]);
    // Focus moves on: the first rests with its cursor shown, the second blinks.
    widgets[1].textarea.dispatchEvent(new FocusEvent('focus'));
    vi.advanceTimersByTime(500);
    expect(phases()).toEqual([false, true]);
    widgets[1].textarea.dispatchEvent(new FocusEvent('blur'));
    vi.advanceTimersByTime(2000);
    expect(phases()).toEqual([false, false]);
    expect(vi.getTimerCount()).toBe(0);
    disposeTerminal('t');
  });

  it('stops blinking, cursor shown, once the user has not typed for a while; a key wakes it', () => {
    const { wrapper } = ensureTerminal('s');
    widgets[0].textarea.dispatchEvent(new FocusEvent('focus'));
    vi.advanceTimersByTime(BLINK_IDLE_MS + 500);
    expect(wrapper.classList.contains('blink-off')).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    // Output moving the cursor shows it but does not wake the blink.
    widgets[0].cursorMoved();
    expect(vi.getTimerCount()).toBe(0);
    widgets[0].type('x');
    vi.advanceTimersByTime(500);
    expect(wrapper.classList.contains('blink-off')).toBe(true);
  });

  it('lets only selection redraws through that change the selection', () => {
    ensureTerminal('s');
    const redraw = widgets[0]._core._renderService.handleSelectionChanged as (start: unknown, end: unknown, column: boolean) => void;
    const some: [number, number] = [0, 1];
    for (const [start, end] of [[undefined, undefined], [undefined, undefined], [some, some], [some, some], [undefined, undefined], [undefined, undefined]]) {
      redraw(start, end, false);
    }
    expect(widgets[0].selectionDraws).toEqual(['none', 'some', 'some', 'none']);
  });

  it('writes output unchanged and drops it after disposal', () => {
    ensureTerminal('s');
    output!(new Uint8Array([104, 105]));
    expect(widgets[0].written).toEqual([new Uint8Array([104, 105])]);
    disposeTerminal('s');
    output!(new Uint8Array([1]));
    expect(widgets[0].written).toHaveLength(1);
    expect(terminalPark().children).toHaveLength(0);
    expect(readScreenTail('s')).toEqual({ lines: [], busy: false });
  });

  it('keeps query replies to the replayed scrollback from the session, but not keystrokes', () => {
    ensureTerminal('s');
    output!(new TextEncoder().encode('old screen\x1b[c'));
    widgets[0].type('\x1b[?1;2c');
    widgets[0].type('x');
    widgets[0].done.forEach((f) => f());
    widgets[0].type('\x1b[?1;2c');
    expect(writes).toEqual([
      ['s', 'x'],
      ['s', '\x1b[?1;2c'],
    ]);
  });

  it('sends typed data as human input and reports submitted lines', () => {
    const lines: string[] = [];
    const off = onLineSubmitted((_, line) => lines.push(line));
    ensureTerminal('s');
    widgets[0].type('ls');
    expect(sessionStore.getState().drafts.s).toBe('ls');
    widgets[0].type(' -l\r');
    off();
    expect(lines).toEqual(['ls -l']);
    expect(writes).toEqual([
      ['s', 'ls'],
      ['s', ' -l\r'],
    ]);
    expect(sessionStore.getState().lastInputs.s).toBe('ls -l');
  });
});

describe('terminal keys', () => {
  const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', init);
  it.each([
    [{ key: 'c', ctrlKey: true }, true, 'pass'],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, true, 'copy'],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, false, 'pass'],
    [{ key: 'V', ctrlKey: true, shiftKey: true }, false, 'paste'],
  ] as const)('%j with selection %s: %s', (init, selection, action) => {
    expect(classifyKey(key(init), selection, false)).toBe(action);
  });
  it('hands arrows to the office view while it is open', () => {
    expect(classifyKey(key({ key: 'ArrowLeft', ctrlKey: true }), false, true)).toBe('office-navigate');
    expect(classifyKey(key({ key: 'ArrowLeft', ctrlKey: true }), false, false)).toBe('pass');
  });
});
