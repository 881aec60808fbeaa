import { describe, expect, it } from 'vitest';
import type { KeyPress } from '../../bridge/shell';
import { KEY_WITNESS_MS, KeyWitness } from './keyWitness';
import type { WindowKey } from './protocol';

const ctrlShift = (key: string): WindowKey => ({ key, code: `Key${key}`, ctrlKey: true, shiftKey: true, altKey: false, metaKey: false });
const pressed = (over: Partial<KeyPress> = {}): KeyPress => ({ key: 'W', ctrlKey: true, shiftKey: true, altKey: false, serial: 7, ageMs: 5, ...over });

describe('a key forwarded by a page', () => {
  it.each([
    ['the key the window just saw', pressed(), true],
    ['a letter named in the other case', pressed({ key: 'w' }), true],
    ['no key pressed since the window opened', null, false],
    ['another key', pressed({ key: 'K' }), false],
    ['the key without Shift', pressed({ shiftKey: false }), false],
    ['the key with Alt', pressed({ altKey: true }), false],
    ['a press from a while ago', pressed({ ageMs: KEY_WITNESS_MS + 1 }), false],
  ])('acts on %s: %s', async (_, press, acts) => {
    expect(await new KeyWitness(async () => press).vouches(ctrlShift('W'))).toBe(acts);
  });

  it('acts once per press, again at the next one, and never when the window cannot be asked', async () => {
    let press = pressed();
    const witness = new KeyWitness(async () => press);
    const twice = await Promise.all([witness.vouches(ctrlShift('W')), witness.vouches(ctrlShift('W'))]);
    expect(twice).toEqual([true, false]);
    press = pressed({ serial: 8 });
    expect(await witness.vouches(ctrlShift('W'))).toBe(true);
    expect(await new KeyWitness(() => Promise.reject(new Error('no window'))).vouches(ctrlShift('W'))).toBe(false);
  });
});
