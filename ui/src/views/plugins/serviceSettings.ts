// Addresses of the outside services that the built-in plugins connect to. They are
// settings of the build (VITE_KORVANE_* at build time); the defaults are the services'
// public endpoints. Slack's MCP server has no dynamic client registration, so it needs
// the client id of an app registration: without one the registration is left to the
// user's own `claude mcp add`.

const env = import.meta.env;

export const serviceSettings = {
  posthogHost: (env.VITE_KORVANE_POSTHOG_HOST as string | undefined) ?? 'https://us.posthog.com',
  clickupMcpUrl: (env.VITE_KORVANE_CLICKUP_MCP_URL as string | undefined) ?? 'https://mcp.clickup.com/mcp',
  slackMcpUrl: (env.VITE_KORVANE_SLACK_MCP_URL as string | undefined) ?? 'https://mcp.slack.com/mcp',
  slackClientId: (env.VITE_KORVANE_SLACK_CLIENT_ID as string | undefined) ?? '',
  slackCallbackPort: 3118,
  notionMcpUrl: (env.VITE_KORVANE_NOTION_MCP_URL as string | undefined) ?? 'https://mcp.notion.com/mcp',
  tailscaleIosUrl: 'https://apps.apple.com/app/tailscale/id1470499037',
  phoneAppUrl: (env.VITE_KORVANE_PHONE_APP_URL as string | undefined) ?? 'https://korvane.app/korvane-sp',
};
