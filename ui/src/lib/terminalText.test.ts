import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/headless';
import { EMPTY_DRAFT, feedDraft, type DraftState } from './inputDraft';
import { screenTail } from './screenTail';
import { tailOfBuffer } from '../views/terminal/terminalRegistry';

function feedAll(chunks: string[], start: DraftState = EMPTY_DRAFT) {
  let state = start;
  const submitted: string[] = [];
  for (const chunk of chunks) {
    const r = feedDraft(state, chunk);
    state = r.state;
    submitted.push(...r.submitted);
  }
  return { state, submitted };
}

describe('input draft', () => {
  it.each([
    ['edits and submits, fed whole', ['abc\x7fd\r'], '', ['abd']],
    ['edits and submits, byte by byte', [...'abc\x08d\r'], '', ['abd']],
    ['ignores an arrow key', ['ab', '\x1b[A', 'c'], 'abc', []],
    ['ignores an arrow split across chunks', ['ab\x1b', '[', 'A'], 'ab', []],
    ['ignores SS3 keys and OSC strings', ['a\x1bOPb\x1b]0;t\x07c'], 'abc', []],
    ['clears on Ctrl+C and Ctrl+U', ['abc\x03de\x15f'], 'f', []],
    ['submits blanks as an empty line', ['   \n'], '', ['']],
    ['removes whole emoji on backspace', ['a😀\x7f'], 'a', []],
  ])('%s', (_, chunks, draft, submitted) => {
    const r = feedAll(chunks);
    expect(r.state.text).toBe(draft);
    expect(r.submitted).toEqual(submitted);
  });

  it('Ctrl+W removes trailing blanks first, then the word with its blanks', () => {
    let r = feedAll(['foo bar  \x17']);
    expect(r.state.text).toBe('foo bar');
    r = feedAll(['\x17'], r.state);
    expect(r.state.text).toBe('foo');
  });
});

function screen(lines: string[], rows = 30): Promise<Terminal> {
  const term = new Terminal({ cols: 80, rows, allowProposedApi: true });
  return new Promise((resolve) => term.write(lines.join('\r\n'), () => resolve(term)));
}

describe('screen tail', () => {
  it('skips spinner, prompt and box lines and reports busy', async () => {
    const term = await screen([
      'first result',
      '  second result',
      '✻ Working… (3s · esc to interrupt)',
      '╭────╮',
      '❯ ',
      '╰────╯',
      '  ? for shortcuts',
    ]);
    expect(tailOfBuffer(term as never)).toEqual({ lines: ['first result', '  second result'], busy: true });
  });

  it('looks at the last 200 lines only', async () => {
    const lines = ['old output', ...Array.from({ length: 250 }, () => '────')];
    const term = await screen(lines, 40);
    expect(tailOfBuffer(term as never).lines).toEqual([]);
    expect(screenTail(3, (i) => ['a', 'b', 'c'][i], 2)).toEqual({ lines: ['b', 'c'], busy: false });
  });

  it.each(['↑ 2.5k tokens', 'Cogitating for 12s', '  ⎿  Read 3 files', 'On branch main', '(use "git add")', '… +12 lines'])(
    'leaves out %j',
    (line) => {
      expect(screenTail(2, (i) => ['kept', line][i]).lines).toEqual(['kept']);
    },
  );
});
