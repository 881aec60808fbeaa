/*
 * Tests the MCP bridge from two sides: as a real child process fed through pipes, and through
 * direct calls to the functions that build request bodies and tool results. In the process tests,
 * a line of JSON-RPC goes in on standard input, and the output, the error text and the exit code
 * are compared with literal expectations. Where a tool call has to reach a host, a small loopback
 * server records the raw request and sends a canned reply, or the real host is started in this
 * process. The bridge finds its host through a socket-info file named by an environment variable,
 * so that file must be written before the bridge starts. Another group of tests varies who owns
 * that file and its folder and what kind of file it is, to fix when the bridge may use it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/mcp_bridge.hpp"
#include "mcp/mcp_tools.hpp"
#include "toolhost/mcp_host.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "session/state_handle.hpp"
#include "support.hpp"
#include "util/json_write.hpp"

namespace korvane {
namespace {

using korvane::testing::TempDir;

// The tests start the program from the build directory, so it has to be built before they run.
const std::string bridge_path = std::string(KORVANE_BINARY_DIR) + "/korvane_mcp";

struct BridgeRun {
  std::string out;
  std::string err;
  uint32_t code = 0;
};

// Runs the real bridge with `input` on standard input. With `close_stdout` the reading
// end of its standard output is closed before it writes anything.
BridgeRun run_bridge(const std::string& input, const std::vector<std::pair<std::string, std::string>>& env,
                     bool close_stdout = false) {
  // In each pair, index 0 is the reading end and index 1 the writing end. Close-on-exec matters
  // for the ends kept here: a child that inherited in[1] would hold its own standard input open
  // and never see its end.
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  Fd in_write(in[1]), out_read(out[0]), err_read(err[0]);
  ChildLaunch launch;
  launch.program = bridge_path;
  launch.env = Environment::current();
  // A session id in the environment of whoever runs the tests would otherwise show up in forwarded
  // requests. It is removed before the caller's pairs are applied, so a test can still set its
  // own.
  launch.env.remove("KORVANE_SESSION_ID");
  for (const auto& [name, value] : env) launch.env.set(name, value);
  launch.stdin_fd = in[0];
  launch.stdout_fd = out[1];
  launch.stderr_fd = err[1];
  // This has to come before the start. Closed later, the bridge might get its first write into the
  // pipe buffer and not notice the missing reader.
  if (close_stdout) out_read.reset();
  // After the start, this process closes its copies of the child's ends. While out[1] or err[1]
  // stayed open here, the read loops below would never reach end of file.
  auto pid = start_child(launch);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_TRUE(pid.has_value());
  // Input is written from a second thread because it can be larger than a pipe holds. With one
  // thread, this side could block writing while the bridge blocks on output that nobody reads.
  std::thread writer([&] {
    std::string_view rest(input);
    while (!rest.empty()) {
      ssize_t n = ::write(in_write.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    // Closing the pipe is the end of input for the bridge. Without it the bridge would wait for
    // another line and the reads below would not finish.
    in_write.reset();
  });
  BridgeRun run;
  char buffer[4096];
  // With close_stdout the descriptor is already gone and the loop is skipped. Standard output is
  // drained to its end before standard error, so the bridge's error text has to fit into its pipe
  // meanwhile.
  if (out_read)
    for (ssize_t n; (n = ::read(out_read.get(), buffer, sizeof buffer)) > 0;)
      run.out.append(buffer, static_cast<size_t>(n));
  for (ssize_t n; (n = ::read(err_read.get(), buffer, sizeof buffer)) > 0;)
    run.err.append(buffer, static_cast<size_t>(n));
  // The thread uses input and in_write by reference, so it must be finished before this function
  // returns.
  writer.join();
  run.code = *wait_child(*pid);
  return run;
}

// The id is fixed at 7, so a request whose reply is compared with this text must carry id 7.
const std::string no_gui =
    R"x({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"korvane GUI is not running (no socket-info.json found)"}})x";

// Runs a fresh bridge for each row and compares its output byte for byte. Even rows that produce
// an error reply must exit with 0 and leave standard error empty, because a bad request is the
// client's matter and not a failure of the bridge.
TEST(McpBridgeProgram, AnswersEachLineAsTheTableSays) {
  TempDir dir;
  // The path names a file that does not exist, so a tool call with a usable name gets as far as
  // looking for the host and ends in no_gui.
  std::vector<std::pair<std::string, std::string>> env = {
      {"KORVANE_SOCKET_INFO", (dir.path() / "missing.json").string()}};
  // The keys are in sorted order, as the bridge writes them. The version is part of the compared
  // text and has to be changed here together with the bridge's.
  const std::string initialize_result =
      R"x({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"korvane","version":"0.39.0"}})x";
  struct Case {
    std::string input;
    std::string output;
  };
  // A missing or null id gets no reply, while 0, an empty string, true, arrays and objects count
  // as ids and are echoed, objects with sorted keys. A wrong protocol version is answered even
  // without an id, then with null. A line that fails to parse is answered with null even if it
  // holds an id. Columns count from 1: the first object in the trailing-characters row is 46
  // characters long, so the error is at 47. Empty lines are skipped but a single space is a parse
  // error, and a last line without a newline is still answered.
  std::vector<Case> cases = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n",
       R"x({"jsonrpc":"2.0","id":1,"result":)x" + initialize_result + "}\n"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"initialize\"}\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"initialize\"}\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\r\n",
       R"x({"jsonrpc":"2.0","id":0,"result":)x" + initialize_result + "}\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"\",\"method\":\"notifications/initialized\"}\n",
       R"x({"jsonrpc":"2.0","id":"","result":null})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":-2.5,\"method\":\"ping\"}\n",
       R"x({"jsonrpc":"2.0","id":-2.5,"error":{"code":-32000,"message":"unknown method: ping"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"Initialize\"}\n",
       R"x({"jsonrpc":"2.0","id":true,"error":{"code":-32000,"message":"unknown method: Initialize"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":[1,\"a\"],\"method\":\"tools/call\"}\n",
       R"x({"jsonrpc":"2.0","id":[1,"a"],"error":{"code":-32000,"message":"missing name"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":{\"z\":1,\"a\":{\"y\":2,\"b\":3}},\"method\":\"tools/call\",\"params\":{\"name\":5}}\n",
       R"x({"jsonrpc":"2.0","id":{"a":{"b":3,"y":2},"z":1},"error":{"code":-32000,"message":"missing name"}})x"
       "\n"},
      {"{\"jsonrpc\":\"1.0\",\"method\":\"initialize\"}\n",
       R"x({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"not jsonrpc 2.0"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0 \",\"id\":3,\"method\":\"initialize\"}\n",
       R"x({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"not jsonrpc 2.0"}})x"
       "\n"},
      {"\n\r\n", ""},
      {" \n",
       R"x({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: EOF while parsing a value at line 1 column 1"}})x"
       "\n"},
      {"{\"jsonrpc\":2,\"id\":1,\"method\":\"initialize\"}\n",
       R"x({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: invalid type: integer `2`, expected a string at line 1 column 12"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}{}\n",
       R"x({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: trailing characters at line 1 column 47"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"id\":2,\"method\":\"initialize\"}\n",
       R"x({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: duplicate field `id` at line 1 column 28"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1}\n",
       R"x({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: missing field `method` at line 1 column 24"}})x"
       "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}", no_gui + "\n"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"\\u00e9\\t\",\"method\":\"x\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\u00e9\\t\",\"error\":{\"code\":-32000,\"message\":\"unknown method: x\"}}\n"},
  };
  for (const auto& c : cases) {
    auto run = run_bridge(c.input, env);
    EXPECT_EQ(run.out, c.output) << "input: " << c.input;
    EXPECT_EQ(run.code, 0u) << "input: " << c.input;
    EXPECT_EQ(run.err, "") << "input: " << c.input;
  }
}

// The program's reply is compared with tool_table() called in this process, so a new tool needs no
// change here. The cursor parameter has no effect on the reply.
TEST(McpBridgeProgram, ToolsListIsTheTable) {
  auto run = run_bridge("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{\"cursor\":\"x\"}}\n", {});
  EXPECT_EQ(run.out, "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":" +
                         to_compact_text(nlohmann::json{{"tools", tool_table()}}) + "}\n");
}

// The byte 0xff cannot occur in UTF-8. The same valid line stands before and after the bad one, so
// a single reply shows that the first was answered and the third never handled.
TEST(McpBridgeProgram, InvalidUtf8EndsTheRunWithoutReply) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n";
  auto run = run_bridge(line + "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"x\"}\n" + line, {});
  EXPECT_EQ(run.code, 0u);
  // Each reply ends in one newline, so counting newlines counts replies.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  EXPECT_EQ(run.err, "");
}

// "Broken pipe" is the system's text for EPIPE. To print it, the bridge must get the error back
// from its write and not be killed by SIGPIPE.
TEST(McpBridgeProgram, ClosedStdoutEndsWithAnErrorOnStderr) {
  auto run = run_bridge("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n", {}, true);
  EXPECT_NE(run.code, 0u);
  EXPECT_NE(run.err.find("Broken pipe"), std::string::npos) << run.err;
  // A run whose every request goes unanswered writes nothing and ends normally.
  EXPECT_EQ(run_bridge("{\"jsonrpc\":\"2.0\",\"method\":\"initialize\"}\n", {}, true).code, 0u);
}

// A loopback stand-in for the tool host: takes one request per connection, keeps its
// bytes, answers `reply` and closes.
class FakeToolHost {
 public:
  // Binding with port 0 lets the kernel pick a free port, so tests running side by side do not
  // collide. The socket listens before the constructor returns, so a client can connect at once
  // and waits in the backlog until the thread accepts it.
  explicit FakeToolHost(std::string reply) : reply_(std::move(reply)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
    // The address is reused to read back the port that the kernel chose.
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started in the constructor body and not in the initializer list, because mutex_ and
    // requests_ are declared after thread_ and must exist before serve() touches them.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket wakes the blocked accept4 with an error, which makes
  // serve() return. The descriptor stays open until the join, so its number cannot be reused while
  // the thread may still use it.
  ~FakeToolHost() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // Returns a copy made under the lock, since the serving thread may append at the same time.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Handles one connection at a time until accept4 fails with something other than EINTR, which is
  // how the destructor ends it.
  void serve() {
    for (;;) {
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection && errno == EINTR) continue;
      if (!connection) return;
      std::string request;
      char buffer[4096];
      // A request may arrive in several pieces, so completeness is checked again after each read.
      // With the blank line found at offset 120 and a Content-Length of 30, the request is
      // complete at 120 + 4 + 30 = 154 bytes.
      for (;;) {
        size_t head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          // The 16 skipped characters are the header name, the colon and the space; stoul then
          // stops at the carriage return. The client must send the header in exactly this
          // spelling.
          size_t length_at = request.find("Content-Length: ");
          size_t length = std::stoul(request.substr(length_at + 16));
          if (request.size() >= head_end + 4 + length) break;
        }
        ssize_t n = ::read(connection.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // If the peer closes early, what has arrived so far is still recorded, so a test sees a
        // truncated request.
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        // Recorded before the reply is written, so once a client has its reply, requests() already
        // contains what it sent.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      (void)::write(connection.get(), reply_.data(), reply_.size());
    }
  }

  std::string reply_;
  Fd listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Checks the HTTP request byte for byte and the way back. The 401 status does not turn the reply
// into a JSON-RPC error: the host's JSON is handed on as an ordinary tool result.
TEST(McpBridgeForwarding, SendsTheExactRequestAndHandsBackTheReply) {
  TempDir dir;
  FakeToolHost host(
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n\r\n"
      "{\"ok\":false,\"error\":\"bad token\"}");
  auto info = dir.path() / "socket-info.json";
  // The file is spread over several lines and has a pid field, neither of which may keep the
  // bridge from reading port and token.
  testing::write_file(info, "{\n  \"port\": " + std::to_string(host.port()) +
                                ",\n  \"token\": \"tok-123\",\n  \"pid\": 1\n}");
  auto run = run_bridge(
      "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/call\",\"params\":{\"name\":\"session_send\","
      "\"arguments\":{\"text\":\"hi \u00e9\",\"session_id\":\"forged\",\"id\":\"s1\",\"submit\":true}}}\n",
      {{"KORVANE_SOCKET_INFO", info.string()}, {"KORVANE_SESSION_ID", " me"}});
  // The session_id sent by the caller is replaced by the one from the environment, whose leading
  // space is kept. Keys come out sorted, and Content-Length counts bytes, so the accented letter
  // counts as two.
  std::string body =
      "{\"method\":\"session_send\",\"params\":{\"id\":\"s1\",\"session_id\":\" me\",\"submit\":true,"
      "\"text\":\"hi \u00e9\"}}";
  // An assertion that stops the test, because the next line indexes the first request.
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_EQ(host.requests()[0], "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                                    "\r\nX-Korvane-Token: tok-123\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  // The host's JSON is written anew with sorted keys, so "error" moves before "ok", and is then
  // embedded as a string, which is why its quotes are escaped once more.
  EXPECT_EQ(run.out,
            "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{\"content\":[{\"text\":"
            "\"{\\\"error\\\":\\\"bad token\\\",\\\"ok\\\":false}\",\"type\":\"text\"}]}}\n");
}

TEST(McpBridgeForwarding, ConnectFailureAndSocketInfoFaultsAreErrors) {
  TempDir dir;
  auto info = dir.path() / "socket-info.json";
  // A host is created only to be given a free port and is destroyed at once, which leaves a port
  // number where nothing listens.
  uint16_t closed_port;
  {
    FakeToolHost gone("");
    closed_port = gone.port();
  }
  std::string call = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"sessions_list\"}}\n";
  std::vector<std::pair<std::string, std::string>> env = {{"KORVANE_SOCKET_INFO", info.string()}};

  testing::write_file(info, "{\"port\":" + std::to_string(closed_port) + ",\"token\":\"t\"}");
  EXPECT_EQ(run_bridge(call, env).out,
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32000,\"message\":\"connect: Connection refused\"}}\n");

  // A port above 65535, a token that is not a string, invalid UTF-8 and an empty file are all
  // reported like a missing file, without saying what was wrong.
  for (std::string bad : {std::string("{\"port\":70000,\"token\":\"t\"}"), std::string("{\"port\":1,\"token\":5}"),
                          std::string("{\"port\":1,\"token\":\"\xff\"}"), std::string("")}) {
    testing::write_file(info, bad);
    EXPECT_EQ(run_bridge(call, env).out, no_gui + "\n") << bad;
  }
  std::filesystem::remove(info);
  EXPECT_EQ(run_bridge(call, env).out, no_gui + "\n");
  // The call lacks the path that open_markdown requires, yet the answer is about the host: the
  // socket info is looked up before the arguments are checked.
  EXPECT_EQ(run_bridge("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"open_markdown\"}}\n", env).out,
            no_gui + "\n");
}

// The bridge's reading of <dir>/conf/korvane/socket-info.json after `plant` has laid
// out that folder, with a valid file for a listening host at <dir>/elsewhere/valid.json.
struct PlantedInfo {
  std::string name;
  // The folder does not exist yet when this is called, only its parent does, so the function has
  // to create the folder or put something else in its place.
  std::function<void(const std::filesystem::path& folder, const std::filesystem::path& valid)> plant;
  // True means that one request reaches the host and the folder ends with mode 0700; false means
  // that no request arrives and the reply is no_gui.
  bool trusted;
  // Empty means that standard error must be empty too, which also holds for cases refused because
  // of the file alone.
  std::string logged;  // part of the bridge's standard error
};

// Sets up a fresh folder and a live host for one case, lets the case plant its file, runs one tool
// call and checks the reply, the host's requests and the error text.
void check_planted(const PlantedInfo& c) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(c.name);
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // reachable by the other user of some cases
  FakeToolHost host("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}");
  fs::path folder = dir.path() / "conf" / "korvane";
  fs::create_directories(dir.path() / "conf");
  fs::create_directories(dir.path() / "elsewhere");
  fs::path valid = dir.path() / "elsewhere" / "valid.json";
  testing::write_file(valid, "{\"port\":" + std::to_string(host.port()) + ",\"token\":\"t\"}");
  c.plant(folder, valid);

  auto run = run_bridge(
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"sessions_list\"}}\n",
      {{"KORVANE_SOCKET_INFO", (folder / "socket-info.json").string()}});
  if (c.trusted) {
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_NE(run.out.find("\"result\""), std::string::npos) << run.out;
    // The mode is read after the run, because the bridge itself tightens it: a folder left at 0777
    // must now be 0700.
    struct stat st {};
    ::stat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the folder is made private";
  } else {
    // The host is listening and valid.json names its real port, so a bridge that used a copy of
    // that file or followed a link to it would leave a request here.
    EXPECT_TRUE(host.requests().empty());
    EXPECT_EQ(run.out, no_gui + "\n");
  }
  if (c.logged.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find("korvane_mcp: socket-info refused: " + folder.string() + ": " + c.logged),
              std::string::npos)
        << run.err;
  }
}

// Covers what can be set up without special rights. The FIFO and the link to /dev/zero also guard
// against hanging: a plain open of a FIFO waits for a writer, and reading /dev/zero never reaches
// an end.
TEST(McpBridgeSocketInfo, OnlyAPrivateFolderOfOursAndAFileOfOursAreTrusted) {
  namespace fs = std::filesystem;
  using fs::path;
  // Wraps a case that differs only in the file: it creates a real folder first and then passes on
  // the full file path. The inner function is captured by copy because the returned one outlives
  // this call.
  auto in_folder = [](std::function<void(const path& file, const path& valid)> make) {
    return [make](const path& folder, const path& valid) {
      fs::create_directories(folder);
      make(folder / "socket-info.json", valid);
    };
  };
  const std::vector<PlantedInfo> cases = {
      {"our file in our loose folder", in_folder([](const path& file, const path& valid) {
         fs::copy_file(valid, file);
         ::chmod(file.parent_path().c_str(), 0777);
       }), true, ""},
      {"folder is a link", [](const path& folder, const path& valid) {
         // The link's target gets a usable socket-info.json, so the link itself is the only reason
         // left for a refusal.
         fs::copy_file(valid, valid.parent_path() / "socket-info.json");
         fs::create_directory_symlink(valid.parent_path(), folder);
       }, false, "a symbolic link"},
      {"file is a link", in_folder([](const path& file, const path& valid) { fs::create_symlink(valid, file); }),
       false, ""},
      {"FIFO at the file", in_folder([](const path& file, const path&) { ::mkfifo(file.c_str(), 0600); }), false, ""},
      {"link to /dev/zero at the file",
       in_folder([](const path& file, const path&) { fs::create_symlink("/dev/zero", file); }), false, ""},
      {"file longer than any of ours", in_folder([](const path& file, const path& valid) {
         std::string text = testing::read_file(valid);
         // Replaces the closing brace with a padding field and a new brace. The text remains valid
         // JSON with the right port and token, so only its length, above 8192 bytes, can cause the
         // refusal.
         testing::write_file(file, text.substr(0, text.size() - 1) + ",\"pad\":\"" + std::string(8192, 'x') + "\"}");
       }), false, ""},
  };
  for (const auto& c : cases) check_planted(c);
}

// Needs root, since giving a folder to another user, writing as that user and creating a device
// node are privileged operations.
TEST(McpBridgeSocketInfo, WhatAnotherUserOwnsOrPlantsIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
  namespace fs = std::filesystem;
  using fs::path;
  const std::vector<PlantedInfo> cases = {
      {"folder of another user", [](const path& folder, const path& valid) {
         fs::create_directories(folder);
         fs::copy_file(valid, folder / "socket-info.json");
         ::chown(folder.c_str(), testing::other_uid, testing::other_uid);
       }, false, "belongs to uid 65534"},
      {"file planted by another user in our loose folder", [](const path& folder, const path& valid) {
         // The folder belongs to the user running the test but is open to others, so the other
         // user can create the file in it. The parent is made passable for the same reason. Here
         // only the file's owner is wrong, and nothing is logged.
         fs::create_directories(folder);
         ::chmod(folder.parent_path().c_str(), 0755);
         ::chmod(folder.c_str(), 0777);
         ASSERT_TRUE(testing::write_file_as_other_user(folder / "socket-info.json", testing::read_file(valid)));
       }, false, ""},
      {"device node at the file", [](const path& folder, const path&) {
         fs::create_directories(folder);
         ::mknod((folder / "socket-info.json").c_str(), S_IFCHR | 0666, makedev(1, 5));
       }, false, ""},
  };
  for (const auto& c : cases) check_planted(c);
}

// Uses the real host in this process. The host answers before it has read the whole body, so the
// bridge must still pick up that answer when it cannot finish sending.
TEST(McpBridgeForwarding, ABodyOverTheHostsLimitReachesTheAgentAsTheHostsAnswer) {
  TempDir dir;
  // The variable is set around the start so that the host puts its socket info at this path, and
  // removed afterwards because it applies to the whole process. The bridge gets the same path
  // through its own environment.
  std::string info = (dir.path() / "socket-info.json").string();
  ::setenv("KORVANE_SOCKET_INFO", info.c_str(), 1);
  McpHostOptions options;
  // The text sent below is 32 MiB, or 33,554,432 bytes, which is 8192 times this limit.
  options.limits.max_body = 4096;
  ASSERT_TRUE(start_mcp_host(std::make_shared<StateHandle>(nullptr), options).has_value());
  ::unsetenv("KORVANE_SOCKET_INFO");

  // Far more than the host drains after its answer, and than the socket buffers hold.
  std::string text(32u << 20, 'a');
  auto run = run_bridge("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"type_text\","
                        "\"arguments\":{\"text\":\"" + text + "\"}}}\n",
                        {{"KORVANE_SOCKET_INFO", info}});
  EXPECT_EQ(run.out,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"text\":"
            "\"{\\\"error\\\":\\\"body too large\\\",\\\"ok\\\":false}\",\"type\":\"text\"}]}}\n");
}

// Calls forward_body directly, without a process or a host, to fix what each tool forwards and
// which arguments it insists on.
TEST(McpBridgeForwarding, BodiesFollowTheToolTable) {
  using nlohmann::json;
  std::optional<std::string> me = "sid";
  struct Case {
    std::string tool;
    json arguments;
    std::optional<std::string> session;
    std::string body;  // or the error text
  };
  // Session tools take session_id from the third argument, as null when there is none, and
  // arguments that are not an object count as empty. A required value of the wrong type is
  // reported as missing. An unusable layout becomes null for open_canvas, while open_markdown
  // drops layout altogether. For approval_prompt an absent input becomes {} but an explicit null
  // stays null. screenshot and list_learned send no params, click and scroll pass theirs on
  // unchanged, and tool names are case-sensitive.
  std::vector<Case> cases = {
      {"sessions_list", json::object(), me, R"x({"method":"sessions_list","params":{"session_id":"sid"}})x"},
      {"session_read", json::array({1}), std::nullopt, R"x({"method":"session_read","params":{"session_id":null}})x"},
      {"session_wait", {{"id", "x"}, {"timeout_secs", 5}}, me,
       R"x({"method":"session_wait","params":{"id":"x","session_id":"sid","timeout_secs":5}})x"},
      {"open_markdown", {{"path", "/a.md"}, {"layout", "right"}}, me,
       R"x({"method":"open_markdown","params":{"path":"/a.md","session_id":"sid"}})x"},
      {"open_markdown", {{"path", 3}}, me, "missing path"},
      {"open_canvas", {{"path", "/c"}, {"layout", 2}}, std::nullopt,
       R"x({"method":"open_canvas","params":{"layout":null,"path":"/c","session_id":null}})x"},
      {"open_dev_preview", {{"url", "http://x"}, {"layout", "tab"}}, me,
       R"x({"method":"open_dev_preview","params":{"layout":"tab","session_id":"sid","url":"http://x"}})x"},
      {"open_dev_preview", json::object(), me, "missing url"},
      {"notify", json::object(), me, "missing title"},
      {"notify", {{"title", "t"}}, me, "missing body"},
      {"notify", {{"title", "t"}, {"body", "b"}, {"x", 1}}, me, R"x({"method":"notify","params":{"body":"b","title":"t"}})x"},
      {"approval_prompt", json::object(), me,
       R"x({"method":"approval_prompt","params":{"input":{},"tool_name":"(unknown tool)"}})x"},
      {"approval_prompt", {{"tool_name", "Bash"}, {"input", nullptr}}, me,
       R"x({"method":"approval_prompt","params":{"input":null,"tool_name":"Bash"}})x"},
      {"screenshot", {{"x", 1}}, me, R"x({"method":"screenshot"})x"},
      {"list_learned", nullptr, me, R"x({"method":"list_learned"})x"},
      {"click", nullptr, me, R"x({"method":"click","params":null})x"},
      {"scroll", {{"dy", -3}}, me, R"x({"method":"scroll","params":{"dy":-3}})x"},
      {"Click", json::object(), me, "unknown tool: Click"},
  };
  for (const auto& c : cases) {
    auto body = forward_body(c.tool, c.arguments, c.session);
    EXPECT_EQ(body ? body->dump() : body.error(), c.body) << c.tool << " " << c.arguments.dump();
  }
}

// Runs in a child process so that the changed environment does not reach the other tests.
TEST(McpBridgeForwarding, SessionIdComesFromTheEnvironment) {
  auto seen = testing::run_in_child([] {
    std::string out;
    // Values that are empty, only whitespace (including the ideographic space U+3000) or invalid
    // UTF-8 count as no session. Trimming serves only that decision: " a " comes back with its
    // spaces.
    for (const char* value : {"", "  \t", "\xff", " a ", "\u3000"}) {
      ::setenv("KORVANE_SESSION_ID", value, 1);
      out += caller_session_id().value_or("<none>") + "|";
    }
    ::unsetenv("KORVANE_SESSION_ID");
    return out + caller_session_id().value_or("<none>");
  });
  EXPECT_EQ(seen, "<none>|<none>|<none>| a |<none>|<none>");
}

// Checks how a raw HTTP reply becomes a tool result or an error text; the status line plays no
// part in it.
TEST(McpBridgeForwarding, RepliesBecomeToolResults) {
  struct Case {
    std::string reply;
    std::string result;
  };
  // The second reply has no blank line, so its body counts as empty and nothing follows "raw=". In
  // the third, "n" could begin null but "o" cannot continue it, hence column 2, and the invalid
  // byte is shown as U+FFFD.
  std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true,\"data\":[1.5,{\"b\":1,\"a\":null}]}",
       R"x({"content":[{"text":"{\"data\":[1.5,{\"a\":null,\"b\":1}],\"ok\":true}","type":"text"}]})x"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n", "parse: EOF while parsing a value at line 1 column 0 -- raw="},
      {"HTTP/1.1 500 x\r\n\r\nnot json\xff", "parse: expected ident at line 1 column 2 -- raw=not json\uFFFD"},
  };
  for (const auto& c : cases) {
    auto result = tool_result_from_reply(c.reply);
    EXPECT_EQ(result ? result->dump() : result.error(), c.result);
  }
}

}  // namespace
}  // namespace korvane
