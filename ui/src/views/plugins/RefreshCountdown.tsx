// The time left to a plugin's next automatic refresh, in its page and on the rail.

import { useEffect, useState } from 'react';
import { pluginIdOfPath } from '../../lib/launchArgs';
import { sessionStore } from '../../stores/sessionStore';
import { countdownText, countdownTick, intervalKey, readDue, readInterval, REFRESH_INTERVAL_EVENT } from './refresh';
import './plugins.css';

// The interval of one plugin, following changes made in any page of it.
export function useRefreshInterval(pluginId: string | null): number {
  const [interval, setInterval] = useState(() => (pluginId ? readInterval(pluginId) : 0));
  useEffect(() => {
    if (!pluginId) return;
    setInterval(readInterval(pluginId));
    const onChange = (e: Event) => {
      const detail = (e as CustomEvent<{ pluginId?: string; ms?: number }>).detail;
      if (detail?.pluginId === pluginId) setInterval(typeof detail.ms === 'number' && detail.ms > 0 ? detail.ms : 0);
    };
    const onStorage = (e: StorageEvent) => e.key === intervalKey(pluginId) && setInterval(readInterval(pluginId));
    window.addEventListener(REFRESH_INTERVAL_EVENT, onChange);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(REFRESH_INTERVAL_EVENT, onChange);
      window.removeEventListener('storage', onStorage);
    };
  }, [pluginId]);
  return interval;
}

interface Props {
  pluginId?: string;
  // The rail names the session; its folder gives the plugin.
  sessionId?: string;
  className?: string;
  running?: boolean;
}

export function RefreshCountdown({ pluginId, sessionId, className, running = false }: Props) {
  const id = pluginId ?? (sessionId ? pluginIdOfPath(sessionStore.getState().sessions.find((s) => s.id === sessionId)?.cwd ?? '') : null);
  const interval = useRefreshInterval(id);
  const [now, setNow] = useState(() => Date.now());
  const due = id && interval > 0 ? readDue(id) : null;
  useEffect(() => {
    if (due === null || running) return;
    const timer = setTimeout(() => setNow(Date.now()), countdownTick(due, Date.now()));
    return () => clearTimeout(timer);
  }, [due, now, running]);
  if (!id || interval === 0) return null;
  const classes = `refresh-countdown${className ? ` ${className}` : ''}`;
  if (running) {
    return (
      <span className={`${classes} is-running`}>
        <span className="plugin-spinner" aria-hidden /> 更新中…
      </span>
    );
  }
  if (due === null) return null;
  return <span className={classes}>{countdownText(due, Date.now())}</span>;
}

export default RefreshCountdown;
