#pragma once

// An answer to a request for a local file, as the logic that decides it hands it to
// the web view that sends it: status, headers and a body in memory or read from an
// open file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.hpp"

namespace korvane {

struct FileResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  // The body: `body` itself, or `length` bytes of `file` from `offset` on.
  std::string body;
  Fd file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

}  // namespace korvane
