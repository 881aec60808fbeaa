// The refresh button and the automatic-refresh selector in a plugin page's header.

import { useEffect, useRef, useState } from 'react';
import { sessionWrite } from '../../bridge/commands/sessions';
import type { SessionRecord } from '../../lib/sessionList';
import { Button } from '../common/Button';
import { chooseInterval, REFRESH_CHOICES, STOP_LOOP_PROMPT } from './refresh';
import { RefreshCountdown, useRefreshInterval } from './RefreshCountdown';
import { typePrompt } from './typePrompt';

export const BUSY_LIMIT_MS = 120_000;

interface Props {
  session: SessionRecord;
  pluginId: string;
  prompt: string;
  updatedAt: string | null;
}

export function RefreshControl({ session, pluginId, prompt, updatedAt }: Props) {
  const interval = useRefreshInterval(pluginId);
  const [busyFrom, setBusyFrom] = useState<string | null | undefined>(undefined);
  const busy = busyFrom !== undefined;
  const latest = useRef(updatedAt);
  latest.current = updatedAt;

  useEffect(() => {
    if (busy && updatedAt !== busyFrom) setBusyFrom(undefined);
  }, [busy, busyFrom, updatedAt]);
  useEffect(() => {
    if (!busy) return;
    const timer = setTimeout(() => setBusyFrom(undefined), BUSY_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [busy]);

  const refresh = () => {
    setBusyFrom(latest.current ?? null);
    typePrompt(session.id, prompt).catch((error) => console.warn('[plugin] refresh failed', error));
  };
  const choose = (ms: number) => {
    chooseInterval(pluginId, ms);
    if (ms > 0) return;
    sessionWrite(session.id, '\x1b', 'system')
      .then(() => typePrompt(session.id, STOP_LOOP_PROMPT))
      .catch((error) => console.warn('[plugin] stop loop failed', error));
  };
  const known = REFRESH_CHOICES.some((c) => c.minutes * 60_000 === interval);
  return (
    <span className="refresh-control">
      <Button size="sm" className="refresh-now" title="今すぐ再取得" disabled={busy} onClick={refresh}>
        {busy ? (
          <>
            <span className="plugin-spinner" aria-hidden /> 更新中…
          </>
        ) : (
          '↻ 更新'
        )}
      </Button>
      <select className="input refresh-interval" title="自動更新の間隔" value={interval} onChange={(e) => choose(Number(e.target.value))}>
        {REFRESH_CHOICES.map((c) => (
          <option key={c.minutes} value={c.minutes * 60_000}>
            {c.label}
          </option>
        ))}
        {!known && <option value={interval}>{Math.round(interval / 60_000)}分ごと</option>}
      </select>
      {interval > 0 && !busy && <RefreshCountdown pluginId={pluginId} />}
    </span>
  );
}
