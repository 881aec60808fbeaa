import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addCharacter,
  CHARACTER_KEYS,
  characterFor,
  deleteCharacter,
  fnv1a,
  listCharacters,
  pictureFor,
  rolesOf,
  sessionRole,
  setRoleBinding,
  setSessionRole,
  subscribeCharacters,
  updateCharacter,
} from './characters';
import { addRule, chooseAgent, POLICY_KEY, readPolicy, setSummaryAsCanvas } from './agentPolicy';

beforeEach(() => localStorage.clear());

// A key of the wanted hash, found by counting up.
function keyHashing(mod: number, want: number, prefix = 's'): string {
  for (let i = 0; ; i++) if (fnv1a(`${prefix}${i}`) % mod === want) return `${prefix}${i}`;
}

describe('characters', () => {
  it('hash the key with 32-bit FNV-1a over UTF-16 units', () => {
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    // A unit above 255 is XORed in whole, not byte by byte.
    expect(fnv1a('設')).toBe(Math.imul(2166136261 ^ 0x8a2d, 16777619) >>> 0);
  });

  it('give a session the character at its hash, whatever its label, unless its role binds one', () => {
    const id = keyHashing(6, 1);
    expect(characterFor({ id, label: 'anything' }).character.name).toBe('クアド');
    // Without an id the label is the key.
    expect(characterFor({ id: '', label: id }).character.name).toBe('クアド');

    setSessionRole(id, '実装');
    expect(characterFor({ id }).character.name).toBe('テオ');
    // Unticking 実装 on テオ leaves the role to no one: back to the hash.
    setRoleBinding('実装', 'r1', false);
    expect(characterFor({ id }).character.name).toBe('クアド');
    expect(JSON.parse(localStorage.getItem(CHARACTER_KEYS.roles)!)['実装']).toBe('__none__');
  });

  it('unbind a role only from the character it is bound to', () => {
    const before = localStorage.getItem(CHARACTER_KEYS.roles);
    setRoleBinding('実装', 'r2', false);
    expect(localStorage.getItem(CHARACTER_KEYS.roles)).toBe(before);
    expect(rolesOf('r1')).toEqual(['実装']);
    setRoleBinding('リサーチ', 'r1', true);
    expect(rolesOf('r1')).toEqual(['実装', 'リサーチ']);
    expect(rolesOf('r5')).toEqual([]);
  });

  it('merge overrides into built-ins and keep user characters after them', () => {
    const heard = vi.fn();
    const stop = subscribeCharacters(heard);
    updateCharacter('r1', { name: 'テオ2', working: '' });
    const mine = addCharacter({ name: 'ネロ', personality: '', tone: '', color: '#36a3b8', working: '', resting: 'data:image/png;base64,AA' });
    stop();
    expect(mine.id).toMatch(/^cust-[0-9a-z]+$/);
    const list = listCharacters();
    expect(list.map((c) => c.name)).toEqual(['テオ2', 'クアド', 'ミナ', 'ジン', 'ぷらむ', 'ネオ', 'ネロ']);
    expect(list[0]).toMatchObject({ id: 'r1', builtin: true, working: '' });
    // A picture falls back to the other state's.
    expect(pictureFor(list[0], true)).toBe('/office-characters/char1-rest.svg');
    expect(pictureFor(list[6], true)).toBe('data:image/png;base64,AA');
    deleteCharacter('r2');
    deleteCharacter(mine.id);
    expect(listCharacters()).toHaveLength(6);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it.each([
    [CHARACTER_KEYS.custom, '{"a":1}'],
    [CHARACTER_KEYS.custom, 'not json'],
    [CHARACTER_KEYS.overrides, '[1,2]'],
    [CHARACTER_KEYS.roles, '"x"'],
    [CHARACTER_KEYS.sessionRoles, '{"s":5,"t":""}'],
  ])('read malformed %s as empty', (key, value) => {
    localStorage.setItem(key, value);
    expect(listCharacters()).toHaveLength(6);
    expect(rolesOf('r3')).toEqual(['マスター']);
    expect(sessionRole('s')).toBeNull();
    expect(sessionRole('t')).toBeNull();
  });

  it('log a failed write and still tell the listeners', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const heard = vi.fn();
    const stop = subscribeCharacters(heard);
    addCharacter({ name: 'x', personality: '', tone: '', color: '#000', working: 'data:,', resting: '' });
    stop();
    set.mockRestore();
    expect(warn).toHaveBeenCalledWith('キャラの保存に失敗:', expect.any(DOMException));
    expect(heard).toHaveBeenCalledOnce();
    warn.mockRestore();
  });
});

describe('agent policy', () => {
  it.each([
    [[], '設計レビューをお願い', 'codex'],
    [[], '設計をお願い', 'claude'],
    [[], 'refactor', 'claude'],
    [[['レビュー', 'claude']], '設計レビュー', 'codex'],
    [[['設計レビュー', 'claude']], '設計レビュー', 'claude'],
    [[['Deploy', 'codex']], 'please DEPLOY it', 'codex'],
    [[['  ', 'codex']], 'anything', 'claude'],
  ] as const)('with rules %j, "%s" goes to %s', (rules, task, agent) => {
    localStorage.setItem(POLICY_KEY, JSON.stringify({ rules: rules.map(([keyword, a], i) => ({ id: `u${i}`, keyword, agent: a })) }));
    expect(chooseAgent(task)).toBe(agent);
  });

  it('reads old and broken records by its rules', () => {
    localStorage.setItem(POLICY_KEY, JSON.stringify({ alwaysReview: false, reviewAgent: 'x', fallback: 'codex', summaryAsCanvas: 'no', rules: 'x' }));
    expect(readPolicy()).toEqual({ rules: [], reviewMode: 'off', reviewAgent: 'codex', fallback: 'codex', summaryAsCanvas: true });
    localStorage.setItem(POLICY_KEY, '{');
    expect(readPolicy()).toMatchObject({ reviewMode: 'important', fallback: 'claude' });
  });

  it('stores rules trimmed and answers whether a change was saved', () => {
    expect(addRule('  ', 'codex')).toBeNull();
    addRule(' リファクタ ', 'codex');
    expect(readPolicy().rules.map((r) => r.keyword)).toEqual(['リファクタ']);
    expect(setSummaryAsCanvas(false)).toBe(true);
    expect(readPolicy().summaryAsCanvas).toBe(false);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(setSummaryAsCanvas(true)).toBe(false);
    set.mockRestore();
    expect(warn).toHaveBeenCalledWith('エージェント優先度の保存に失敗:', expect.any(Error));
    warn.mockRestore();
  });
});
