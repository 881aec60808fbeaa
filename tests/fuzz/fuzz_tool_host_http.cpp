// One connection's bytes through the tool host's request handling: every input ends
// with a well-formed reply or none, never a crash, a hang or a stray status. The token
// is "t", so the fuzzer can reach the body decoder and the dispatch.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/state_handle.hpp"
#include "toolhost/mcp_host.hpp"

namespace {

const korvane::ToolHost& host() {
  static const korvane::ToolHost instance = [] {
    // No program is started from here.
    ::setenv("PATH", "/korvane-fuzz/none", 1);
    korvane::ToolHost h;
    // Built, not assigned from a literal: g++ 12 takes that assignment for an
    // overlapping copy (-Wrestrict).
    h.token = std::string("t");
    h.app = std::make_shared<korvane::StateHandle>(nullptr);
    h.options.dispatch.approval_timeout_secs = 0;
    h.options.dispatch.orchestrate.submit_pause = std::chrono::milliseconds(0);
    return h;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Within one socket buffer, so the whole input is written before it is read.
  if (size > 65536) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    ssize_t n = ::send(pair[0], input.data(), input.size(), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    input.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(pair[0], SHUT_WR);

  (void)korvane::handle_rpc_connection(pair[1], host());
  ::close(pair[1]);

  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(pair[0], buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(pair[0]);
  if (!reply.empty()) {
    static const std::string_view statuses[] = {"HTTP/1.1 200 ", "HTTP/1.1 400 ", "HTTP/1.1 401 ",
                                                "HTTP/1.1 403 ", "HTTP/1.1 405 ", "HTTP/1.1 413 "};
    bool known = false;
    for (auto status : statuses) known |= reply.rfind(status, 0) == 0;
    if (!known || reply.find("\r\n\r\n{") == std::string::npos) std::abort();
  }
  return 0;
}
