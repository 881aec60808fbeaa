// The rules of the browser view that need no page: what an entered text opens, the host
// shown for an address, and the bookmarks file.

const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

// The web-search provider is a setting of the build.
export const SEARCH = {
  home: env.VITE_KORVANE_SEARCH_HOME || 'https://www.google.com/',
  search: env.VITE_KORVANE_SEARCH_PAGE || 'https://www.google.com/search',
  favicons: env.VITE_KORVANE_SEARCH_ORIGIN || 'https://www.google.com',
};

const HOST_LIKE = /^[^\s/]+\.[^\s/]{2,}(\/.*)?$/;

export function normalizeAddress(text: string, provider = SEARCH): string {
  const t = text.trim();
  if (!t) return provider.home;
  if (/^https?:\/\//i.test(t)) return t;
  if (HOST_LIKE.test(t)) return `https://${t}`;
  const url = new URL(provider.search);
  url.searchParams.set('q', t);
  return url.toString();
}

export function hostOf(address: string): string {
  try {
    return new URL(address).host.replace(/^www\./, '');
  } catch {
    return address;
  }
}

export const faviconUrl = (address: string, provider = SEARCH) =>
  `${provider.favicons}/s2/favicons?domain=${encodeURIComponent(hostOf(address))}&sz=64`;

export interface Bookmark {
  name: string;
  url: string;
}

export function parseBookmarks(text: string | null): Bookmark[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value
      .filter((b): b is { name?: unknown; url: string } => !!b && typeof b === 'object' && typeof (b as { url?: unknown }).url === 'string')
      .map((b) => ({ name: typeof b.name === 'string' ? b.name : '', url: b.url }));
  } catch {
    return [];
  }
}

export const bookmarksText = (list: Bookmark[]) => `${JSON.stringify(list, null, 2)}\n`;

export const isBookmarked = (list: Bookmark[], url: string) => list.some((b) => b.url === url);

export const toggleBookmark = (list: Bookmark[], url: string): Bookmark[] =>
  isBookmarked(list, url) ? list.filter((b) => b.url !== url) : [...list, { name: hostOf(url), url }];

export const removeBookmark = (list: Bookmark[], url: string) => list.filter((b) => b.url !== url);

export const bookmarkLabel = (b: Bookmark) => b.name.trim() || hostOf(b.url);
