// Local storage that never throws: a missing or unreadable value reads as null and a
// failed write is ignored, so a full or disabled storage never breaks the page.

export function readKey(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // ignored: the value lives on in memory
  }
}

export function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // ignored, as a failed write is
  }
}

export function readJson<T>(key: string, fallback: T): unknown | T {
  const text = readKey(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}
