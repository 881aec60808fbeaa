// Addresses of local files under the window's asset scheme. The host is the path's own
// UTF-8 bytes in hexadecimal, which makes each file an origin of its own: a document
// shown from it reads by asset address nothing but itself.

const utf8 = new TextEncoder();

export const assetUrlOf = (path: string) => {
  const origin = Array.from(utf8.encode(path), (b) => b.toString(16).padStart(2, '0')).join('');
  return `asset://${origin}/${encodeURIComponent(path)}`;
};

// An address saved before each file became its own origin (asset://localhost/<path>)
// in today's form; any other text as it is.
export function currentAssetUrl(url: string): string {
  const old = 'asset://localhost/';
  if (!url.startsWith(old)) return url;
  try {
    const path = decodeURIComponent(url.slice(old.length).split(/[?#]/)[0]);
    return assetUrlOf(path.startsWith('/') ? path : `/${path}`);
  } catch {
    return url;
  }
}
