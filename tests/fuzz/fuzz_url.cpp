// Addresses come from agents and from pages: every input either parses to an address
// that parses again to itself, or fails with one of the parser's own texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "browser/webview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = korvane::parse_absolute_url(text);
  if (!parsed) {
    static const std::string_view known[] = {
        "relative URL without a base", "empty host",           "invalid port number",
        "invalid IPv4 address",        "invalid IPv6 address", "invalid domain character"};
    for (auto k : known)
      if (parsed.error() == k) return 0;
    std::abort();
  }
  auto again = korvane::parse_absolute_url(*parsed);
  if (!again || *again != *parsed) std::abort();
  return 0;
}
