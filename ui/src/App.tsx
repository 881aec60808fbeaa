import { useEffect } from 'react';
import { useStore } from 'zustand';
import { getVersion } from './bridge/shell';
import { isDesktopShell } from './bridge/fallbacks';
import { startAnalytics } from './stores/analytics';
import { installAppearance } from './stores/appearance';
import { sessionStore } from './stores/sessionStore';
import { settingsStore } from './stores/settingsStore';
import { FeedbackButton } from './views/feedback/FeedbackButton';
import { Launcher } from './views/launcher/Launcher';
import { syncClaudeInstructions } from './views/launcher/instructions';
import { connectSessions } from './views/sessions/connect';
import { SessionList } from './views/sessions/SessionList';
import { installTerminals } from './views/terminal/terminalRegistry';
import { TerminalHost } from './views/terminal/TerminalHost';

export function App() {
  const mainId = useStore(sessionStore, (s) => s.mainId);
  useEffect(() => {
    const cleanups = [installAppearance(), installTerminals()];
    let disconnect: (() => void) | null = null;
    let gone = false;
    if (isDesktopShell) {
      connectSessions().then(
        (off) => (gone ? off() : (disconnect = off)),
        (error) => console.warn('[sessions] connect failed', error),
      );
      void syncClaudeInstructions();
      getVersion()
        .catch(() => 'unknown')
        .then((version) => startAnalytics(settingsStore.getState().telemetry, version));
    }
    return () => {
      gone = true;
      disconnect?.();
      cleanups.forEach((c) => c());
    };
  }, []);
  return (
    <div className="app">
      <header className="app-header">
        <h1 id="product-name">Korvane - コルバネ</h1>
        <Launcher />
        <FeedbackButton />
      </header>
      <div className="app-body">
        <SessionList />
        <main className="main-area">
          {mainId ? (
            <TerminalHost sessionId={mainId} isMain />
          ) : (
            <p className="empty-main">セッションはまだありません。上の「起動」から始めてください。</p>
          )}
        </main>
      </div>
    </div>
  );
}
