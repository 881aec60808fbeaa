// How the connection view of a service plugin decides: whether the agent program has
// the service's MCP server connected, and what to do on the view's first showing.

import { mcpConnectionStatus, mcpServerConnected } from '../../../bridge/commands/toolhost';

export interface McpServerSpec {
  name: string;
  url: string;
  clientId?: string;
  callbackPort?: number;
}

export type ConnectorState = 'checking' | 'fetching' | 'need-token' | 'need-auth';

export interface McpStatusEntry {
  name: string;
  connected: boolean;
}

const asEntries = (list: unknown): McpStatusEntry[] =>
  Array.isArray(list)
    ? list
        .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null)
        .map((e) => ({ name: typeof e.name === 'string' ? e.name : '', connected: e.connected === true }))
    : [];

const mentions = (entry: McpStatusEntry, connector: string) => entry.name.toLowerCase().includes(connector.toLowerCase());

// The first listed server whose name contains the connector's, case aside.
export function connectedInList(list: unknown, connector: string): boolean {
  return asEntries(list).find((e) => mentions(e, connector))?.connected ?? false;
}

export const listedInList = (list: unknown, connector: string) => asEntries(list).some((e) => mentions(e, connector));

// The connected test: by the server's own name when the plugin registers one, else by
// the list. A failing check counts as not connected.
export async function isConnected(connector: string, server?: McpServerSpec): Promise<boolean> {
  try {
    if (server) return await mcpServerConnected(server.name);
    return connectedInList(await mcpConnectionStatus(), connector);
  } catch (error) {
    console.warn('mcp status check failed:', error);
    return false;
  }
}

export type FirstStep = 'fetch' | 'need-auth' | 'open-menu' | 'need-token';

// What the view does when it first shows, once the connected test has answered; the
// list is asked only for a session whose menu was not opened before.
export function firstStep(opts: { connected: boolean; promptedBefore: boolean; listed: boolean; hasServer: boolean; hasFallback: boolean }): FirstStep {
  if (opts.connected) return 'fetch';
  if (opts.promptedBefore) return 'need-auth';
  if (opts.listed || opts.hasServer) return 'open-menu';
  return opts.hasFallback ? 'need-token' : 'open-menu';
}

export const fetchPrompt = (message: string, what: string) => `${message} CLAUDE.md の手順に従って${what}を取得し、state.json を更新してください。`;

// The sessions whose MCP menu was opened once; they live as long as the page.
export const promptedSessions = new Set<string>();

// The name under which the agent program lists a hosted connector of its vendor's web
// application; a setting of the build.
const hostedPrefix = (import.meta.env.VITE_KORVANE_HOSTED_CONNECTOR_PREFIX as string | undefined) ?? 'claude.ai';
export const hostedConnectorName = (connector: string) => `${hostedPrefix} ${connector}`;

export const CONNECTOR_TIMING = { recheckMs: 15_000, promptWaitMs: 30_000, promptPollMs: 200 };
