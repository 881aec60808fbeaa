// What a wrapper does outside the desktop shell: a few calls are served by the phone
// bridge, some give fixed values and the rest fail.

import { internals } from './shell';
import { PhoneBridgeClient } from './phoneBridge';

export const isDesktopShell: boolean = internals() !== undefined;

let phoneClient: PhoneBridgeClient | null = null;
export function phone(): PhoneBridgeClient {
  phoneClient ??= new PhoneBridgeClient();
  return phoneClient;
}

export function unsupported(operation: string): never {
  throw new Error(`${operation} is not supported over the mobile bridge`);
}

export const shellOr =
  <A extends unknown[], R>(outside: () => R, call: (...args: A) => Promise<R>) =>
  async (...args: A): Promise<R> =>
    isDesktopShell ? call(...args) : outside();

export const shellOnly =
  <A extends unknown[], R>(operation: string, call: (...args: A) => Promise<R>) =>
  async (...args: A): Promise<R> => {
    if (!isDesktopShell) unsupported(operation);
    return call(...args);
  };
