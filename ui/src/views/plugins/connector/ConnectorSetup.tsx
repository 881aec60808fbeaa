// The connection view of a service plugin, shown while its `state.json` asks for set-up:
// when the agent program has the service's MCP server connected it asks the agent to
// fetch; otherwise it registers the server, opens the agent's MCP menu in the plugin's
// terminal for the sign-in (the browser opens from there), waits for the connection and
// then asks the agent to fetch. A token form is the way for services without one.
//
// The pane shows the terminal in place of the page while the user signs in, so the wait
// for the connection belongs to the session, not to the view: it goes on while the view
// is away, and when the sign-in is seen it brings the page back and asks for the fetch.

import { useEffect, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { mcpAddHttp, mcpConnectionStatus } from '../../../bridge/commands/toolhost';
import { currentWindow } from '../../../bridge/shell';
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

// Per plugin session: where its connection stands and whether the menu is being opened.
interface Flow {
  state: ConnectorState;
  opening: boolean;
  fetching: boolean;
}
export const connectorFlows = createStore<Record<string, Flow>>(() => ({}));
const authWatches = new Map<string, () => void>();

function setFlow(sessionId: string, part: Partial<Flow>): void {
  connectorFlows.setState((all) => ({ ...all, [sessionId]: { ...(all[sessionId] ?? { state: 'checking', opening: false, fetching: false }), ...part } }));
}

function stopAuthWatch(sessionId: string): void {
  authWatches.get(sessionId)?.();
  authWatches.delete(sessionId);
}

interface Connection {
  sessionId: string;
  connector: string;
  what: string;
  server?: McpServerSpec;
}

async function fetchWith(conn: Connection, message: string): Promise<void> {
  stopAuthWatch(conn.sessionId);
  setFlow(conn.sessionId, { state: 'fetching', fetching: true });
  await waitForPrompt(conn.sessionId);
  await typePrompt(conn.sessionId, fetchPrompt(message, conn.what)).catch(logTyping);
}

// While the sign-in is awaited: a check every 15 s and whenever the window gains the
// focus, one at a time; the first success shows the page again and fetches. It ends
// with the session.
function watchAuth(conn: Connection): void {
  if (authWatches.has(conn.sessionId)) return;
  let checking = false;
  let stopped = false;
  const check = async () => {
    if (checking || stopped) return;
    checking = true;
    try {
      if ((await isConnected(conn.connector, conn.server)) && !stopped) {
        sessionStore.getState().setPluginUi(conn.sessionId, { viewMode: 'ui' });
        void fetchWith(conn, `${conn.connector} の認証が完了しました。`);
      }
    } finally {
      checking = false;
    }
  };
  const timer = setInterval(() => void check(), CONNECTOR_TIMING.recheckMs);
  // The desktop tells the window's own focus; the page's focus event is the fallback.
  const onFocus = () => void check();
  window.addEventListener('focus', onFocus);
  const offWindow = currentWindow.onFocusChanged((focused) => focused && void check());
  const offSessions = sessionStore.subscribe((s) => {
    if (!s.sessions.some((r) => r.id === conn.sessionId)) stopAuthWatch(conn.sessionId);
  });
  authWatches.set(conn.sessionId, () => {
    stopped = true;
    clearInterval(timer);
    window.removeEventListener('focus', onFocus);
    offWindow();
    offSessions();
  });
}

async function openMenu(conn: Connection): Promise<void> {
  setFlow(conn.sessionId, { state: 'need-auth', opening: true });
  watchAuth(conn);
  sessionStore.getState().setPluginUi(conn.sessionId, { viewMode: 'term' });
  if (conn.server) {
    const s = conn.server;
    await mcpAddHttp(s.name, s.url, s.clientId ?? null, s.callbackPort ?? null).catch((error) => console.warn('mcp add failed:', error));
  }
  await waitForPrompt(conn.sessionId);
  await typePrompt(conn.sessionId, '/mcp').catch(logTyping);
  setFlow(conn.sessionId, { opening: false });
}

// The first showing of the view for a session decides.
async function firstShowing(conn: Connection, hasFallback: boolean): Promise<void> {
  const connected = await isConnected(conn.connector, conn.server);
  const promptedBefore = promptedSessions.has(conn.sessionId);
  let listed = false;
  if (!connected && !promptedBefore) {
    promptedSessions.add(conn.sessionId);
    listed = listedInList(await mcpConnectionStatus().catch(() => []), conn.connector);
  }
  const step = firstStep({ connected, promptedBefore, listed, hasServer: !!conn.server, hasFallback });
  if (step === 'fetch') return fetchWith(conn, `${conn.connector} は接続済みです。`);
  if (step === 'need-token') return setFlow(conn.sessionId, { state: 'need-token' });
  if (step === 'need-auth') {
    setFlow(conn.sessionId, { state: 'need-auth' });
    watchAuth(conn);
    return;
  }
  return openMenu(conn);
}

// Tests start with no flows.
export function resetConnectorFlows(): void {
  for (const id of [...authWatches.keys()]) stopAuthWatch(id);
  connectorFlows.setState({}, true);
}

export function ConnectorSetup({ session, connector, what, fallback, server }: Props) {
  const sessionId = session.id;
  const flow = useStore(connectorFlows, (all) => all[sessionId]);
  const conn: Connection = { sessionId, connector, what, server };
  useEffect(() => {
    // A fetch asked for by the flow while the view was away is not asked for again.
    if (connectorFlows.getState()[sessionId]?.state !== 'fetching') {
      setFlow(sessionId, { state: 'checking' });
      void firstShowing(conn, !!fallback);
    }
    return () => {
      // The view goes once the agent has written its report; a view shown again later
      // (the service signed out) decides afresh.
      if (connectorFlows.getState()[sessionId]?.state === 'fetching') {
        connectorFlows.setState((all) => {
          const rest = { ...all };
          delete rest[sessionId];
          return rest;
        }, true);
      }
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId]);

  const state = flow?.state ?? 'checking';
  const opening = flow?.opening ?? false;
  const fetching = flow?.fetching ?? false;
  const menuButton = (text: string) => (
    <Button size="sm" disabled={opening} onClick={() => void openMenu(conn)}>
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
            <Button size="sm" variant="primary" disabled={fetching} onClick={() => void fetchWith(conn, `${connector} の認証が完了しました。`)}>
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
