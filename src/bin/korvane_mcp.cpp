// The MCP server that agents start: JSON-RPC lines on standard input and output,
// every tool call forwarded to the running korvane's tool host.

#include <signal.h>
#include <unistd.h>

#include "mcp/mcp_bridge.hpp"

int main() {
  // A closed standard output must come back as a failed write, not end us silently.
  ::signal(SIGPIPE, SIG_IGN);
  return korvane::serve_stdio(STDIN_FILENO, STDOUT_FILENO);
}
