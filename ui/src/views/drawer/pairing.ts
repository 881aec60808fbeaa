// The phone pairing link and which address is offered first.

import type { LanHost } from '../../bridge/types';

// "korvane://connect?host=…&port=…&token=…", form-encoded, in that order.
export function pairingLink(host: Pick<LanHost, 'addr'>, port: number, token: string): string {
  return `korvane://connect?${new URLSearchParams([
    ['host', host.addr],
    ['port', String(port)],
    ['token', token],
  ]).toString()}`;
}

// A roaming address (the tailnet's) works at home and away, so it comes first.
export function firstHostIndex(hosts: Pick<LanHost, 'roams'>[]): number {
  const i = hosts.findIndex((h) => h.roams);
  return i < 0 ? 0 : i;
}
