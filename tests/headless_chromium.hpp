#pragma once

// Debian's chromium, headless, with its DevTools endpoint on a loopback port that it picks
// and writes into its profile. Shared by the DevTools tests and the Chrome benchmark.

#include <fcntl.h>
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
