import { beforeEach, describe, expect, it } from 'vitest';
import {
  BEGIN_MARKER,
  buildInstructionBlock,
  END_MARKER,
  IMPORTANT_WORDS,
  instructionBlockLines,
  readInstructionPolicy,
  spliceInstructionBlock,
} from './instructionBlock';
import { adoptStatusFile, hasStatusContent, phaseLabel, readStatusFile, switchStatusConversation, type FileIo } from './statusFile';

beforeEach(() => localStorage.clear());

describe('instruction block', () => {
  const block = `${BEGIN_MARKER}\nnew\n${END_MARKER}`;

  it.each([
    ['replaces the block in place', `top\n${BEGIN_MARKER}\nold\n${END_MARKER}\nbottom\n`, `top\n${block}\nbottom\n`],
    ['appends after a blank line when absent', 'mine\n\n\n', `mine\n\n${block}\n`],
    ['appends to an empty file', '', `\n\n${block}\n`],
    ['appends when the end marker comes first', `${END_MARKER}\n${BEGIN_MARKER}`, `${END_MARKER}\n${BEGIN_MARKER}\n\n${block}\n`],
  ])('%s', (_, text, expected) => {
    expect(spliceInstructionBlock(text, block)).toBe(expected);
  });

  it('reports no change when the block is current', () => {
    const once = spliceInstructionBlock('x', block)!;
    expect(spliceInstructionBlock(once, block)).toBe(null);
  });

  it('builds the block from the policy, without placeholders', () => {
    const important = buildInstructionBlock({ reviewMode: 'important', reviewAgent: 'codex', summaryAsCanvas: true });
    expect(important.startsWith(`${BEGIN_MARKER}\n## korvane integration`)).toBe(true);
    expect(important.endsWith(END_MARKER)).toBe(true);
    expect(important).not.toContain('\0');
    expect(important).toContain(IMPORTANT_WORDS.join(' / '));
    expect(IMPORTANT_WORDS).toHaveLength(22);
    const off = instructionBlockLines({ reviewMode: 'off', reviewAgent: 'claude', summaryAsCanvas: false });
    expect(off.some((l) => l.includes('**自動ではレビューを挟まない**'))).toBe(true);
    expect(off).toContain('まとめを毎回キャンバスにはしない (korvane の設定 > キャンバス で OFF)。ユーザーが「キャンバスで」と言った時と、下の「キャンバスにするもの」に当たる時だけ作る。');
  });

  it('reads the policy as the policy record reads it', () => {
    expect(readInstructionPolicy()).toEqual({ reviewMode: 'important', reviewAgent: 'codex', summaryAsCanvas: true });
    localStorage.setItem('korvane.agent.policy.v1', '{"alwaysReview":false,"reviewAgent":"claude","summaryAsCanvas":1}');
    expect(readInstructionPolicy()).toEqual({ reviewMode: 'off', reviewAgent: 'claude', summaryAsCanvas: true });
  });
});

function memoryIo(files: Record<string, string>): FileIo & { files: Record<string, string>; writes: number } {
  const io = {
    files,
    writes: 0,
    read: async (p: string) => {
      if (!(p in files)) throw new Error('No such file or directory (os error 2)');
      return files[p];
    },
    write: async (p: string, t: string) => {
      io.writes++;
      files[p] = t;
    },
  };
  return io;
}

describe('status file', () => {
  it('falls back to the shared file only when allowed and the own file is no object', async () => {
    const io = memoryIo({ '/w/.korvane/status-a.json': 'null', '/w/.korvane/status.json': '{"phase":"done"}' });
    expect(await readStatusFile(io, '/w/', 'a')).toEqual({ phase: 'done' });
    expect(await readStatusFile(io, '/w', 'a', false)).toBe(null);
  });

  it.each([
    [{ progress: 0 }, true],
    [{ waiting: [] }, false],
    [{ phase: '' }, false],
    [{ blocker: 'x' }, true],
    [null, false],
  ])('%j has content: %s', (status, expected) => {
    expect(hasStatusContent(status)).toBe(expected);
  });

  it('adopts the old file once and never overwrites the new one', async () => {
    const io = memoryIo({ '/w/.korvane/status-a.json': '{"activity":"x"}' });
    await adoptStatusFile(io, '/w', 'a', 'b');
    expect(io.files['/w/.korvane/status-b.json']).toBe('{"activity":"x"}');
    io.files['/w/.korvane/status-b.json'] = '{"activity":"mine"}';
    await adoptStatusFile(io, '/w', 'a', 'b');
    await adoptStatusFile(io, '/w', 'a', 'a');
    expect(io.files['/w/.korvane/status-b.json']).toBe('{"activity":"mine"}');
    expect(io.writes).toBe(1);
  });

  it('brings a conversation status back after switching away and back', async () => {
    const io = memoryIo({ '/w/.korvane/status-s.json': '{"phase":"testing"}' });
    await switchStatusConversation(io, '/w', 's', 'A', 'B');
    expect(io.files['/w/.korvane/status-s.json']).toBe('{}');
    await switchStatusConversation(io, '/w', 's', 'B', 'A');
    expect(io.files['/w/.korvane/status-s.json']).toBe('{"phase":"testing"}');
    expect(phaseLabel('review')).toBe('review');
    expect(phaseLabel('blocked')).toBe('要対応');
  });
});
