#include "browser/cdp.hpp"
#include "browser/register.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_support.hpp"
#include "app/commands.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using testing::call_json;

// A loopback HTTP server that answers every request with one fixed response, or never
// answers when the response is empty.
class StandInServer {
 public:
  explicit StandInServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  std::string first_request() {
    std::lock_guard lock(mutex_);
    return first_request_;
  }

 private:
  void serve() {
    std::vector<int> held;
    while (!stopping_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) break;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        if (first_request_.empty()) first_request_ = request;
      }
      if (response_.empty()) {
        held.push_back(client);  // silent: keep the connection open, answer nothing
        continue;
      }
      (void)::write(client, response_.data(), response_.size());
      ::close(client);
    }
    for (int fd : held) ::close(fd);
  }

  std::string response_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::string first_request_;
  std::thread thread_;
};

std::string http_response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A loopback port with nothing listening on it.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct Cdp {
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  AppHandle app = std::make_shared<App>(std::make_shared<testing::RecordingSink>(), runtime);
  std::unique_ptr<CommandDispatch> dispatch;

  explicit Cdp(uint16_t port, std::chrono::milliseconds timeout = cdp_fetch_timeout) {
    CommandTable table;
    register_browser_commands(table, port, timeout);
    dispatch = std::make_unique<CommandDispatch>(std::move(table));
  }
  std::string call(const std::string& name) {
    auto answer = call_json(*dispatch, app, name);
    return (answer.ok ? "ok " : "error ") + answer.text;
  }
};

TEST(Cdp, StandInTargetsBecomeTabSummariesInOrder) {
  StandInServer server(http_response(
      "200 OK",
      R"([{"description":"","id":"P1","title":"Start \"page\"","type":"page","url":"about:blank",)"
      R"("webSocketDebuggerUrl":"ws://127.0.0.1/devtools/page/P1"},)"
      R"({"id":"W2","title":"worker","type":"service_worker","url":"https://x.test/sw.js"}])"));
  Cdp cdp(server.port());
  EXPECT_EQ(cdp.call("cdp_list_tabs"),
            R"(ok [{"id":"P1","title":"Start \"page\"","url":"about:blank"},)"
            R"({"id":"W2","title":"worker","url":"https://x.test/sw.js"}])");
  EXPECT_EQ(cdp.call("cdp_available"), "ok true");
  EXPECT_EQ(server.first_request().rfind("GET /json/list HTTP/1.1\r\n", 0), 0u) << server.first_request();
}

TEST(Cdp, EmptyListIsAvailable) {
  StandInServer server(http_response("200 OK", "[]"));
  Cdp cdp(server.port());
  EXPECT_EQ(cdp.call("cdp_available"), "ok true");
  EXPECT_EQ(cdp.call("cdp_list_tabs"), "ok []");
}

TEST(Cdp, FetchErrorsRejectTheListAndMakeAvailableFalse) {
  struct Case {
    std::string response;
    std::string rejection;
  };
  const Case cases[] = {
      {http_response("404 Not Found", "[]"), "cdp /json status: 404 Not Found"},
      {http_response("200 OK", "{}"), "cdp parse: invalid type: map, expected a sequence"},
      {http_response("200 OK", R"([{"id":"1","title":"t"}])"), "cdp parse: missing field `url`"},
      {http_response("200 OK", "[1,"), "cdp parse: EOF while parsing a value at line 1 column 3"},
      {"garbage\r\n\r\n", "cdp http: bad version"},
  };
  for (const auto& c : cases) {
    StandInServer server(c.response);
    Cdp cdp(server.port());
    EXPECT_EQ(cdp.call("cdp_list_tabs"), "error " + c.rejection);
    EXPECT_EQ(cdp.call("cdp_available"), "ok false");
  }
  Cdp nothing_listening(closed_port());
  EXPECT_EQ(nothing_listening.call("cdp_list_tabs"), "error cdp http: Connection refused");
  EXPECT_EQ(nothing_listening.call("cdp_available"), "ok false");
}

TEST(Cdp, SilentEndpointTimesOutAfterThreeSeconds) {
  StandInServer server("");
  Cdp cdp(server.port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cdp.call("cdp_list_tabs"), "error cdp timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  Cdp quick(server.port(), std::chrono::milliseconds(100));
  EXPECT_EQ(quick.call("cdp_available"), "ok false");
}

// Debian's chromium, headless, with its DevTools endpoint on a loopback port it picks.
class Chromium {
 public:
  Chromium() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // its helpers stay in our group, ended with it
      std::string data_dir = "--user-data-dir=" + profile_.path().string();
      const char* argv[] = {"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                            "--disable-quic", "--no-first-run", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync",
                            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                            data_dir.c_str(), "about:blank", nullptr};
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execv("/usr/bin/chromium", const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~Chromium() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The port that chromium writes into its profile once the endpoint listens.
  std::optional<uint16_t> port() {
    auto file = profile_.path() / "DevToolsActivePort";
    std::optional<uint16_t> found;
    testing::wait_until(
        [&] {
          std::ifstream in(file);
          unsigned value = 0;
          if (in >> value && value > 0 && value < 65536) found = static_cast<uint16_t>(value);
          return found.has_value();
        },
        std::chrono::seconds(30));
    return found;
  }

 private:
  testing::TempDir profile_;
  pid_t pid_ = -1;
};

TEST(Cdp, RealHeadlessChromiumListsItsPage) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium")) << "scripts/setup installs chromium";
  Chromium chromium;
  auto port = chromium.port();
  ASSERT_TRUE(port) << "chromium did not open its DevTools endpoint";
  Cdp cdp(*port);
  EXPECT_EQ(cdp.call("cdp_available"), "ok true");
  std::string list;
  ASSERT_TRUE(testing::wait_until([&] {
    list = cdp.call("cdp_list_tabs");
    return list.find(R"("url":"about:blank")") != std::string::npos;
  })) << list;
  EXPECT_EQ(list.rfind(R"(ok [{"id":")", 0), 0u) << list;
  EXPECT_NE(list.find(R"(","title":")"), std::string::npos) << list;
  EXPECT_EQ(list.find("webSocketDebuggerUrl"), std::string::npos) << list;
}

}  // namespace
}  // namespace korvane
