#pragma once

// Debian's chromium, headless, with its DevTools endpoint on a loopback port that it picks
// and writes into its profile. Shared by the DevTools tests and the Chrome benchmark.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

class HeadlessChromium {
 public:
  // `profile` is the caller's folder, left for the caller to remove.
  HeadlessChromium(const std::filesystem::path& profile, const std::string& page,
                   const std::vector<std::string>& extra_args = {})
      : profile_(profile) {
    std::vector<std::string> args = {"chromium",
                                     "--headless=new",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-address=127.0.0.1",
                                     "--remote-debugging-port=0",
                                     "--user-data-dir=" + profile.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(page);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // its helpers stay in its group, ended with it
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execv("/usr/bin/chromium", argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;
  ~HeadlessChromium() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Opens one more page through the endpoint (headless chromium takes one from its
  // command line); `url` must need no escaping in a request line.
  bool open_page(uint16_t port, const std::string& url) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    std::string request = "PUT /json/new?" + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    sent = sent && ::write(fd, request.data(), request.size()) == ssize_t(request.size());
    char answer[64] = {};
    bool ok = sent && ::read(fd, answer, sizeof answer - 1) > 0 && std::string(answer).find(" 200 ") != std::string::npos;
    ::close(fd);
    return ok;
  }

  // The port that chromium writes into its profile once the endpoint listens.
  std::optional<uint16_t> port(std::chrono::seconds limit = std::chrono::seconds(30)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      std::ifstream in(profile_ / "DevToolsActivePort");
      unsigned value = 0;
      if (in >> value && value > 0 && value < 65536) return static_cast<uint16_t>(value);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

 private:
  std::filesystem::path profile_;
  pid_t pid_ = -1;
};

}  // namespace korvane::testing
