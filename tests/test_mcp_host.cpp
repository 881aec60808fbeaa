#include "toolhost/mcp_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/handle.hpp"
#include "platform/fd.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;

Fd connect_to(uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct Received {
  std::string bytes;
  bool closed = false;  // the server ended the stream (or reset it) before the time ran out
};

Received read_until_closed(int fd, std::chrono::milliseconds limit = 5s) {
  Received received;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return received;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return received;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      received.closed = true;
      return received;
    }
    received.bytes.append(buffer, static_cast<size_t>(n));
  }
}

std::string reply(int status, std::string_view reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const std::string ping_request = R"({"method":"ping"})";
const std::string pong_reply = R"({"ok":true,"data":{"pong":true}})";

// A tool host of this process, writing its socket-info file into a folder of its own.
struct Host {
  testing::TempDir dir;
  std::string info_path = (dir.path() / "conf" / "korvane" / "socket-info.json").string();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AppHandle app = std::make_shared<App>(sink);
  uint16_t port = 0;
  std::string token;

  explicit Host(ToolHostLimits limits = {}) { start(limits); }
  Host(std::string path, ToolHostLimits limits) : info_path(std::move(path)) { start(limits); }

  void start(const ToolHostLimits& limits) {
    ::setenv("KORVANE_SOCKET_INFO", info_path.c_str(), 1);
    McpHostOptions options;
    options.limits = limits;
    auto started = start_mcp_host(app, options);
    if (!started) throw std::runtime_error("no tool host");
    port = *started;
    if (auto info = read_socket_info(info_path)) token = info->token;
  }

  std::string exchange(const std::string& request, bool end_sending = true) const {
    Fd fd = connect_to(port);
    send_all(fd.get(), request);
    if (end_sending) ::shutdown(fd.get(), SHUT_WR);
    return read_until_closed(fd.get()).bytes;
  }

  std::string ping() const {
    return exchange("POST / HTTP/1.1\r\nX-Korvane-Token: " + token + "\r\nContent-Length: 17\r\n\r\n" + ping_request);
  }
};

std::string file_mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  char text[8];
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

TEST(SocketInfoFile, HoldsTheExactBytesPrivatelyInNewPrivateFolders) {
  Host host;
  std::string expected = "{\n  \"port\": " + std::to_string(host.port) + ",\n  \"token\": \"" + host.token +
                         "\",\n  \"pid\": " + std::to_string(::getpid()) + "\n}";
  EXPECT_EQ(testing::read_file(host.info_path), expected);
  EXPECT_EQ(host.token.size(), 32u);
  EXPECT_EQ(file_mode(host.info_path), "0600");
  EXPECT_EQ(file_mode(host.dir.path() / "conf"), "0700");
  EXPECT_EQ(file_mode(host.dir.path() / "conf" / "korvane"), "0700");
  EXPECT_TRUE(host.sink->events().empty());
}

TEST(SocketInfoFile, ReadsMembersInAnyOrderAndRefusesWrongTypes) {
  SocketInfo info{4242, "tok", 77};
  EXPECT_EQ(parse_socket_info(socket_info_text(info)), info);
  EXPECT_EQ(parse_socket_info(R"({"pid":77,"extra":[1],"port":4242,"token":"tok"})"), info);
  EXPECT_EQ(parse_socket_info(R"({"port":4242,"token":"tok"})"), std::nullopt);
  EXPECT_EQ(parse_socket_info(R"({"port":70000,"token":"tok","pid":1})"), std::nullopt);
  EXPECT_EQ(parse_socket_info(R"({"port":1,"token":5,"pid":1})"), std::nullopt);
  EXPECT_EQ(parse_socket_info("not json"), std::nullopt);
  EXPECT_EQ(read_socket_info("/korvane/no/such/file"), std::nullopt);
}

TEST(ToolHostServer, AnswersRawRequestsWithTheExactReplies) {
  Host host;
  struct Case {
    std::string name;
    std::string request;  // {T} stands for the token
    std::string expected;
  };
  const std::string pong = reply(200, "OK", pong_reply);
  const std::string not_allowed = reply(405, "Method Not Allowed", R"({"ok":false,"error":"method not allowed"})");
  const std::string bad_token = reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})");
  const std::string empty_body =
      reply(400, "Bad Request", R"({"ok":false,"error":"parse: EOF while parsing a value at line 1 column 0"})");
  const std::string foreign = reply(403, "Forbidden", R"({"ok":false,"error":"host not allowed"})");
  const std::vector<Case> cases = {
      {"ping", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, pong},
      {"lower-case post, any path, 1.0", "post /x?y HTTP/1.0\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, pong},
      {"bare line feeds", "POST / HTTP/1.1\nX-Korvane-Token: {T}\nContent-Length: 17\n\n" + ping_request, pong},
      {"header names in any case, blanks around values",
       "POST / HTTP/1.1\r\nX-KORVANE-TOKEN:   {T}  \r\ncontent-LENGTH:\t17\r\n\r\n" + ping_request, pong},
      {"later token header wins",
       "POST / HTTP/1.1\r\nx-korvane-token: wrong\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, pong},
      {"later wrong token header wins",
       "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nX-Korvane-Token: wrong\r\nContent-Length: 17\r\n\r\n" + ping_request, bad_token},
      {"header without colon is skipped",
       "POST / HTTP/1.1\r\nno colon here\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, pong},
      {"content length +17", "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length: +17\r\n\r\n" + ping_request, pong},
      {"content length -5", "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length: -5\r\n\r\n" + ping_request, empty_body},
      {"content length letters", "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length: abc\r\n\r\n" + ping_request, empty_body},
      {"content length empty", "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length:\r\n\r\n" + ping_request, empty_body},
      {"content length overflowing", "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length: 99999999999999999999\r\n\r\n", empty_body},
      {"bytes after the body are not read",
       "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request + "garbage", pong},
      {"body that is no request",
       "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n{\"method\":\"pong\"}",
       reply(400, "Bad Request",
             R"({"ok":false,"error":"parse: unknown variant `pong`, expected one of `open_markdown`, `open_canvas`, `open_dev_preview`, `notify`, `approval_prompt`, `ping`, `sessions_list`, `session_read`, `session_send`, `session_spawn`, `session_wait`, `session_kill`, `screenshot`, `screen_ocr`, `screen_find_text`, `screen_find_learned`, `screen_learn`, `list_learned`, `click`, `double_click`, `move_mouse`, `drag`, `type_text`, `key_combo`, `scroll` at line 1 column 16"})")},
      {"GET", "GET / HTTP/1.1\r\nX-Korvane-Token: {T}\r\n\r\n", not_allowed},
      {"POST without its blank", "POST/ HTTP/1.1\r\n\r\n", not_allowed},
      {"nothing sent", "", not_allowed},
      {"missing token with a valid body", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n" + ping_request, bad_token},
      {"wrong token of the same length", "POST / HTTP/1.1\r\nX-Korvane-Token: {W}\r\nContent-Length: 17\r\n\r\n" + ping_request, bad_token},
      {"token with a prefix of the right one", "POST / HTTP/1.1\r\nX-Korvane-Token: {T}x\r\nContent-Length: 17\r\n\r\n" + ping_request, bad_token},
      {"body shorter than declared", "POST / HTTP/1.1\r\nX-Korvane-Token: {T}\r\nContent-Length: 50\r\n\r\n" + ping_request, ""},
      {"invalid UTF-8 in a header", "POST / HTTP/1.1\r\nX-A: \xff\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, ""},
      {"localhost with a port", "POST / HTTP/1.1\r\nHost: LocalHost:8080\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, pong},
      {"IPv6 loopback", "POST / HTTP/1.1\r\nHost: [::1]:9\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, pong},
      {"foreign host", "POST / HTTP/1.1\r\nHost: attacker.example\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, foreign},
      {"foreign name of loopback form", "POST / HTTP/1.1\r\nHost: localhost.attacker.example:80\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, foreign},
      {"empty host", "POST / HTTP/1.1\r\nHost:\r\nX-Korvane-Token: {T}\r\nContent-Length: 17\r\n\r\n" + ping_request, foreign},
  };
  std::string wrong(host.token.size(), 'A');
  for (const auto& c : cases) {
    std::string request = replace_all(replace_all(c.request, "{T}", host.token), "{W}", wrong);
    EXPECT_EQ(host.exchange(request), c.expected) << c.name;
  }
}

TEST(ToolHostServer, ChecksTheTokenBeforeReadingAHugeBody) {
  Host host;
  // The client neither sends the body nor ends its side: the answer comes anyway.
  Fd wrong = connect_to(host.port);
  send_all(wrong.get(), "POST / HTTP/1.1\r\nX-Korvane-Token: nope\r\nContent-Length: 10737418240\r\n\r\n");
  auto refused = read_until_closed(wrong.get());
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})"));

  Fd right = connect_to(host.port);
  send_all(right.get(), "POST / HTTP/1.1\r\nX-Korvane-Token: " + host.token + "\r\nContent-Length: 10737418240\r\n\r\n");
  auto too_large = read_until_closed(right.get());
  EXPECT_EQ(too_large.bytes, reply(413, "Payload Too Large", R"({"ok":false,"error":"body too large"})"));
}

// Keeps sending until the server ends the connection; answers whether it did.
bool server_cuts_off(uint16_t port, const std::string& start, const std::string& unit, size_t total) {
  Fd fd = connect_to(port);
  send_all(fd.get(), start);
  size_t sent = 0;
  while (sent < total) {
    if (!send_all(fd.get(), unit)) return true;
    sent += unit.size();
  }
  return read_until_closed(fd.get()).closed;
}

TEST(ToolHostServer, OversizeHeadsAreCutOffAndTheHostStaysUp) {
  Host host;
  EXPECT_TRUE(server_cuts_off(host.port, "POST /", std::string(1 << 20, 'a'), 100u << 20));
  EXPECT_TRUE(server_cuts_off(host.port, "POST / HTTP/1.1\r\n", "X-Filler: 1\r\n", 100'000 * 13));
  EXPECT_EQ(host.ping(), reply(200, "OK", pong_reply));

  // A refused head still gets its answer when the client waits for it.
  std::string many_headers = "POST / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many_headers += "X-Filler: 1\r\n";
  EXPECT_EQ(host.exchange(many_headers, false),
            reply(400, "Bad Request", R"({"ok":false,"error":"request head too large"})"));
}

TEST(ToolHostServer, DropsAHeadThatDoesNotArriveInTime) {
  Host host(ToolHostLimits{.head_time = 300ms});
  Fd slow = connect_to(host.port);
  send_all(slow.get(), "POST / HTTP/1.1\r\nX-Korvane-Token: ");
  auto started = std::chrono::steady_clock::now();
  auto received = read_until_closed(slow.get());
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(received.bytes, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

TEST(ToolHostServer, ManyIdleConnectionsStayBoundedAndAreDropped) {
  Host host(ToolHostLimits{.head_time = 2s});
  size_t before = resident_kib();
  std::vector<Fd> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(connect_to(host.port));
  ASSERT_EQ(host.ping(), reply(200, "OK", pong_reply));
  size_t during = resident_kib();
  EXPECT_LT(during - std::min(during, before), 64u * 1024) << "KiB resident with 500 idle connections";
  for (auto& fd : idle) EXPECT_TRUE(read_until_closed(fd.get(), 10s).closed);
}

TEST(ToolHostServer, RefusesConnectionsBeyondTheCapOfUnfinishedHeads) {
  Host host(ToolHostLimits{.head_time = 5s, .max_pending_heads = 4});
  std::vector<Fd> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(host.port));
  ASSERT_TRUE(testing::wait_until([&] {
    Fd extra = connect_to(host.port);
    return read_until_closed(extra.get(), 200ms).closed;
  }));
  idle.clear();
  ASSERT_TRUE(testing::wait_until([&] { return host.ping() == reply(200, "OK", pong_reply); }));
}

// A process of ours that stays alive until killed, optionally as another user.
struct Sleeper {
  pid_t pid;
  explicit Sleeper(std::optional<uid_t> as_user = std::nullopt) {
    pid = ::fork();
    if (pid == 0) {
      if (as_user && ::setuid(*as_user) != 0) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
  }
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

uint32_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return static_cast<uint32_t>(pid);
}

TEST(SocketInfoConflict, LeavesTheFileOfAnotherLiveInstanceAndSaysSo) {
  Host other;
  Sleeper owner;
  testing::TempDir dir;
  std::string path = (dir.path() / "socket-info.json").string();
  std::string theirs = socket_info_text({other.port, other.token, static_cast<uint32_t>(owner.pid)});
  testing::write_file(path, theirs);

  Host mine(path, {});
  EXPECT_EQ(testing::read_file(path), theirs);
  std::string message = path + " は生きている別の korvane (port " + std::to_string(other.port) +
                        ") のものです。\n上書きすると相手のセッションの MCP が全部死ぬので書きません。\n"
                        "DEV を起動したのなら channel が prod になっていないか確認してください "
                        "(docs/DEV_PROD_ISOLATION.md)。";
  EXPECT_EQ(mine.sink->payloads("mcp://socket-info-conflict"),
            std::vector<std::string>{nlohmann::json(message).dump()});
  // It serves on its own port all the same.
  mine.token = other.token;
  EXPECT_EQ(mine.ping(), reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})"));
}

TEST(SocketInfoConflict, OverwritesFilesThatNoLiveInstanceOfThisUserOwns) {
  Host other;
  Sleeper alive;
  std::optional<Sleeper> foreign;
  if (::getuid() == 0) foreign.emplace(65534);
  struct Case {
    std::string name;
    std::string content;
  };
  auto file = [&](const std::string& token, uint32_t pid) { return socket_info_text({other.port, token, pid}); };
  std::vector<Case> cases = {
      {"stale token: the instance answers 401", file("stale", static_cast<uint32_t>(alive.pid))},
      {"recorded process is gone", file(other.token, dead_pid())},
      {"this very process", file(other.token, static_cast<uint32_t>(::getpid()))},
      {"not JSON", "{\"port\": "},
      {"no pid", R"({"port":1,"token":"x"})"},
  };
  if (foreign) cases.push_back({"process of another user", file(other.token, static_cast<uint32_t>(foreign->pid))});
  for (const auto& c : cases) {
    testing::TempDir dir;
    std::string path = (dir.path() / "socket-info.json").string();
    testing::write_file(path, c.content);
    ::chmod(path.c_str(), 0644);
    Host mine(path, {});
    EXPECT_EQ(read_socket_info(path)->port, mine.port) << c.name;
    EXPECT_EQ(file_mode(path), "0600") << c.name;
    EXPECT_TRUE(mine.sink->payloads("mcp://socket-info-conflict").empty()) << c.name;
  }
}

TEST(SocketInfoConflict, AFailedWriteIsAnnouncedToo) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "file", "x");
  Host mine((dir.path() / "file" / "socket-info.json").string(), {});
  auto payloads = mine.sink->payloads("mcp://socket-info-conflict");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], nlohmann::json("Not a directory").dump());
}

// A listener that answers every connection with fixed bytes and closes.
struct FixedReplyServer {
  Fd listener;
  uint16_t port = 0;
  std::thread thread;

  explicit FixedReplyServer(std::string answer) {
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.get(), 4);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread = std::thread([this, answer] {
      Fd client(::accept(listener.get(), nullptr, nullptr));
      // The whole request is read first: closing with a part of it unread would reset
      // the connection under the reply.
      std::string request;
      char buffer[1024];
      for (;;) {
        size_t head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          size_t length_at = request.find("Content-Length: ");
          size_t length = length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
          if (request.size() >= head_end + 4 + length) break;
        }
        ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      (void)send_all(client.get(), answer);
    });
  }
  ~FixedReplyServer() { thread.join(); }
};

TEST(Probe, AliveOnlyForAnAnswerBeginningWithStatus200) {
  {
    FixedReplyServer server("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(probe_tool_host(server.port, "t"));
  }
  {
    FixedReplyServer server("HTTP/1.1 20");
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  {
    FixedReplyServer server("HTTP/1.1 401 Unauthorized\r\n\r\n");
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  {
    FixedReplyServer server("HTTP/1.1 200 \xff\r\n");
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  uint16_t closed_port;
  {
    FixedReplyServer server("");
    closed_port = server.port;
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  EXPECT_FALSE(probe_tool_host(closed_port, "t"));
}

}  // namespace
}  // namespace korvane
