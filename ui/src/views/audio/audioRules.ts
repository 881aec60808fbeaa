// The rules of the audio views that need no page: the per-folder settings file, file
// names, times, and the double presses of the loop points.

import type { PlayerSettings, PlayerSnapshot } from './audioPlayer';

export type FileSettings = PlayerSettings;
export interface LastSettings {
  volume?: number;
  speed?: number;
  loop?: boolean;
  key?: number;
}
export type FolderSettings = Record<string, FileSettings> & { _last?: LastSettings };

export const AUDIO_FILE = /\.(mp3|wav|m4a|aac|ogg|oga|flac)$/i;
export const DOUBLE_PRESS_MS = 400;

export const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
export const folderOf = (path: string) => path.slice(0, path.lastIndexOf('/'));

// A settings file's value, when it is a JSON object; anything else is none.
export const asFolderSettings = (value: unknown): FolderSettings | null =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as FolderSettings) : null;

// A settings file's text; anything but a JSON object gives no settings.
export function parseSettings(text: string | null): FolderSettings {
  if (text === null) return {};
  try {
    return asFolderSettings(JSON.parse(text)) ?? {};
  } catch {
    return {};
  }
}

// What a file opens with: its own values, else the folder's last ones, else the defaults.
export function settingsFor(settings: FolderSettings, name: string): Required<PlayerSettings> {
  const own = settings[name] ?? {};
  const last = settings._last ?? {};
  return {
    a: own.a ?? null,
    b: own.b ?? null,
    loop: own.loop ?? last.loop ?? false,
    speed: own.speed ?? last.speed ?? 100,
    key: own.key ?? last.key ?? 0,
    volume: own.volume ?? last.volume ?? 1,
  };
}

// Merges a change into a file's entry and makes its values the folder's last ones.
export function remember(settings: FolderSettings, name: string, change: FileSettings, player: PlayerSnapshot): FolderSettings {
  const entry = { ...(settings[name] ?? {}), ...change };
  return {
    ...settings,
    [name]: entry,
    _last: {
      volume: entry.volume ?? player.volume,
      speed: entry.speed ?? player.speed,
      loop: entry.loop ?? player.loop,
      key: entry.key ?? player.key,
    },
  };
}

export function forget(settings: FolderSettings, name: string): FolderSettings {
  const next = { ...settings };
  delete next[name];
  return next;
}

export function moveEntry(settings: FolderSettings, from: string, to: string): FolderSettings {
  if (!(from in settings)) return settings;
  const next: FolderSettings = { ...settings, [to]: settings[from] };
  delete next[from];
  return next;
}

// Every character but ASCII letters, digits, "_", "." and "-" becomes "_".
export const importName = (path: string) => fileName(path).replace(/[^A-Za-z0-9_.-]/g, '_') || 'audio';

// The first of `name`, "<stem>-2<ext>", "<stem>-3<ext>", … that is not taken, so that
// files whose names clean to the same text never overwrite each other.
export function freeFileName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let n = 2; ; n++) if (!taken.has(`${stem}-${n}${ext}`)) return `${stem}-${n}${ext}`;
}

// A new name keeps the old extension when it was left off (letter case ignored).
export function renamed(oldName: string, typed: string): string | null {
  const name = typed.trim();
  if (!name || name === oldName) return null;
  const dot = oldName.lastIndexOf('.');
  const ext = dot > 0 ? oldName.slice(dot) : '';
  return ext && !name.toLowerCase().endsWith(ext.toLowerCase()) ? name + ext : name;
}

const two = (n: number) => String(n).padStart(2, '0');
export const recordingName = (d: Date) =>
  `rec-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.wav`;

export function formatTime(t: number): string {
  const s = Number.isFinite(t) && t > 0 ? Math.floor(t) : 0;
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

// A point button: with the point set only a second press within 400 ms clears it.
export function pointPress(isSet: boolean, lastPress: number, now: number): 'clear' | 'set' | 'nothing' {
  if (!isSet) return 'set';
  return now - lastPress <= DOUBLE_PRESS_MS ? 'clear' : 'nothing';
}

// The neighbour of `current` in `tracks`, wrapping at both ends; null when it is not there.
export function neighbour(tracks: string[], current: string, dir: 1 | -1): string | null {
  const at = tracks.indexOf(current);
  if (at < 0 || tracks.length === 0) return null;
  return tracks[(at + dir + tracks.length) % tracks.length];
}
