// Feeds arbitrary screen text to the usage screen parser, read at a fixed moment. The
// summary must be at most 100 characters of valid UTF-8 when the screen was valid UTF-8,
// and the parser must never fail or loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_records/usage_screen.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [summary, raw] = korvane::parse_usage_screen(text, 1'780'000'000);
  if (korvane::is_valid_utf8(text)) {
    if (!korvane::is_valid_utf8(summary) || !korvane::is_valid_utf8(raw)) std::abort();
    size_t chars = 0;
    for (size_t i = 0; i < summary.size(); i += korvane::utf8_sequence_length(summary, i)) ++chars;
    if (chars > 100) std::abort();
  }
  return 0;
}
