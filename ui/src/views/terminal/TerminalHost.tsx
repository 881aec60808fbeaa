import { useEffect, useRef } from 'react';
import { mountTerminal, refitTerminal } from './terminalRegistry';

// Shows a session's one terminal widget; the widget outlives this view.
export function TerminalHost({ sessionId, isMain }: { sessionId: string; isMain: boolean }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => mountTerminal(sessionId, host.current!, isMain), [sessionId, isMain]);
  useEffect(() => {
    if (!isMain) return;
    const onResize = () => refitTerminal(sessionId);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [sessionId, isMain]);
  return <div ref={host} className={isMain ? 'term-host term-host-main' : 'term-host term-host-thumb'} />;
}
