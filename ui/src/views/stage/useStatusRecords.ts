// Status records of a set of sessions, read at once and then every `periodMs`; a
// session's shared status.json is read only when no other session has its folder.

import { useEffect, useRef, useState } from 'react';
import type { ActivityStatus } from '../../lib/statusFile';
import type { SessionRecord } from '../../lib/sessionList';
import { readStatusFile } from '../sessions/statusFile';

export const aloneInFolder = (s: SessionRecord, all: SessionRecord[]) =>
  !all.some((o) => o.id !== s.id && o.cwd === s.cwd);

export function useStatusRecords(
  sessions: SessionRecord[],
  all: SessionRecord[],
  periodMs: number,
): Record<string, ActivityStatus | null> {
  const [records, setRecords] = useState<Record<string, ActivityStatus | null>>({});
  const key = sessions.map((s) => `${s.id}\u0000${s.cwd}\u0000${aloneInFolder(s, all) ? 1 : 0}`).join('\n');
  const shown = useRef('');
  useEffect(() => {
    let gone = false;
    const targets = sessions.map((s) => ({ id: s.id, cwd: s.cwd, shared: aloneInFolder(s, all) }));
    const read = async () => {
      const pairs = await Promise.all(
        targets.map(async (t) => [t.id, await readStatusFile(t.cwd, t.id, t.shared).catch(() => null)] as const),
      );
      if (gone) return;
      const next = Object.fromEntries(pairs);
      const text = JSON.stringify(next);
      // Only a changed record redraws the list.
      if (text === shown.current) return;
      shown.current = text;
      setRecords(next);
    };
    void read();
    const timer = setInterval(read, periodMs);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [key, periodMs]);
  return records;
}

export function useClock(periodMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}
