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
  type Widget,
} from './terminalRegistry';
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
    textarea: undefined,
    written: [] as Array<Uint8Array | string>,
    buffer: { active: { length: 0, getLine: () => undefined } },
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
