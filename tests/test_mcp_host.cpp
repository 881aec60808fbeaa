/*
 * Tests the tool host's HTTP server and the socket-info file that tells clients its port and
 * token. Host starts a server inside the test process and reads the token back from the file; the
 * helpers then send raw bytes over loopback and read until the server closes, so replies can be
 * compared byte for byte. The tests go from the file's content and protection through request
 * parsing and the limits on size, time and connections to conflicts over the file and the probe
 * for a live host. Since server and clients share one process, measured memory and open
 * descriptors include both sides.
 */
#include "toolhost/mcp_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "session/state_handle.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;

// Throws when the connection fails, which ends the running test at once instead of letting later
// checks work on a dead socket.
Fd connect_to(uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connect_socket(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address)) {
    throw std::runtime_error("connect failed");
  }
  return fd;
}

// Repeats until all bytes are handed over, since send may take only a part. False means that the
// connection is gone; without MSG_NOSIGNAL the same event would raise SIGPIPE and end the test
// program.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct Received {
  std::string bytes;
  bool closed = false;  // the server ended the stream (or reset it) before the time ran out
};

// The limit covers the whole read, not each piece: the time left is worked out again every round,
// so a server that trickles bytes cannot stretch it. On timeout the bytes so far are returned with
// `closed` still false.
Received read_until_closed(int fd, std::chrono::milliseconds limit = 5s) {
  Received received;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return received;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return received;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream and a reset both count as closed; send_then_read is the helper that tells them
    // apart.
    if (n <= 0) {
      received.closed = true;
      return received;
    }
    received.bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Builds the full expected reply. The length is counted from the body, so the pong body gives
// "Content-Length: 32".
std::string reply(int status, std::string_view reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. `from` must not be empty.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Exactly 17 bytes long, which the requests below state as their Content-Length; a change here
// must be carried over to them.
const std::string ping_request = R"({"method":"ping"})";
const std::string pong_reply = R"({"ok":true,"data":{"pong":true}})";

// A tool host of this process, writing its socket-info file into a folder of its own.
struct Host {
  // Declared before info_path, whose default value is built from it; members are initialised in
  // this order.
  testing::TempDir dir;
  std::string info_path = (dir.path() / "conf" / "korvane" / "socket-info.json").string();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  StateHandlePtr app = std::make_shared<StateHandle>(sink);
  uint16_t port = 0;
  std::string token;

  explicit Host(ToolHostLimits limits = {}) { start(limits); }
  // The given path takes the place of the default one, which lets a test prepare the file before
  // the host sees it.
  Host(std::string path, ToolHostLimits limits) : info_path(std::move(path)) { start(limits); }

  // The path reaches the host through the environment, so it is set before the start. Each new
  // Host changes the variable for the whole process; an earlier one keeps its own port and token
  // in its members.
  void start(const ToolHostLimits& limits) {
    ::setenv("KORVANE_SOCKET_INFO", info_path.c_str(), 1);
    McpHostOptions options;
    options.limits = limits;
    auto started = start_mcp_host(app, options);
    if (!started) throw std::runtime_error("no tool host");
    port = *started;
    // This reads whatever file is there. If the host left another instance's file alone, the token
    // is that instance's; if there is no readable file, it stays empty.
    if (auto info = read_socket_info(info_path)) token = info->token;
  }

  // With end_sending false the client's side stays open, so an answer must come without the server
  // seeing the end of the request.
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

// Gives the permission bits as four octal digits, such as "0600". stat follows links, so a caller
// that must rule out a link checks with lstat first.
std::string file_mode(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  char text[8];
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

TEST(SocketInfoFile, HoldsTheExactBytesPrivatelyInNewPrivateFolders) {
  Host host;
  // The comparison is exact: two blanks of indentation, this order of members and no line feed at
  // the end.
  std::string expected = "{\n  \"port\": " + std::to_string(host.port) + ",\n  \"token\": \"" + host.token +
                         "\",\n  \"pid\": " + std::to_string(::getpid()) + "\n}";
  EXPECT_EQ(testing::read_file(host.info_path), expected);
  EXPECT_EQ(host.token.size(), 32u);
  EXPECT_EQ(file_mode(host.info_path), "0600");
  // The parent folder had to be created as well, and it must be as private as the one that holds
  // the file.
  EXPECT_EQ(file_mode(host.dir.path() / "conf"), "0700");
  EXPECT_EQ(file_mode(host.dir.path() / "conf" / "korvane"), "0700");
  EXPECT_TRUE(host.sink->events().empty());
}

TEST(SocketInfoFile, ReadsMembersInAnyOrderAndRefusesWrongTypes) {
  SocketInfo info{4242, "tok", 77};
  // Writing and parsing must give back the same values; the next line shows that order and unknown
  // members do not matter.
  EXPECT_EQ(parse_socket_info(socket_info_text(info)), info);
  EXPECT_EQ(parse_socket_info(R"({"pid":77,"extra":[1],"port":4242,"token":"tok"})"), info);
  // A missing pid makes the whole file invalid. So does port 70000, which is beyond the 16-bit
  // maximum of 65535, and a token that is a number.
  EXPECT_EQ(parse_socket_info(R"({"port":4242,"token":"tok"})"), std::nullopt);
  EXPECT_EQ(parse_socket_info(R"({"port":70000,"token":"tok","pid":1})"), std::nullopt);
  EXPECT_EQ(parse_socket_info(R"({"port":1,"token":5,"pid":1})"), std::nullopt);
  EXPECT_EQ(parse_socket_info("not json"), std::nullopt);
  EXPECT_EQ(read_socket_info("/korvane/no/such/file"), std::nullopt);
}

// A socket-info file to be written at <dir>/conf/korvane/socket-info.json after
// `plant` has prepared that folder; <dir>/elsewhere holds a file that must survive.
struct PlantedCase {
  std::string name;
  // Runs before the host starts. The folder itself does not exist yet, only its parent, so a case
  // can put a link in its place.
  std::function<void(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)> plant;
  std::string refusal;  // part of the announced failure; empty when the file is to be written
};

// Sets the scene, starts a host on it and checks either the announced refusal or the written file.
// In both outcomes the file in the other folder must be untouched.
void check_planted(const PlantedCase& c) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(c.name);
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // reachable by the other user of some cases
  fs::path folder = dir.path() / "conf" / "korvane";
  fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(dir.path() / "conf");
  fs::create_directories(elsewhere);
  testing::write_file(elsewhere / "victim", "precious");
  c.plant(folder, elsewhere);

  // The host starts even when it refuses to write its file; the refusal is seen only as an event
  // in the sink.
  Host host((folder / "socket-info.json").string(), {});
  EXPECT_EQ(testing::read_file(elsewhere / "victim"), "precious");
  EXPECT_FALSE(fs::exists(elsewhere / "socket-info.json"));
  auto announced = host.sink->payloads("mcp://socket-info-conflict");
  if (!c.refusal.empty()) {
    // A failed ASSERT leaves just this function, so the remaining cases still run.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_NE(announced[0].find(c.refusal), std::string::npos) << announced[0];
    return;
  }
  EXPECT_TRUE(announced.empty());
  fs::path file = folder / "socket-info.json";
  struct stat st {};
  // lstat looks at the entry itself; with stat, a link to a regular file would pass the next
  // check.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(file_mode(file), "0600");
  EXPECT_EQ(file_mode(folder), "0700");
  EXPECT_EQ(read_socket_info(file.string())->port, host.port);
  EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "socket-info.json") << "no temporary file left";
}

TEST(SocketInfoFile, ItsFolderIsMadePrivateAndNoLinkIsFollowed) {
  namespace fs = std::filesystem;
  using fs::path;
  // A link in place of the folder is refused, whereas a link or FIFO in place of the file is
  // replaced by a regular file. A folder of ours that is too open is narrowed to 0700 and used.
  const std::vector<PlantedCase> cases = {
      {"loose folder of ours", [](const path& folder, const path&) {
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0777);
       }, ""},
      {"folder is a link", [](const path& folder, const path& elsewhere) {
         fs::create_directory_symlink(elsewhere, folder);
       }, "a symbolic link"},
      {"file is a link to another file", [](const path& folder, const path& elsewhere) {
         fs::create_directories(folder);
         fs::create_symlink(elsewhere / "victim", folder / "socket-info.json");
       }, ""},
      {"FIFO at the file", [](const path& folder, const path&) {
         // A plain open of a FIFO waits for the other end, so this case would hang if the host
         // opened what it finds here in that way.
         fs::create_directories(folder);
         ::mkfifo((folder / "socket-info.json").c_str(), 0600);
       }, ""},
      {"link to /dev/zero at the file", [](const path& folder, const path&) {
         fs::create_directories(folder);
         // /dev/zero has no end: a host that read the old file whole through this link would not
         // finish.
         fs::create_symlink("/dev/zero", folder / "socket-info.json");
       }, ""},
  };
  for (const auto& c : cases) check_planted(c);
}

TEST(SocketInfoFile, WhatAnotherUserOwnsOrPlantsIsNotTrusted) {
  // Giving files to another user takes root. Since root passes permission bits, the refusals below
  // have to come from checks on owner and type.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  namespace fs = std::filesystem;
  using fs::path;
  const std::vector<PlantedCase> cases = {
      {"folder of another user", [](const path& folder, const path&) {
         fs::create_directories(folder);
         ::chown(folder.c_str(), testing::other_uid, testing::other_uid);
       }, "belongs to uid 65534"},
      {"link into another user's folder", [](const path& folder, const path& elsewhere) {
         ::chown(elsewhere.c_str(), testing::other_uid, testing::other_uid);
         fs::create_directory_symlink(elsewhere, folder);
       }, "a symbolic link"},
      {"file planted by another user in our loose folder", [](const path& folder, const path&) {
         // The modes that follow let the other user walk through the parent and write into the
         // folder.
         fs::create_directories(folder);
         ::chmod(folder.parent_path().c_str(), 0755);
         ::chmod(folder.c_str(), 0777);
         // The planted text is a well-formed file with port 1, so the later check on the port
         // shows whether the host put its own in its place. A failed ASSERT here leaves only the
         // lambda.
         ASSERT_TRUE(testing::write_file_as_other_user(folder / "socket-info.json",
                                                       socket_info_text({1, "forged", 1})));
       }, ""},
      {"device node at the file", [](const path& folder, const path&) {
         fs::create_directories(folder);
         ::mknod((folder / "socket-info.json").c_str(), S_IFCHR | 0666, makedev(1, 5));
       }, ""},
  };
  for (const auto& c : cases) check_planted(c);
}

TEST(ToolHostServer, AnswersRawRequestsWithTheExactReplies) {
  Host host;
  struct Case {
    std::string name;
    std::string request;  // {T} stands for the token
    std::string expected;
  };
  const std::string pong = reply(200, "OK", pong_reply);
  // The method is looked at before the token: a GET with the right token gets this answer, and so
  // does a connection that sends nothing.
  const std::string not_allowed = reply(405, "Method Not Allowed", R"({"ok":false,"error":"method not allowed"})");
  const std::string bad_token = reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})");
  // A length that is negative, not a number, empty or too large for its type counts as 0. The
  // parser then gets an empty body and reports its end at column 0.
  const std::string empty_body =
      reply(400, "Bad Request", R"({"ok":false,"error":"parse: EOF while parsing a value at line 1 column 0"})");
  // The Host header must name the loopback, in any case and with any port; a longer name that
  // merely begins with "localhost" is refused even with the right token. Requests without the
  // header are served.
  const std::string foreign = reply(403, "Forbidden", R"({"ok":false,"error":"host not allowed"})");
  // An empty expected reply means that the server closes without answering, as for a body that
  // ends early or a header that is not UTF-8. In the unknown method's message, column 16 is the
  // closing quote of "pong" in the 17-byte body.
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
  // As long as the real token, so this case fails on the content and not on the length.
  std::string wrong(host.token.size(), 'A');
  for (const auto& c : cases) {
    std::string request = replace_all(replace_all(c.request, "{T}", host.token), "{W}", wrong);
    // exchange ends the client's side after sending, so the request with too short a body is
    // settled at once rather than by a timeout.
    EXPECT_EQ(host.exchange(request), c.expected) << c.name;
  }
}

TEST(ToolHostServer, ChecksTheTokenBeforeReadingAHugeBody) {
  Host host;
  // The client neither sends the body nor ends its side: the answer comes anyway.
  Fd wrong = connect_to(host.port);
  // The declared length is 10 GiB. The wrong token is answered with 401 and not 413, which shows
  // that the token is checked before the length.
  send_all(wrong.get(), "POST / HTTP/1.1\r\nX-Korvane-Token: nope\r\nContent-Length: 10737418240\r\n\r\n");
  auto refused = read_until_closed(wrong.get());
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})"));

  Fd right = connect_to(host.port);
  send_all(right.get(), "POST / HTTP/1.1\r\nX-Korvane-Token: " + host.token + "\r\nContent-Length: 10737418240\r\n\r\n");
  auto too_large = read_until_closed(right.get());
  EXPECT_EQ(too_large.bytes, reply(413, "Payload Too Large", R"({"ok":false,"error":"body too large"})"));
}

size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number follows the label and some blanks, which stoul skips; it stops at the unit. If
    // there is no such line the function answers 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// Keeps sending until the server ends the connection; answers whether it did.
bool server_cuts_off(uint16_t port, const std::string& start, const std::string& unit, size_t total) {
  Fd fd = connect_to(port);
  send_all(fd.get(), start);
  size_t sent = 0;
  while (sent < total) {
    // A failed send shows that the server has closed. Sends may still succeed for a while after
    // that, because the kernel buffers them, so the last line of the function also waits for the
    // end of the stream.
    if (!send_all(fd.get(), unit)) return true;
    sent += unit.size();
  }
  return read_until_closed(fd.get()).closed;
}

TEST(ToolHostServer, OversizeHeadsAreCutOffAndTheHostStaysUp) {
  Host host;
  // A request line that does not end, up to 100 MiB in pieces of 1 MiB.
  EXPECT_TRUE(server_cuts_off(host.port, "POST /", std::string(1 << 20, 'a'), 100u << 20));
  // Each filler line is 13 bytes, so this is up to 100,000 well-formed headers; here their number
  // and total size are the problem, not a single long line.
  EXPECT_TRUE(server_cuts_off(host.port, "POST / HTTP/1.1\r\n", "X-Filler: 1\r\n", 100'000 * 13));
  EXPECT_EQ(host.ping(), reply(200, "OK", pong_reply));

  // At most 100 headers: 100 are served, 101 refused (the answer arrives while the
  // client still waits for it).
  auto head_with = [&](int headers) {
    // The token and the length are the first two headers, so the loop starts at 2: head_with(100)
    // adds 98 fillers.
    std::string head = "POST / HTTP/1.1\r\nX-Korvane-Token: " + host.token + "\r\nContent-Length: 17\r\n";
    for (int i = 2; i < headers; ++i) head += "X-Filler: 1\r\n";
    return head + "\r\n" + ping_request;
  };
  EXPECT_EQ(host.exchange(head_with(100)), reply(200, "OK", pong_reply));
  EXPECT_EQ(host.exchange(head_with(101), false),
            reply(400, "Bad Request", R"({"ok":false,"error":"request head too large"})"));
}

// Sends all of `request` without reading, then reads to the end; the answer and whether
// the stream ended cleanly rather than being reset under it.
std::pair<std::string, bool> send_then_read(uint16_t port, const std::string& request) {
  // Unlike exchange, this does not read until everything is sent, so the refusal arrives while the
  // client is still writing.
  Fd fd = connect_to(port);
  if (!send_all(fd.get(), request)) return {"", false};
  std::string answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return {answer, true};
    if (n < 0) return {answer, false};
    answer.append(buffer, static_cast<size_t>(n));
  }
}

TEST(ToolHostServer, RefusalsReachAClientThatIsStillSending) {
  // The body is 256 KiB against a limit of 1 KiB. If the server closed with the rest unread, the
  // kernel would reset the connection and the client could lose the answer, so the server has to
  // take in the remaining bytes first.
  Host host(ToolHostLimits{.max_body = 1024});
  std::string body(256 * 1024, 'x');
  auto request = [&](const std::string& token) {
    return "POST / HTTP/1.1\r\nX-Korvane-Token: " + token + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  EXPECT_EQ(send_then_read(host.port, request(host.token)),
            std::make_pair(reply(413, "Payload Too Large", R"({"ok":false,"error":"body too large"})"), true));
  EXPECT_EQ(send_then_read(host.port, request("wrong")),
            std::make_pair(reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})"), true));
}

TEST(ToolHostServer, ADeclaredBodyTakesMemoryOnlyAsItArrivesAndHasATimeLimit) {
  Host host(ToolHostLimits{.body_time = 500ms});
  size_t before = resident_kib();
  std::vector<Fd> waiting;
  // Each connection declares 32 MiB and sends one byte. Reserving the declared sizes would come to
  // 512 MiB, far above the 64 MiB allowed below.
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(connect_to(host.port));
    send_all(waiting.back().get(), "POST / HTTP/1.1\r\nX-Korvane-Token: " + host.token +
                                       "\r\nContent-Length: 33554432\r\n\r\n{");
  }
  // The ping must be answered while the 16 bodies are pending, so waiting for a body may not hold
  // up other clients.
  ASSERT_EQ(host.ping(), reply(200, "OK", pong_reply));
  size_t during = resident_kib();
  // Subtracting the smaller of the two values gives 0 if memory has shrunk; a plain difference of
  // unsigned numbers would wrap to a huge one.
  EXPECT_LT(during - std::min(during, before), 64u * 1024) << "KiB resident with 16 bodies of 32 MiB declared";
  for (auto& fd : waiting) {
    auto received = read_until_closed(fd.get(), 5s);
    EXPECT_TRUE(received.closed);
    // A body that exceeds its time is dropped without an answer.
    EXPECT_EQ(received.bytes, "");
  }
}

TEST(ToolHostServer, DropsAHeadThatDoesNotArriveInTime) {
  Host host(ToolHostLimits{.head_time = 300ms});
  Fd slow = connect_to(host.port);
  // The head stops in the middle of a header, with the client's side still open, so only the time
  // limit can end the connection.
  send_all(slow.get(), "POST / HTTP/1.1\r\nX-Korvane-Token: ");
  auto started = std::chrono::steady_clock::now();
  auto received = read_until_closed(slow.get());
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(received.bytes, "");
  // Leaves 2.7 s of slack over the 300 ms limit, yet stays under the 5 s after which the helper
  // itself gives up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(ToolHostServer, ManyIdleConnectionsStayBoundedAndAreDropped) {
  Host host(ToolHostLimits{.head_time = 2s});
  size_t before = resident_kib();
  std::vector<Fd> idle;
  // 500 connections stay below the default cap of 512 unfinished heads, so they are ended by
  // head_time and not pushed out. The memory bound allows about 131 KiB for each.
  for (int i = 0; i < 500; ++i) idle.push_back(connect_to(host.port));
  ASSERT_EQ(host.ping(), reply(200, "OK", pong_reply));
  size_t during = resident_kib();
  EXPECT_LT(during - std::min(during, before), 64u * 1024) << "KiB resident with 500 idle connections";
  for (auto& fd : idle) EXPECT_TRUE(read_until_closed(fd.get(), 10s).closed);
}

// Whether the host has ended the connection (or reset it) within `limit`.
bool dropped_within(int fd, std::chrono::milliseconds limit) {
  // Neither a timeout nor a failed wait counts as dropped.
  auto ready = wait_for(fd, POLLIN, limit);
  if (!ready || *ready == 0) return false;
  char byte;
  // Peeking leaves any byte in place for a later read. Both 0 (ended) and -1 (reset) mean that the
  // host let go.
  return ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
}

TEST(ToolHostServer, BeyondTheCapTheOldestUnfinishedHeadMakesRoom) {
  // The 10 s head time is long enough that the drops seen here come from the cap of 4.
  Host host(ToolHostLimits{.head_time = 10s, .max_pending_heads = 4});
  std::vector<Fd> idle;
  auto open_idle = [&] {
    idle.push_back(connect_to(host.port));  // accepted in this order, before the next ping
    send_all(idle.back().get(), "P");
  };
  for (int i = 0; i < 4; ++i) open_idle();
  // Four idle heads fill the cap, so the ping's own head pushes out number 0. The next round opens
  // number 4, which fills the cap again, and its ping pushes out number 1. Numbers 2 to 4 must
  // remain.
  for (size_t round = 0; round < 2; ++round) {
    if (round > 0) open_idle();
    EXPECT_EQ(host.ping(), reply(200, "OK", pong_reply)) << round;
    EXPECT_TRUE(dropped_within(idle[round].get(), 5s)) << round;
    EXPECT_EQ(read_until_closed(idle[round].get(), 1s).bytes, "") << "no answer for a dropped connection";
  }
  for (size_t i = 2; i < idle.size(); ++i) EXPECT_FALSE(dropped_within(idle[i].get(), 100ms)) << i;
}

// Holds `count` connections to the host that never finish their request head, opening a
// new one as soon as the host drops one. With `trickle` set, each sends one more byte
// of an endless header line at that pace (a slow-loris client).
class UnfinishedHeadFlood {
 public:
  UnfinishedHeadFlood(uint16_t port, size_t count, std::optional<std::chrono::milliseconds> trickle)
      : port_(port), trickle_(trickle) {
    // All connections are open before the thread starts; from then on the thread alone uses the
    // list, which therefore needs no lock.
    for (size_t i = 0; i < count; ++i) connections_.push_back(open());
    thread_ = std::thread([this] { run(); });
  }
  // The thread uses the members, so it must have ended before they are destroyed. It sees the flag
  // after its current round, whose poll waits at most 20 ms.
  ~UnfinishedHeadFlood() {
    stop_ = true;
    thread_.join();
  }
  size_t reopened() const { return reopened_; }

 private:
  Fd open() const {
    Fd fd = connect_to(port_);
    send_all(fd.get(), "POST / HTTP/1.1\r\nX-Slow: ");
    return fd;
  }

  void run() {
    auto next_trickle = std::chrono::steady_clock::now() + trickle_.value_or(0ms);
    std::vector<pollfd> polled(connections_.size());
    while (!stop_) {
      // Filled anew each round, because reopened connections have new descriptors.
      for (size_t i = 0; i < connections_.size(); ++i) polled[i] = {connections_[i].get(), POLLIN, 0};
      ::poll(polled.data(), polled.size(), 20);
      for (size_t i = 0; i < connections_.size(); ++i) {
        // The host sends these connections no data before it lets them go, so an event here is
        // taken as the end of the connection.
        if (polled[i].revents == 0) continue;
        connections_[i] = open();
        ++reopened_;
      }
      if (trickle_ && std::chrono::steady_clock::now() >= next_trickle) {
        // A failed send is ignored; the next poll reports that connection and it is replaced.
        for (auto& fd : connections_) send_all(fd.get(), "x");
        // Advancing from the planned time, not from now, keeps the pace steady when a round runs
        // late.
        next_trickle += *trickle_;
      }
    }
  }

  uint16_t port_;
  std::optional<std::chrono::milliseconds> trickle_;
  std::vector<Fd> connections_;
  // Atomic because the test's thread sets this flag and reads the counter below while the flood is
  // running.
  std::atomic<bool> stop_{false};
  std::atomic<size_t> reopened_{0};
  std::thread thread_;
};

// Raises the soft descriptor limit so that one process can hold both ends of `needed`
// connections; answers whether it could.
bool allow_descriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  // The soft limit can go no higher than the hard one, so a lower hard limit means giving up. A
  // raised limit stays in force for the rest of the process.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// One ping after another for `duration`; the share answered within a second.
double share_of_pings_served(const Host& host, std::chrono::milliseconds duration, std::string& figures) {
  int sent = 0;
  int served = 0;
  auto end = std::chrono::steady_clock::now() + duration;
  // The time is checked only before a ping, so the last one can run past the end by the 5 s that
  // read_until_closed allows.
  while (std::chrono::steady_clock::now() < end) {
    ++sent;
    Fd fd = connect_to(host.port);
    send_all(fd.get(), "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Korvane-Token: " + host.token +
                           "\r\nContent-Length: 17\r\n\r\n" + ping_request);
    // A ping that is served late under a loaded machine is still served: only a ping that
    // the flood keeps out altogether counts against the host.
    if (read_until_closed(fd.get()).bytes == reply(200, "OK", pong_reply)) ++served;
    std::this_thread::sleep_for(20ms);
  }
  figures = std::to_string(served) + " of " + std::to_string(sent);
  // With a duration of zero no ping is sent, and the check avoids dividing by zero.
  return sent == 0 ? 0 : static_cast<double>(served) / sent;
}

TEST(ToolHostServer, LegitimatePingsGetThroughAFloodOfUnfinishedHeads) {
  // Both ends of 600 connections, the host's threads and the pings in one process.
  if (!allow_descriptors(4096)) GTEST_SKIP() << "cannot raise the descriptor limit to 4096";
  Host host;  // the real limits: 512 unfinished heads, 10 s for a head
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> trickle;
  };
  for (const Case& c : {Case{"600 idle connections", std::nullopt},
                        Case{"600 slow-loris connections, one byte every 3 s", 3s}}) {
    // 600 connections exceed the cap of 512, so the host keeps dropping some and the flood keeps
    // reopening them. The object lives for one round of the loop, so the first flood is over
    // before the second begins.
    UnfinishedHeadFlood flood(host.port, 600, c.trickle);
    std::string figures;
    double share = share_of_pings_served(host, 4s, figures);
    std::printf("legitimate pings served under %s: %s (%.1f%%); the flood reopened %zu connections\n",
                c.name.c_str(), figures.c_str(), share * 100, flood.reopened());
    EXPECT_GE(share, 0.9) << c.name << ": " << figures;
  }
}

// A process of ours that stays alive until killed, optionally as another user.
struct Sleeper {
  pid_t pid;
  explicit Sleeper(std::optional<uid_t> as_user = std::nullopt) {
    // The process may have threads by now, and after fork the child has just the calling one, so
    // it makes nothing but plain system calls. _exit skips the exit handlers and buffers copied
    // from the parent.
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

// Waiting for the child matters: until it is reaped, its id still belongs to an existing process.
uint32_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return static_cast<uint32_t>(pid);
}

TEST(SocketInfoConflict, LeavesTheFileOfAnotherLiveInstanceAndSaysSo) {
  Host other;
  // The recorded process must be alive but not this one, since a file with our own pid counts as
  // ours and is overwritten.
  Sleeper owner;
  testing::TempDir dir;
  std::string path = (dir.path() / "socket-info.json").string();
  // Port and token belong to a host that really answers, and the pid to a live process of the same
  // user. Only with all of these together is the file left alone.
  std::string theirs = socket_info_text({other.port, other.token, static_cast<uint32_t>(owner.pid)});
  testing::write_file(path, theirs);

  Host mine(path, {});
  EXPECT_EQ(testing::read_file(path), theirs);
  std::string message = path + " は生きている別の korvane (port " + std::to_string(other.port) +
                        ") のものです。\n上書きすると相手のセッションの MCP が全部死ぬので書きません。\n"
                        "DEV を起動したのなら channel が prod になっていないか確認してください "
                        "(docs/DEV_PROD_ISOLATION.md)。";
  // The event's payload is a JSON string, so the expected text is dumped too, which adds quotes
  // and escapes the line feeds.
  EXPECT_EQ(mine.sink->payloads("mcp://socket-info-conflict"),
            std::vector<std::string>{nlohmann::json(message).dump()});
  // It serves on its own port all the same.
  mine.token = other.token;
  // The other instance's token is refused, which shows that this host answers on its own port with
  // a token of its own.
  EXPECT_EQ(mine.ping(), reply(401, "Unauthorized", R"({"ok":false,"error":"bad token"})"));
}

TEST(SocketInfoConflict, OverwritesFilesThatNoLiveInstanceOfThisUserOwns) {
  Host other;
  Sleeper alive;
  std::optional<Sleeper> foreign;
  // Only root can start a process as another user; otherwise that case is left out.
  if (::getuid() == 0) foreign.emplace(65534);
  struct Case {
    std::string name;
    std::string content;
  };
  // The port is that of a live host in each of these files, so what differs is the token or the
  // process, one condition per case.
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
    // The new port shows that the file was replaced. Its mode was set to 0644 above, so the 0600
    // checked next also comes from the host.
    EXPECT_EQ(read_socket_info(path)->port, mine.port) << c.name;
    EXPECT_EQ(file_mode(path), "0600") << c.name;
    EXPECT_TRUE(mine.sink->payloads("mcp://socket-info-conflict").empty()) << c.name;
  }
}

TEST(SocketInfoConflict, AFailedWriteIsAnnouncedToo) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "file", "x");
  // The parent of the path is a regular file, so no folder can be made there and the system's
  // error text becomes the payload. The host still starts, or the constructor would throw.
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

  // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
  // listens before the constructor returns, so a client can connect at once.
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
    // Accepts one connection and then ends. The answer is captured by value, because the
    // constructor's parameter is gone while the thread still runs.
    thread = std::thread([this, answer] {
      int accepted;
      do accepted = ::accept(listener.get(), nullptr, nullptr);
      while (accepted < 0 && errno == EINTR);
      Fd client(accepted);
      // The whole request is read first: closing with a part of it unread would reset
      // the connection under the reply.
      std::string request;
      char buffer[1024];
      for (;;) {
        size_t head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          size_t length_at = request.find("Content-Length: ");
          // The value begins 16 characters after the start of the header's name. Without the
          // header the request ends with its head.
          size_t length = length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
          // The 4 stands for the blank line's bytes: a head of 100 bytes before it and a body of
          // 17 are complete at 121.
          if (request.size() >= head_end + 4 + length) break;
        }
        ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      (void)send_all(client.get(), answer);
    });
  }
  // join returns only after a client has connected and been served, so each server needs one probe
  // or its destructor waits on.
  ~FixedReplyServer() { thread.join(); }
};

TEST(Probe, AliveOnlyForAnAnswerBeginningWithStatus200) {
  {
    FixedReplyServer server("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(probe_tool_host(server.port, "t"));
  }
  {
    // The answer breaks off inside the status code, so a partial match is not enough.
    FixedReplyServer server("HTTP/1.1 20");
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  {
    FixedReplyServer server("HTTP/1.1 401 Unauthorized\r\n\r\n");
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  {
    // The status is 200, but the answer contains a byte that is not valid UTF-8, and the probe
    // then says no.
    FixedReplyServer server("HTTP/1.1 200 \xff\r\n");
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  uint16_t closed_port;
  {
    // A connection that closes without a byte is not alive either. The port is kept for the last
    // check, when the listener has been closed and the connection itself fails.
    FixedReplyServer server("");
    closed_port = server.port;
    EXPECT_FALSE(probe_tool_host(server.port, "t"));
  }
  EXPECT_FALSE(probe_tool_host(closed_port, "t"));
}

}  // namespace
}  // namespace korvane
