// Every request line gets a reply of the fixed shape or none, and never a crash. Tool
// calls find no socket-info file, so nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/mcp_bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = (::setenv("KORVANE_SOCKET_INFO", "/nonexistent/korvane/socket-info.json", 1), true);
  (void)prepared;
  auto reply = korvane::mcp_reply_for_line(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  if (!reply->starts_with("{\"jsonrpc\":\"2.0\",\"id\":")) std::abort();
  auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_discarded() || parsed.contains("result") == parsed.contains("error")) std::abort();
  return 0;
}
