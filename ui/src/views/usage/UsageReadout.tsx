// The plan-usage readout of the top bar: Claude's plan usage and, while a Codex session
// exists, Codex's rate limits, both from the back end's pollers, with a button that asks
// both to read at once.

import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { codexUsageNow, refreshUsage } from '../../bridge/commands/records';
import { onEvent } from '../../bridge/events';
import type { UsageReport } from '../../bridge/types';
import { sessionStore } from '../../stores/sessionStore';
import { IconButton } from '../common/Button';
import { ageText, parseSummary, pctColour } from './usage';
import './usage.css';

// A refresh whose reports never come stops spinning after this long.
export const SPIN_LIMIT_MS = 20_000;

function Summary({ text }: { text: string }) {
  const sections = parseSummary(text);
  if (!sections) return <span className="usage-text">{text}</span>;
  return (
    <>
      {sections.map((s, i) => (
        <span key={i} className="usage-section" data-kind={s.label === '週' ? 'week' : 'session'}>
          <span className="usage-label">{s.label}</span>
          <span className="usage-pct" style={{ color: pctColour(s.pct) }}>
            {s.pct}%
          </span>
          {s.remaining && <span className="usage-remaining">あと {s.remaining}</span>}
        </span>
      ))}
    </>
  );
}

export default function UsageReadout() {
  const [claude, setClaude] = useState<UsageReport | null>(null);
  const [codexEvent, setCodexEvent] = useState<UsageReport | null>(null);
  const [codexAtMount, setCodexAtMount] = useState<UsageReport | null>(null);
  const [spinning, setSpinning] = useState(false);
  const spinTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hasCodex = useStore(sessionStore, (s) => s.sessions.some((r) => r.agentKind === 'codex'));

  const stopSpinning = () => {
    if (spinTimer.current) clearTimeout(spinTimer.current);
    spinTimer.current = null;
    setSpinning(false);
  };

  useEffect(() => {
    let live = true;
    const stops: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (stop) => (live ? stops.push(stop) : stop()),
        (error: unknown) => console.warn('[usage] subscribe failed', error),
      );
    void keep(
      onEvent('usage://updated', (r) => {
        setClaude(r);
        stopSpinning();
      }),
    );
    void keep(
      onEvent('usage://codex', (r) => {
        setCodexEvent(r);
        stopSpinning();
      }),
    );
    codexUsageNow().then(
      (r) => live && setCodexAtMount(r),
      () => {},
    );
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      if (spinTimer.current) clearTimeout(spinTimer.current);
    };
  }, []);

  const refresh = () => {
    setSpinning(true);
    if (spinTimer.current) clearTimeout(spinTimer.current);
    spinTimer.current = setTimeout(stopSpinning, SPIN_LIMIT_MS);
    refreshUsage().catch(stopSpinning);
  };

  const now = Date.now();
  const pending = spinning ? '更新中…' : '取得中…';
  const codex = codexEvent ?? codexAtMount;
  return (
    <span className="usage-readout">
      <IconButton
        className={`usage-refresh${spinning ? ' spinning' : ''}`}
        icon="refresh"
        size="sm"
        title="利用状況を今すぐ更新"
        disabled={spinning}
        onClick={refresh}
      />
      {hasCodex && <span className="usage-agent">Claude</span>}
      {claude ? (
        <span className={`usage-indicator usage-claude${claude.ok ? '' : ' error'}`} title={`${claude.raw}\n\n更新: ${ageText(claude.at, now)}`}>
          <Summary text={claude.summary} />
        </span>
      ) : (
        <span className="usage-indicator usage-claude pending" title="バックグラウンドで /usage を取得中…">
          {hasCodex ? pending : `利用状況: ${pending}`}
        </span>
      )}
      {hasCodex && (
        <>
          <span className="usage-agent">Codex</span>
          {codex ? (
            <span
              className={`usage-indicator usage-codex${codex.ok ? '' : ' error'}`}
              title={`${codex.raw}\n\n更新: ${ageText(codex.at, now)}\n(codex が API を呼んだ時点の値)`}
            >
              <Summary text={codex.summary} />
            </span>
          ) : (
            <span className="usage-indicator usage-codex error" title="codex の利用状況を取得中…">
              取得中…
            </span>
          )}
        </>
      )}
    </span>
  );
}
