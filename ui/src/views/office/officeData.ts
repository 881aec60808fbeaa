// What the office reads besides the session store: each desk's last request and the
// past sessions of its folders.

import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { historyPreviews, historySessions } from '../../bridge/commands/records';
import type { SessionRecord } from '../../lib/sessionList';
import { sessionStore } from '../../stores/sessionStore';
import { every } from '../common/poll';
import { L, type AbsentRow } from './officeModel';

export function useRequests(shown: SessionRecord[]): Record<string, string> {
  const lastInputs = useStore(sessionStore, (s) => s.lastInputs);
  const [requests, setRequests] = useState<Record<string, string>>({});
  const key = shown.map((s) => `${s.id}\u0000${s.cwd}\u0000${s.agentKind}\u0000${s.createdAt}`).join('\n');
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const typedAt = useRef<Record<string, number>>({});
  useEffect(() => {
    setRequests((old) => {
      let next = old;
      for (const [id, text] of Object.entries(lastInputs)) {
        if (!text || old[id] === text) continue;
        if (next === old) next = { ...old };
        next[id] = text;
        typedAt.current[id] = Date.now();
      }
      return next;
    });
  }, [lastInputs]);
  useEffect(() => {
    const ask = async () => {
      const list = shownRef.current;
      const startedAt = Date.now();
      let answers: Awaited<ReturnType<typeof historyPreviews>>;
      try {
        answers = await historyPreviews(list.map((s) => ({ cwd: s.cwd, agent: s.agentKind, startedAt: s.createdAt })));
      } catch {
        return;
      }
      setRequests((old) => {
        const next = { ...old };
        for (const s of list) {
          const a = answers.find((x) => x.cwd === s.cwd && x.startedAt === s.createdAt);
          const candidate = a?.userText || (a?.role === 'user' ? a.text : null);
          if (!candidate || (typedAt.current[s.id] ?? 0) >= startedAt) continue;
          next[s.id] = candidate;
        }
        return next;
      });
    };
    return every(5000, () => void ask(), { now: true });
  }, [key]);
  return requests;
}

export function useAbsentRows(folders: string[], on: boolean): AbsentRow[] {
  const [rows, setRows] = useState<AbsentRow[]>([]);
  const key = folders.join('\n');
  useEffect(() => {
    if (!on || key === '') return;
    let live = true;
    historySessions(key.split('\n'), L.historyRows).then(
      (answer) => live && setRows(answer),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [key, on]);
  return on ? rows : [];
}
