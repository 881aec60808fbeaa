// The agents' tool host and the MCP servers registered with the agent programs.

import { invoke } from '../shell';
import { isDesktopShell, shellOr, unsupported } from '../fallbacks';

export const mcpCliPath = () => invoke('mcp_cli_path');

export const mcpConnectionStatus = shellOr(() => [] as unknown[], () => invoke('mcp_connection_status'));
export const mcpServerConnected = shellOr(() => false, (name: string) => invoke('mcp_server_connected', { name }));
export const mcpServerExists = shellOr(() => false, (name: string) => invoke('mcp_server_exists', { name }));

export async function mcpAddHttp(name: string, url: string, clientId?: string | null, callbackPort?: number | null) {
  if (!isDesktopShell) unsupported('mcpAddHttp');
  await invoke('mcp_add_http', { name, url, clientId: clientId ?? null, callbackPort: callbackPort ?? null });
}

export const mcpAlreadyConfigured = () => invoke('mcp_already_configured');

export async function mcpServerName(): Promise<string> {
  try {
    const name = await invoke('mcp_server_name');
    return name ? name : 'korvane';
  } catch {
    return 'korvane';
  }
}
