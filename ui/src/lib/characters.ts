// The office's characters: the built-in cast, the user's own characters and edits, the
// binding of characters to roles, the roles of sessions, and which character (and
// picture) a session gets. Everything lives in local storage; listeners hear of every
// change so that open views redraw.

import { readJson } from './storage';

export interface Character {
  id: string;
  name: string;
  personality: string;
  tone: string;
  color: string;
  working: string;
  resting: string;
  builtin: boolean;
}

export type CharacterFields = Omit<Character, 'id' | 'builtin'>;

const picture = (n: number, state: 'work' | 'rest') => `/office-characters/char${n}-${state}.svg`;

function builtin(n: number, name: string, personality: string, tone: string, color: string): Character {
  return { id: `r${n}`, name, personality, tone, color, working: picture(n, 'work'), resting: picture(n, 'rest'), builtin: true };
}

export const BUILTIN_CHARACTERS: readonly Character[] = [
  builtin(1, 'テオ', '好奇心旺盛で素直な働き者。新しいタスクに前のめり', '明るいタメ口。「〜だよ」「やってみよっか！」と元気', '#3fb0a6'),
  builtin(2, 'クアド', '論理的で几帳面。無駄を嫌い手順どおりに進める', '短く簡潔な断定調。「〜する。」「完了。」と淡々', '#8fc33a'),
  builtin(3, 'ミナ', '落ち着いていて面倒見がよい。丁寧に寄り添う', 'やわらかい敬語。「〜ですね」「一緒に進めましょうか」', '#e27a63'),
  builtin(4, 'ジン', '冷静で寡黙な頼れる相棒。動じずに片づける', '落ち着いた常体で短め。「了解。進めておく」とクール', '#4e6e9e'),
  builtin(5, 'ぷらむ', 'のんびりマイペースな癒し系。甘えん坊で憎めない', 'ゆるくて可愛い口調。「〜だねぇ」「ひとやすみしよ〜」', '#a88bd6'),
  builtin(6, 'ネオ', '未来的でスマートな分析家。物静かだが芯はやさしい', 'やや機械的で丁寧。「解析します」「最適解はこちらです」', '#6fd8b8'),
];

export const ROLES = ['マスター', '設計', '実装', '設計レビュー', '実装レビュー', 'レビュー', 'リサーチ'] as const;

export const DEFAULT_ROLE_BINDING: Readonly<Record<string, string>> = {
  マスター: 'r3',
  設計: 'r6',
  実装: 'r1',
  設計レビュー: 'r2',
  実装レビュー: 'r4',
  レビュー: 'r2',
  リサーチ: 'r5',
};

// A stored binding of this value takes a default binding away.
export const NO_BINDING = '__none__';

export const CHARACTER_KEYS = {
  custom: 'korvane.office.characters.v1',
  overrides: 'korvane.office.builtinCharacterOverrides.v1',
  roles: 'korvane.office.characterRoles.v2',
  sessionRoles: 'korvane.session.roles.v1',
} as const;

const FACES = ['🤖', '👾', '🛸', '⚙️', '🔩', '💡', '📟', '🕹️'];

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// Only non-empty string values survive.
function stringMap(key: string): Record<string, string> {
  const raw = readJson(key, {});
  if (!isPlainObject(raw)) return {};
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(raw)) if (typeof v === 'string' && v !== '') out[k] = v;
  return out;
}

function readCustom(): Character[] {
  const raw = readJson(CHARACTER_KEYS.custom, []);
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((c): c is Record<string, unknown> => isPlainObject(c) && typeof c.id === 'string' && c.id !== '')
    .map((c) => ({
      id: c.id as string,
      name: text(c.name),
      personality: text(c.personality),
      tone: text(c.tone),
      color: text(c.color) || '#36a3b8',
      working: text(c.working),
      resting: text(c.resting),
      builtin: false,
    }));
}

const EDITABLE: Array<keyof CharacterFields> = ['name', 'personality', 'tone', 'color', 'working', 'resting'];

function readOverrides(): Record<string, Partial<CharacterFields>> {
  const raw = readJson(CHARACTER_KEYS.overrides, {});
  if (!isPlainObject(raw)) return {};
  const out: Record<string, Partial<CharacterFields>> = {};
  for (const [id, patch] of Object.entries(raw)) {
    if (!isPlainObject(patch)) continue;
    const kept: Partial<CharacterFields> = {};
    for (const field of EDITABLE) if (typeof patch[field] === 'string') kept[field] = patch[field] as string;
    out[id] = kept;
  }
  return out;
}

// Writes that can fail (pictures stored as data URLs may exceed the quota) are logged;
// listeners hear of the change either way.
function write(key: string, value: unknown, failure: string): boolean {
  try {
    globalThis.localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch (error) {
    console.warn(failure, error);
    return false;
  }
}

type Listener = () => void;
const characterListeners = new Set<Listener>();
const sessionRoleListeners = new Set<Listener>();
const notify = (set: Set<Listener>) => set.forEach((l) => l());

export function subscribeCharacters(listener: Listener): () => void {
  characterListeners.add(listener);
  return () => characterListeners.delete(listener);
}

export function subscribeSessionRoles(listener: Listener): () => void {
  sessionRoleListeners.add(listener);
  return () => sessionRoleListeners.delete(listener);
}

export function listCharacters(): Character[] {
  const overrides = readOverrides();
  const builtins = BUILTIN_CHARACTERS.map((c) => ({ ...c, ...overrides[c.id], id: c.id, builtin: true }));
  return [...builtins, ...readCustom()];
}

// "cust-" + the time in base 36 + the page's high-resolution time in base 36.
export const newId = () => `cust-${Date.now().toString(36)}${Math.floor(performance.now()).toString(36)}`;

export function addCharacter(fields: CharacterFields): Character {
  const character: Character = { ...fields, id: newId(), builtin: false };
  write(CHARACTER_KEYS.custom, [...readCustom(), character], 'キャラの保存に失敗:');
  notify(characterListeners);
  return character;
}

export function deleteCharacter(id: string): void {
  const custom = readCustom();
  if (!custom.some((c) => c.id === id)) return;
  write(
    CHARACTER_KEYS.custom,
    custom.filter((c) => c.id !== id),
    'キャラの保存に失敗:',
  );
  notify(characterListeners);
}

export function updateCharacter(id: string, patch: Partial<CharacterFields>): void {
  const fields: Partial<CharacterFields> = {};
  for (const field of EDITABLE) if (typeof patch[field] === 'string') fields[field] = patch[field];
  if (BUILTIN_CHARACTERS.some((c) => c.id === id)) {
    const overrides = readOverrides();
    write(CHARACTER_KEYS.overrides, { ...overrides, [id]: { ...overrides[id], ...fields } }, 'キャラの保存に失敗:');
  } else {
    const custom = readCustom();
    if (!custom.some((c) => c.id === id)) return;
    write(
      CHARACTER_KEYS.custom,
      custom.map((c) => (c.id === id ? { ...c, ...fields } : c)),
      'キャラの保存に失敗:',
    );
  }
  notify(characterListeners);
}

// The defaults with the stored bindings laid over them; "__none__" stays as written.
function fullBinding(): Record<string, string> {
  return { ...DEFAULT_ROLE_BINDING, ...stringMap(CHARACTER_KEYS.roles) };
}

// The character bound to a role, or null when the role maps to no one.
export function boundCharacterId(role: string): string | null {
  const id = fullBinding()[role];
  return id && id !== NO_BINDING ? id : null;
}

export function rolesOf(characterId: string): string[] {
  const binding = fullBinding();
  return ROLES.filter((r) => binding[r] === characterId);
}

// Turning a role off only unbinds it from the character it is bound to now.
export function setRoleBinding(role: string, characterId: string, on: boolean): void {
  const binding = fullBinding();
  if (on) binding[role] = characterId;
  else if (binding[role] === characterId) binding[role] = NO_BINDING;
  else return;
  write(CHARACTER_KEYS.roles, binding, 'キャラ割当の保存に失敗:');
  notify(characterListeners);
}

export function sessionRole(sessionId: string): string | null {
  return stringMap(CHARACTER_KEYS.sessionRoles)[sessionId] ?? null;
}

export function setSessionRole(sessionId: string, role: string | null): void {
  const roles = stringMap(CHARACTER_KEYS.sessionRoles);
  const trimmed = role?.trim() ?? '';
  if (trimmed === '') delete roles[sessionId];
  else roles[sessionId] = trimmed;
  write(CHARACTER_KEYS.sessionRoles, roles, 'ロールの保存に失敗:');
  notify(sessionRoleListeners);
}

// 32-bit FNV-1a over UTF-16 code units, unsigned.
export function fnv1a(key: string): number {
  let hash = 2166136261;
  for (let i = 0; i < key.length; i++) {
    hash ^= key.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return hash >>> 0;
}

export interface Seat {
  id?: string | null;
  label?: string | null;
  agentSessionId?: string | null;
}

// The key a session is known by: its id, else its label; a seat without either uses
// the agent's own session id.
export function seatKey(seat: Seat): string {
  if (seat.id) return seat.id;
  if (seat.label) return seat.label;
  return seat.agentSessionId ?? '';
}

export interface Casting {
  character: Character;
  face: string;
}

export function characterFor(seat: Seat, role: string | null = seat.id ? sessionRole(seat.id) : null, list = listCharacters()): Casting {
  const hash = fnv1a(seatKey(seat) || '?');
  const face = FACES[(hash >>> 8) % FACES.length];
  const bound = role ? boundCharacterId(role) : null;
  const character = (bound && list.find((c) => c.id === bound)) || list[hash % list.length];
  return { character, face };
}

// The picture for a state, falling back to the other one; empty when there is none.
export const pictureFor = (character: Pick<Character, 'working' | 'resting'>, working: boolean) =>
  working ? character.working || character.resting : character.resting || character.working;
