import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openHost, closeHost } from '../../../../test/mount';

const calls: Array<{ cmd: string; args: any }> = [];
let connected = false;
let statusList: Array<{ name: string; connected: boolean }> = [];

vi.mock('../../../bridge/commands/toolhost', () => ({
  mcpServerConnected: vi.fn(async (name: string) => {
    calls.push({ cmd: 'mcp_server_connected', args: { name } });
    return connected;
  }),
  mcpConnectionStatus: vi.fn(async () => {
    calls.push({ cmd: 'mcp_connection_status', args: {} });
    return statusList;
  }),
  mcpAddHttp: vi.fn(async (name: string, url: string, clientId: string | null, callbackPort: number | null) => {
    calls.push({ cmd: 'mcp_add_http', args: { name, url, clientId, callbackPort } });
  }),
}));
vi.mock('../../../bridge/shell', () => ({ currentWindow: { onFocusChanged: () => () => {} } }));
vi.mock('../../../bridge/commands/sessions', () => ({
  sessionWrite: vi.fn(async (id: string, data: string) => {
    calls.push({ cmd: 'session_write', args: { id, data } });
  }),
}));

const { ConnectorSetup, resetConnectorFlows } = await import('./ConnectorSetup');
const { connectedInList, promptedSessions } = await import('./rules');
const { promptTiming } = await import('../typePrompt');
const { sessionStore } = await import('../../../stores/sessionStore');

const session = { id: 's1', cwd: '/h/korvane/plugins/slack', status: 'awaiting-input' } as any;
const server = { name: 'slack', url: 'https://mcp.example.test/mcp', clientId: 'cid', callbackPort: 3118 };
let host: HTMLDivElement;
let root: Root;

const typed = () =>
  calls
    .filter((c) => c.cmd === 'session_write')
    .map((c) => c.args.data)
    .join('');
const state = () => host.querySelector('.connector-setup')?.getAttribute('data-state');

async function show(props: Partial<Parameters<typeof ConnectorSetup>[0]> = {}) {
  await act(async () => root.render(<ConnectorSetup session={session} connector="Slack" what="メッセージ" {...props} />));
  await vi.waitFor(() => expect(state()).not.toBe('checking'));
}

beforeEach(() => {
  calls.length = 0;
  connected = false;
  statusList = [];
  promptedSessions.clear();
  resetConnectorFlows();
  Object.assign(promptTiming, { startDelayMs: 0, sliceGapMs: 0, returnDelayMs: 0 });
  sessionStore.setState({ sessions: [session], pluginUi: {} });
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

describe('connector set-up', () => {
  it('matches the list by the connector name, case aside and contained', () => {
    const list = [
      { name: 'github', connected: true },
      { name: 'claude.ai SLACK workspace', connected: true },
      { name: 'slack-2', connected: false },
    ];
    expect(connectedInList(list, 'Slack')).toBe(true);
    expect(connectedInList(list.slice(2), 'Slack')).toBe(false);
    expect(connectedInList([], 'Slack')).toBe(false);
  });

  it('asks the agent to fetch at once when the server is connected', async () => {
    connected = true;
    await show({ server });
    expect(state()).toBe('fetching');
    expect(host.textContent).toContain('Slack に接続済み — メッセージを取得中…');
    await vi.waitFor(() => expect(typed()).toBe('Slack は接続済みです。 CLAUDE.md の手順に従ってメッセージを取得し、state.json を更新してください。\r'));
    expect(calls.some((c) => c.cmd === 'mcp_add_http')).toBe(false);
  });

  it('registers the server and opens the menu in the terminal once per session', async () => {
    await show({ server });
    await vi.waitFor(() => expect(typed()).toBe('/mcp\r'));
    expect(calls.find((c) => c.cmd === 'mcp_add_http')?.args).toEqual({ name: 'slack', url: server.url, clientId: 'cid', callbackPort: 3118 });
    expect(sessionStore.getState().pluginUi.s1).toEqual({ viewMode: 'term' });
    expect(host.textContent).toContain('一覧から slack を選ぶ（Authenticate を選択）');
    // Shown again for the same session, still not connected: no second menu.
    act(() => root.unmount());
    root = createRoot(host);
    calls.length = 0;
    await show({ server });
    expect(state()).toBe('need-auth');
    await new Promise((r) => setTimeout(r, 20));
    expect(typed()).toBe('');
  });

  it('offers the token form for an unlisted service, and opens the menu without one', async () => {
    await show({ fallback: <form className="token-form" />, server });
    // A server to register opens the menu even with a form.
    expect(state()).toBe('need-auth');
    await vi.waitFor(() => expect(typed()).toBe('/mcp\r'));
    promptedSessions.clear();
    act(() => root.unmount());
    root = createRoot(host);
    await show({ fallback: <form className="token-form" /> });
    expect(state()).toBe('need-token');
    expect(host.querySelector('.token-form')).not.toBeNull();
    expect(host.textContent).not.toContain('公式コネクタ (/mcp) で接続');
    promptedSessions.clear();
    act(() => root.unmount());
    root = createRoot(host);
    calls.length = 0;
    await show();
    expect(state()).toBe('need-auth');
    expect(host.textContent).toContain('一覧から claude.ai Slack を選ぶ');
    await vi.waitFor(() => expect(typed()).toBe('/mcp\r'));
  });

  it('sees the sign-in while the terminal hides the page, then shows the page and fetches', async () => {
    await show({ server });
    await vi.waitFor(() => expect(typed()).toBe('/mcp\r'));
    // The pane shows the terminal: the view is gone, the wait for the sign-in is not.
    act(() => root.unmount());
    calls.length = 0;
    connected = true;
    window.dispatchEvent(new Event('focus'));
    await vi.waitFor(() => expect(typed()).toBe('Slack の認証が完了しました。 CLAUDE.md の手順に従ってメッセージを取得し、state.json を更新してください。\r'));
    expect(sessionStore.getState().pluginUi.s1).toEqual({ viewMode: 'ui' });
    // The page shown again carries on without asking a second time.
    root = createRoot(host);
    await act(async () => root.render(<ConnectorSetup session={session} connector="Slack" what="メッセージ" server={server} />));
    expect(state()).toBe('fetching');
    await new Promise((r) => setTimeout(r, 20));
    expect(calls.filter((c) => c.cmd === 'mcp_server_connected')).toHaveLength(1);
  });
});
