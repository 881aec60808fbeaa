#pragma once

// What the phone bridge keeps between starts: the mobile-info file (ports and token, so
// a phone paired once stays paired) and the LAN-access setting that decides the bind
// host at the next start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvane {

// KORVANE_MOBILE_INFO when set and not empty, else <home>/.config/korvane/mobile-info.json.
std::filesystem::path mobile_info_path();

struct MobileInfo {
  uint16_t port = 0;
  uint16_t http_port = 0;
  std::string token;
  uint32_t pid = 0;
};

// The indented file form, members in record order, no line feed at the end.
std::string mobile_info_text(const MobileInfo& info);

// The values a start takes over: all three valid (token of at least 16 bytes, both
// ports integers 0..65535) or nothing.
std::optional<MobileInfo> parse_saved_mobile_info(std::string_view text);

// Writes the file 0600 through a temporary sibling; a link at the file's name is
// replaced, never written through. Our settings folder is made 0700; any other folder
// must be private already, else the write is refused and the folder left as it is.
Status write_mobile_info_file(const std::filesystem::path& path, const MobileInfo& info);

// The allowLan member of mobile-lan.json; false when missing, unreadable or not a boolean.
bool mobile_lan_allowed();

// "0.0.0.0:0" or "127.0.0.1:0": KORVANE_WS_BIND when it holds a known word, else the
// LAN-access setting.
std::string ws_bind_address();

// Set once by the bridge when its listeners are settled: whether it listens on all
// interfaces. Nothing before that.
std::optional<bool> ws_bind_all();
void set_ws_bind_all(bool all);

}  // namespace korvane
