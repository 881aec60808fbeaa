// Status records of a set of sessions, read at once and then every `periodMs` through
// the status hub (one back-end call per period for every view); a session's shared
// status.json is read only when no other session has its folder. Reads pause while
// `sight` (the view's element) is out of sight.

import { useEffect, useRef, useState, type RefObject } from 'react';
import type { ActivityStatus } from '../../lib/statusFile';
import type { SessionRecord } from '../../lib/sessionList';
import { elementInSight, every } from '../common/poll';
import { watchStatus } from '../sessions/statusHub';

export const aloneInFolder = (s: SessionRecord, all: SessionRecord[]) =>
  !all.some((o) => o.id !== s.id && o.cwd === s.cwd);

// What to read for each session, as one text that changes only when a read changes.
export function statusRequestKey(sessions: SessionRecord[], all: SessionRecord[]): string {
  return sessions.map((s) => `${s.id}\u0000${s.cwd}\u0000${aloneInFolder(s, all) ? 1 : 0}`).join('\n');
}

export function useStatusRecords(
  sessions: SessionRecord[],
  all: SessionRecord[],
  periodMs: number,
  sight?: RefObject<Element | null>,
): Record<string, ActivityStatus | null> {
  const [records, setRecords] = useState<Record<string, ActivityStatus | null>>({});
  const key = statusRequestKey(sessions, all);
  const sightRef = useRef(sight);
  sightRef.current = sight;
  useEffect(() => {
    const inSight = () => !sightRef.current || elementInSight(sightRef.current.current);
    const offs = key
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => {
        const [id, cwd, shared] = line.split('\u0000');
        return watchStatus(
          periodMs,
          { id, cwd, shared: shared === '1' },
          (record) => setRecords((old) => (old[id] === record ? old : { ...old, [id]: record })),
          inSight,
        );
      });
    return () => {
      for (const off of offs) off();
    };
  }, [key, periodMs]);
  return records;
}

// The current time, advanced every `periodMs` by the page's poll clock.
export function useClock(periodMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => every(periodMs, () => setNow(Date.now())), [periodMs]);
  return now;
}
