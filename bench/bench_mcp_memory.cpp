// Peak memory of korvane_mcp for one tools/call that carries a large text, beside the
// size of its request line. The reference, measured in the same run and interleaved
// with the others, is the program's peak for a call of a few bytes: what a large call
// adds above it, divided by the line's size, is the figure to keep near 2.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "support.hpp"
#include "toolhost/mcp_cli.hpp"

namespace korvane {
namespace {

// Takes one request per connection whole and answers a small reply.
uint16_t start_stand_in_host() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  std::thread([listener] {
    for (;;) {
      Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      std::string request;
      std::vector<char> buffer(1 << 20);
      size_t wanted = std::string::npos;
      while (request.size() < wanted) {
        ssize_t n = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        request.append(buffer.data(), static_cast<size_t>(n));
        size_t head_end = request.find("\r\n\r\n");
        size_t length_at = request.find("Content-Length: ");
        if (head_end != std::string::npos && length_at != std::string::npos)
          wanted = head_end + 4 + std::stoul(request.substr(length_at + 16));
      }
      (void)send_all(connection.get(), "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
    }
  }).detach();
  return ntohs(address.sin_port);
}

// The high-water mark of the process's resident memory in KiB.
long peak_resident_kib(pid_t pid) {
  std::string status = read_limited("/proc/" + std::to_string(pid) + "/status", 1 << 16).value_or("");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// Runs the bridge on one line; its peak resident memory in KiB once it has answered,
// read while it waits for the next line (the peak of its own image, not of this one).
long bridge_peak_kib(const std::string& bridge, const std::string& line) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(bridge.c_str(), bridge.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::thread writer([&] { (void)write_all(in[1], line); });
  char byte = 0;
  while (byte != '\n' && ::read(out[0], &byte, 1) == 1) {
  }
  writer.join();
  long peak = peak_resident_kib(pid);
  ::close(in[1]);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return peak;
}

std::string call_line(size_t text_size) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"type_text","arguments":{"text":")" +
         std::string(text_size, 'a') + "\"}}}\n";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace korvane

int main() {
  using namespace korvane;
  auto bridge = mcp_cli_path();
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().c_str());
    return 1;
  }
  char folder[] = "/tmp/korvane-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  std::string info = std::string(folder) + "/socket-info.json";
  uint16_t port = start_stand_in_host();
  Fd file(::open(info.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  (void)write_all(file.get(), "{\"port\":" + std::to_string(port) + ",\"token\":\"t\"}");
  file.reset();
  ::setenv("KORVANE_SOCKET_INFO", info.c_str(), 1);

  const std::vector<size_t> sizes = {16, 5'000'000, 20'000'000, 50'000'000};
  std::map<size_t, std::vector<double>> peaks_mib;
  const int rounds = bench::smoke() ? 1 : 5;
  for (int round = 0; round < rounds; ++round)
    for (size_t size : sizes) peaks_mib[size].push_back(bridge_peak_kib(*bridge, call_line(size)) / 1024.0);

  double reference = median(peaks_mib[sizes[0]]);
  std::printf("reference: a call of %zu bytes: peak %.1f MiB (median of %d)\n", call_line(sizes[0]).size(),
              reference, rounds);
  for (size_t i = 1; i < sizes.size(); ++i) {
    auto& peaks = peaks_mib[sizes[i]];
    double line_mib = call_line(sizes[i]).size() / 1048576.0;
    auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
    std::printf("line of %.1f MiB: peak %.1f MiB (range %.1f-%.1f), above the reference %.2fx the line\n",
                line_mib, median(peaks), *low, *high, (median(peaks) - reference) / line_mib);
  }
  ::unlink(info.c_str());
  ::rmdir(folder);
  return 0;
}
