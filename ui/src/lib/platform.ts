// The platform the page runs on, from the user-agent string. Linux is named as itself,
// so it never takes macOS keys or styles by default.

export type Platform = 'mac' | 'windows' | 'linux';

export function platformOf(userAgent: string): Platform {
  if (/mac|iphone|ipad/i.test(userAgent)) return 'mac';
  if (/windows/i.test(userAgent)) return 'windows';
  return 'linux';
}

export const currentPlatform = (): Platform => platformOf(typeof navigator === 'undefined' ? '' : navigator.userAgent);
