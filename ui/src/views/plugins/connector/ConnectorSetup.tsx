// The connection view of a service plugin, shown while its `state.json` asks for set-up:
// when the agent program has the service's MCP server connected it asks the agent to
// fetch; otherwise it registers the server, opens the agent's MCP menu in the plugin's
// terminal for the sign-in (the browser opens from there), waits for the connection and
// then asks the agent to fetch. A token form is the way for services without one.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { mcpAddHttp, mcpConnectionStatus } from '../../../bridge/commands/toolhost';
import type { SessionRecord } from '../../../lib/sessionList';
import { sessionStore } from '../../../stores/sessionStore';
import { Button } from '../../common/Button';
import type { McpServerSpec } from '../catalogue';
import { typePrompt } from '../typePrompt';
import { CONNECTOR_TIMING, fetchPrompt, firstStep, hostedConnectorName, isConnected, listedInList, promptedSessions, type ConnectorState } from './rules';
import './connector.css';

interface Props {
  session: SessionRecord;
  connector: string;
  what: string;
  fallback?: ReactNode;
  server?: McpServerSpec;
}

// True as soon as the session waits for input, false after the time runs out.
export function waitForPrompt(sessionId: string): Promise<boolean> {
  const ready = () => sessionStore.getState().sessions.some((s) => s.id === sessionId && s.status === 'awaiting-input');
  return new Promise((resolve) => {
    if (ready()) return resolve(true);
    const end = Date.now() + CONNECTOR_TIMING.promptWaitMs;
    const timer = setInterval(() => {
      if (ready()) {
        clearInterval(timer);
        resolve(true);
      } else if (Date.now() >= end) {
        clearInterval(timer);
        resolve(false);
      }
    }, CONNECTOR_TIMING.promptPollMs);
  });
}

const logTyping = (error: unknown) => console.warn('[plugin] typePrompt failed', error);

export function ConnectorSetup({ session, connector, what, fallback, server }: Props) {
  const [state, setState] = useState<ConnectorState>('checking');
  const [opening, setOpening] = useState(false);
  const [fetching, setFetching] = useState(false);
  const alive = useRef(true);
  const checking = useRef(false);
  const sessionId = session.id;
  const live = useStore(sessionStore, (s) => s.sessions.some((r) => r.id === sessionId));

  const fetchWith = async (message: string) => {
    setFetching(true);
    setState('fetching');
    await waitForPrompt(sessionId);
    await typePrompt(sessionId, fetchPrompt(message, what)).catch(logTyping);
  };

  const openMenu = async () => {
    setOpening(true);
    setState('need-auth');
    sessionStore.getState().setPluginUi(sessionId, { viewMode: 'term' });
    if (server) {
      await mcpAddHttp(server.name, server.url, server.clientId ?? null, server.callbackPort ?? null).catch((error) =>
        console.warn('mcp add failed:', error),
      );
    }
    await waitForPrompt(sessionId);
    await typePrompt(sessionId, '/mcp').catch(logTyping);
    if (alive.current) setOpening(false);
  };

  // The first showing decides once.
  useEffect(() => {
    alive.current = true;
    let cancelled = false;
    void (async () => {
      const connected = await isConnected(connector, server);
      if (cancelled) return;
      const promptedBefore = promptedSessions.has(sessionId);
      let listed = false;
      if (!connected && !promptedBefore) {
        promptedSessions.add(sessionId);
        listed = listedInList(await mcpConnectionStatus().catch(() => []), connector);
        if (cancelled) return;
      }
      const step = firstStep({ connected, promptedBefore, listed, hasServer: !!server, hasFallback: !!fallback });
      if (step === 'fetch') void fetchWith(`${connector} は接続済みです。`);
      else if (step === 'need-auth') setState('need-auth');
      else if (step === 'need-token') setState('need-token');
      else void openMenu();
    })();
    return () => {
      cancelled = true;
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId]);

  // While the sign-in is awaited: a check every 15 s and whenever the window gains the
  // focus, one at a time; the first success fetches.
  useEffect(() => {
    if (state !== 'need-auth' || !live) return;
    let stopped = false;
    const check = async () => {
      if (checking.current || stopped) return;
      checking.current = true;
      try {
        const ok = await isConnected(connector, server);
        if (ok && !stopped) {
          stopped = true;
          void fetchWith(`${connector} の認証が完了しました。`);
        }
      } finally {
        checking.current = false;
      }
    };
    const timer = setInterval(() => void check(), CONNECTOR_TIMING.recheckMs);
    const onFocus = () => void check();
    window.addEventListener('focus', onFocus);
    return () => {
      stopped = true;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, live]);

  const menuButton = (text: string) => (
    <Button size="sm" disabled={opening} onClick={() => void openMenu()}>
      {opening ? '開いています…' : text}
    </Button>
  );

  return (
    <div className="connector-setup" data-state={state}>
      {state === 'checking' && (
        <div className="plugin-waiting">
          <span className="plugin-spinner" aria-hidden />
          {connector} の接続状態を確認しています…
        </div>
      )}
      {state === 'fetching' && (
        <div className="plugin-waiting">
          <span className="plugin-spinner" aria-hidden />
          {connector} に接続済み — {what}を取得中…
        </div>
      )}
      {state === 'need-token' && (
        <>
          <p>
            <b>{connector}</b> に接続します。下のフォームに接続情報を入力してください。
          </p>
          {fallback}
          {server && <div className="connector-actions">{menuButton('公式コネクタ (/mcp) で接続')}</div>}
        </>
      )}
      {state === 'need-auth' && (
        <>
          <p>
            <b>{connector}</b> に接続します。ターミナルに<code>/mcp</code> の選択画面を自動で開きました。
          </p>
          <ol className="connector-steps">
            <li>
              一覧から <b>{server ? server.name : hostedConnectorName(connector)}</b> を選ぶ
              {server && (
                <>
                  （<code>Authenticate</code> を選択）
                </>
              )}
            </li>
            <li>ブラウザが開くのでログイン → 許可</li>
            <li>
              許可が済むとこの画面に自動で戻ります。下の<b>「認証できた」</b>を押すと {what} を取得します
            </li>
          </ol>
          <div className="connector-actions">
            <Button size="sm" variant="primary" disabled={fetching} onClick={() => void fetchWith(`${connector} の認証が完了しました。`)}>
              {fetching ? `${what}を取得中…` : `✓ 認証できた（${what}を取得）`}
            </Button>
            {menuButton('↻ /mcp をもう一度開く')}
          </div>
          {fallback && (
            <details className="connector-fallback">
              <summary>公式コネクタが無い場合: トークンで接続</summary>
              {fallback}
            </details>
          )}
        </>
      )}
    </div>
  );
}
