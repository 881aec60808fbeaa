// The phone bridge over real loopback sockets: the start and its record, WebSocket
// clients (Beast here, node's ws for one independent client), real pseudo-terminal
// sessions, the web-app file server against raw sockets, and pairing with stand-ins.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <nlohmann/json.hpp>

#include "session/state_handle.hpp"
#include "phone/http_server.hpp"
#include "phone/messages.hpp"
#include "phone/mobile_info.hpp"
#include "phone/pairing.hpp"
#include "phone/ws_bridge.hpp"
#include "platform/io.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"
#include "session/pty.hpp"
#include "session_support.hpp"
#include "util/base64.hpp"

namespace korvane {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using testing::TempDir;
using testing::wait_until;
using Json = nlohmann::json;

// Whether the peer has shut its side down, whatever is still unread.
bool peer_hung_up(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A WebSocket client that waits for each step as a blocking one would, and gives up on
// one after a while, so a test never hangs. Every step is an asynchronous operation run
// to its end: those go on after an interrupted system call, where a blocking read with a
// time limit fails with it (a child of another thread ending is enough).
class WsClient {
 public:
  explicit WsClient(uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers = {})
      : ws_(io_) {
    finish([&](auto done) {
      ws_.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), done);
    });
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    std::string host = "127.0.0.1:" + std::to_string(port);
    finish([&](auto done) { ws_.async_handshake(host, "/", done); });
    ws_.read_message_max(64 * 1024 * 1024);
  }

  void send(const std::string& text) {
    ws_.text(true);
    finish([&](auto done) { ws_.async_write(asio::buffer(text), done); });
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    finish([&](auto done) { ws_.async_write(asio::buffer(bytes), done); });
  }
  void send_fragmented(const std::string& text, size_t piece) {
    ws_.text(true);
    for (size_t at = 0; at < text.size(); at += piece) {
      auto part = asio::buffer(text.data() + at, std::min(piece, text.size() - at));
      finish([&](auto done) { ws_.async_write_some(at + piece >= text.size(), part, done); });
    }
  }
  Json request(const Json& message) {
    send(message.dump());
    return recv_json();
  }
  // The next text, or nothing when the connection ended or nothing came for 5 s.
  std::optional<std::string> recv() {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) { result = ec; });
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
    timed_out_ = !result;
    if (!result) {
      ws_.next_layer().cancel();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (*result) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // The next message that is not output, including one passed over while output was read.
  Json next_reply() {
    if (!held_.empty()) {
      Json front = held_.front();
      held_.erase(held_.begin());
      return front;
    }
    auto msg = recv_json();
    while (msg.is_object() && msg["type"] == "output") msg = recv_json();
    return msg;
  }
  Json recv_json() {
    auto text = recv();
    if (!text) return Json("closed");
    return Json::parse(*text);
  }
  bool closed() { return !recv().has_value(); }
  // Whether the bridge has shut the connection down or reset it, seen without reading.
  bool hung_up() { return peer_hung_up(ws_.next_layer().native_handle()); }
  // Whether the bridge ended the connection, as opposed to saying nothing for 5 s.
  bool ended() { return !recv().has_value() && !timed_out_; }
  // A Close frame written straight to the socket, so that this side keeps reading
  // what comes before the bridge's own Close (Beast's close would drop it).
  void send_raw_close() {
    static const unsigned char frame[] = {0x88, 0x80, 0, 0, 0, 0};
    finish([&](auto done) { asio::async_write(ws_.next_layer(), asio::buffer(frame, sizeof frame), done); });
  }
  // Reads until an output message arrives whose decoded bytes hold `needle`.
  bool output_contains(const std::string& needle, std::string* all = nullptr) {
    std::string seen;
    for (int i = 0; i < 200; ++i) {
      auto msg = recv_json();
      if (msg == Json("closed")) break;
      if (msg["type"] != "output") {
        held_.push_back(msg);
        continue;
      }
      seen += *base64_decode(msg["data"].get<std::string>());
      if (seen.find(needle) != std::string::npos) {
        if (all) *all = seen;
        return true;
      }
    }
    if (all) *all = seen;
    return false;
  }

 private:
  // Runs the operation that `start` begins with the handler it is given, until it ends
  // or 5 s have passed (then it is cancelled); its error is thrown as the blocking call
  // would throw it.
  template <class Start>
  void finish(Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
    if (!result) {
      beast::error_code ignored;
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
    }
    if (!result) throw beast::system_error(asio::error::timed_out);
    if (*result) throw beast::system_error(*result);
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::vector<Json> held_;
  bool timed_out_ = false;
};

std::shared_ptr<Session> spawn_session(const StateHandlePtr& app, std::vector<std::string> argv,
                                       std::string cwd = "/") {
  auto bus = bus_new(app->view_limits);
  std::string program = argv.front();
  argv.erase(argv.begin());
  auto handle = spawn_pty_session(PtyLaunch{program, argv, cwd, {}, 80, 24}, bus);
  EXPECT_TRUE(handle) << (handle ? "" : handle.error());
  auto session = session_new(Uuid::new_v4(), "phone", cwd, std::nullopt, AgentKind::claude,
                             std::nullopt, *handle, bus, make_unbounded<InputOrigin>().first);
  registry_insert(app->registry, session);
  return session;
}

class PhoneBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    ::setenv("KORVANE_MOBILE_INFO", info_path().c_str(), 1);
    ::setenv("KORVANE_WS_BIND", "127.0.0.1", 1);
    ::setenv("KORVANE_DIST_MOBILE", (home.path() / "dist").c_str(), 1);
    std::filesystem::create_directories(home.path() / "korvane" / "plugins" / "p");
  }
  void TearDown() override {
    for (const auto& session : app->registry.all()) (void)pty_write(session->pty_handle, "\x03\x04");
  }

  std::filesystem::path info_path() const { return home.path() / "cfg" / "mobile-info.json"; }

  // The web app's file server over `web`, on a loopback port of its own.
  uint16_t serve_files(const std::filesystem::path& web, HttpLimits limits) {
    tcp::acceptor listener(runtime->executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    uint16_t port = listener.local_endpoint().port();
    asio::co_spawn(runtime->executor(), serve_mobile_files(std::move(listener), web, runtime->blocking(), limits),
                   asio::detached);
    return port;
  }

  // Starts the bridge and waits for its record.
  MobileInfo start(WsBridgeLimits limits = {}) {
    start_ws_bridge(app, limits);
    std::optional<MobileInfo> info;
    EXPECT_TRUE(wait_until([&] {
      if (!std::filesystem::exists(info_path())) return false;
      info = parse_saved_mobile_info(testing::read_file(info_path()));
      return info.has_value();
    }));
    return info.value_or(MobileInfo{});
  }

  TempDir home;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  StateHandlePtr app = std::make_shared<StateHandle>(sink, runtime);
};

TEST_F(PhoneBridge, StartWritesAPrivateRecordAndKeepsTheTokenAcrossStarts) {
  auto info = start();
  EXPECT_EQ(info.token.size(), 32u);
  EXPECT_NE(info.port, 0);
  EXPECT_NE(info.http_port, 0);
  struct stat st {};
  ASSERT_EQ(::stat(info_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(info_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto text = testing::read_file(info_path());
  EXPECT_EQ(text, "{\n  \"port\": " + std::to_string(info.port) + ",\n  \"http_port\": " +
                      std::to_string(info.http_port) + ",\n  \"token\": \"" + info.token +
                      "\",\n  \"pid\": " + std::to_string(::getpid()) + "\n}");
  EXPECT_EQ(ws_bind_all(), false);

  // The saved values as a next start reads them; a stored port taken by the first
  // bridge falls back to a free one and keeps the token.
  auto again = parse_saved_mobile_info(text);
  ASSERT_TRUE(again);
  auto fallback = bind_with_fallback(runtime->executor(), "127.0.0.1:0", info.port);
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->local_endpoint().port(), info.port);
}

TEST(PhoneMobileInfo, ALinkAtTheFileNameIsReplacedAndItsTargetLeftAlone) {
  TempDir dir;
  auto folder = dir.path() / "cfg";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  testing::write_file(dir.path() / "victim", "untouched");
  std::filesystem::create_symlink(dir.path() / "victim", folder / "mobile-info.json");

  MobileInfo info{1, 2, "abcdefghijklmnop", 3};
  ASSERT_TRUE(write_mobile_info_file(folder / "mobile-info.json", info));
  EXPECT_EQ(testing::read_file(dir.path() / "victim"), "untouched");
  struct stat st {};
  ASSERT_EQ(::lstat((folder / "mobile-info.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(folder / "mobile-info.json"), mobile_info_text(info));
}

TEST(PhoneMobileInfo, TakesSavedValuesOverOnlyWhenAllThreeAreValid) {
  const std::string token16 = "abcdefghijklmnop";
  struct Case {
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {R"({"port":1,"http_port":2,"token":")" + token16 + R"(","extra":true})", true},
      {R"({"port":0,"http_port":0,"token":")" + token16 + R"("})", true},
      {R"({"port":1,"http_port":2,"token":"abcdefghijklmno"})", false},
      {R"({"port":70000,"http_port":2,"token":")" + token16 + R"("})", false},
      {R"({"port":1.0,"http_port":2,"token":")" + token16 + R"("})", false},
      {R"({"port":-1,"http_port":2,"token":")" + token16 + R"("})", false},
      {R"({"port":1,"token":")" + token16 + R"("})", false},
      {R"([1,2])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_saved_mobile_info(c.text).has_value(), c.taken) << c.text;
  EXPECT_TRUE(token_matches("abc", "abc"));
  EXPECT_FALSE(token_matches("ab", "abc"));
  EXPECT_FALSE(token_matches("abcd", "abc"));
}

TEST_F(PhoneBridge, AuthenticationRules) {
  auto info = start();
  {
    WsClient phone(info.port);
    EXPECT_EQ(phone.request({{"type", "ping"}}),
              Json({{"type", "auth_err"}, {"message", "not authenticated"}}));
    EXPECT_TRUE(phone.closed());
  }
  {
    WsClient phone(info.port);
    EXPECT_EQ(phone.request({{"type", "auth"}, {"token", info.token.substr(0, 10)}})["message"], "bad token");
    EXPECT_TRUE(phone.closed());
  }
  {
    WsClient phone(info.port);
    // Parse errors are answered before authentication too, and the connection stays.
    EXPECT_EQ(phone.request("nope")["message"].get<std::string>().substr(0, 7), "parse: ");
    EXPECT_EQ(phone.request(Json::object())["message"], "parse: missing field `type` at line 1 column 2");
    EXPECT_EQ(phone.request({{"type", "auth"}, {"token", info.token}}),
              Json({{"type", "auth_ok"}, {"httpPort", info.http_port}}));
    EXPECT_EQ(phone.request({{"type", "ping"}})["type"], "pong");
    // A wrong token closes even an authenticated connection.
    EXPECT_EQ(phone.request({{"type", "auth"}, {"token", "x"}})["message"], "bad token");
    EXPECT_TRUE(phone.closed());
  }
  {
    WsClient phone(info.port, {{"x-korvane-token", info.token}});
    EXPECT_EQ(phone.request({{"type", "list"}}), Json({{"type", "sessions"}, {"sessions", Json::array()}}));
  }
  {
    WsClient phone(info.port, {{"x-korvane-token", info.token + "\xc3\xa9"}});
    EXPECT_EQ(phone.request({{"type", "list"}})["message"], "not authenticated");
  }
  {
    // A page of a named site may not connect at all.
    EXPECT_THROW(WsClient(info.port, {{"Origin", "http://evil.example"}}), boost::system::system_error);
  }
}

TEST_F(PhoneBridge, FramesAndLimits) {
  auto info = start();
  WsClient phone(info.port, {{"x-korvane-token", info.token}});
  phone.send_binary("{\"type\":\"ping\"}");
  phone.send_fragmented(R"({"type":"ping","padding":")" + std::string(5000, 'x') + "\"}", 700);
  EXPECT_EQ(phone.recv_json()["type"], "pong");  // the binary frame got no answer
  phone.send("");
  EXPECT_EQ(phone.recv_json()["message"], "parse: EOF while parsing a value at line 1 column 0");
  std::string nested = R"({"type":"ping","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  phone.send(nested);
  auto nested_reply = phone.recv_json();
  EXPECT_NE(nested_reply["message"].get<std::string>().find("recursion limit exceeded"),
            std::string::npos) << nested_reply.dump();
  EXPECT_EQ(phone.request({{"type", "ping"}})["type"], "pong");
  std::string huge = R"({"type":"ping","x":")" + std::string(17 * 1024 * 1024, 'x') + "\"}";
  try {
    phone.send(huge);
  } catch (const boost::system::system_error&) {
  }
  EXPECT_TRUE(phone.closed());
}

TEST_F(PhoneBridge, MirrorsTypesIntoAndDetachesFromASession) {
  auto info = start();
  auto session = spawn_session(app, {"/bin/cat"});
  ASSERT_TRUE(pty_write(session->pty_handle, "before\n"));
  ASSERT_TRUE(wait_until([&] { return session->output_bus->total() >= 14; }));
  std::string id = session->id.to_string();

  WsClient phone(info.port, {{"x-korvane-token", info.token}});
  auto listed = phone.request({{"type", "list"}});
  ASSERT_EQ(listed["sessions"].size(), 1u);
  EXPECT_EQ(listed["sessions"][0]["id"], id);

  EXPECT_EQ(phone.request({{"type", "attach"}, {"sessionId", Uuid::new_v4().to_string()}})["message"],
            "session not found");
  EXPECT_EQ(phone.request({{"type", "attach"}, {"sessionId", id}, {"cols", 100}, {"rows", 30}}),
            Json({{"type", "attached"}, {"sessionId", id}}));
  auto history = phone.recv_json();
  EXPECT_EQ(history["history"], true);
  EXPECT_NE(base64_decode(history["data"].get<std::string>())->find("before"), std::string::npos);

  set_input_origin(*session, InputOrigin::human);
  phone.send(Json({{"type", "input"}, {"data", base64_encode("typed\r")}}).dump());
  EXPECT_TRUE(phone.output_contains("typed\r\n"));
  EXPECT_EQ(session->state().input_origin, InputOrigin::system);

  phone.send(Json({{"type", "input"}, {"data", "dHlwZWQ"}}).dump());
  auto bad = phone.next_reply();
  EXPECT_EQ(bad["message"].get<std::string>().substr(0, 5), "b64: ");

  // write_to sends its text as it stands, base64-looking or not.
  phone.send(Json({{"type", "write_to"}, {"sessionId", id}, {"data", "aGk=\r"}, {"reqId", 9}}).dump());
  std::string seen;
  EXPECT_TRUE(phone.output_contains("aGk=", &seen)) << seen;
  auto ok = phone.next_reply();
  EXPECT_EQ(ok, Json({{"type", "write_ok"}, {"reqId", 9}}));

  phone.send(Json({{"type", "write_to"}, {"sessionId", Uuid::new_v4().to_string()}, {"data", "x"}}).dump());
  EXPECT_EQ(phone.next_reply(),
            Json({{"type", "error"}, {"message", "session not found"}, {"reqId", nullptr}}));

  // After detach no more output comes, and input goes nowhere.
  phone.send(R"({"type":"detach"})");
  ASSERT_TRUE(pty_write(session->pty_handle, "quiet\n"));
  phone.send(R"({"type":"ping"})");
  EXPECT_EQ(phone.next_reply()["type"], "pong");
  // Output that was already queued may still come; after the second pong none may.
  phone.send(R"({"type":"ping"})");
  EXPECT_EQ(phone.next_reply()["type"], "pong");
  phone.send(R"({"type":"ping"})");
  EXPECT_EQ(phone.recv_json(), Json({{"type", "pong"}}));
}

TEST_F(PhoneBridge, APhoneThatNeverReadsIsDroppedWithoutSlowingTheOthers) {
  // 40 MB of output is 53 MB of base64: more than the stalled phone's queue and socket
  // buffers hold, while the reading phone never falls that far behind.
  // The stalled phone holds the session only until the bus lets it go, and is dropped
  // once it has taken nothing for a while: both kept short here.
  app->view_limits.stall = std::chrono::milliseconds(1000);
  WsBridgeLimits limits;
  limits.stall_timeout = std::chrono::milliseconds(2000);
  auto info = start(limits);
  auto session = spawn_session(app, {"/bin/sh", "-c", "read go; head -c 40000000 /dev/zero | tr '\\0' x; echo; echo END"});
  std::string id = session->id.to_string();

  WsClient stalled(info.port, {{"x-korvane-token", info.token}});
  WsClient reader(info.port, {{"x-korvane-token", info.token}});
  EXPECT_EQ(stalled.request({{"type", "attach"}, {"sessionId", id}})["type"], "attached");
  EXPECT_EQ(reader.request({{"type", "attach"}, {"sessionId", id}})["type"], "attached");
  ASSERT_TRUE(pty_write(session->pty_handle, "go\n"));
  // The reading phone gets everything through to the end.
  size_t xs = 0;
  bool end = false;
  for (int i = 0; i < 100000 && !end; ++i) {
    auto msg = reader.recv_json();
    if (msg == Json("closed")) break;
    auto bytes = *base64_decode(msg["data"].get<std::string>());
    xs += std::count(bytes.begin(), bytes.end(), 'x');
    end = bytes.find("END") != std::string::npos;
  }
  EXPECT_TRUE(end);
  // Every byte arrives: the session waits for the phone instead of skipping.
  EXPECT_EQ(xs, 40000000u);
  // The stalled one is cut off, seen without reading a byte (which would start it again).
  EXPECT_TRUE(wait_until([&] { return stalled.hung_up(); }, std::chrono::seconds(60)));
}

TEST_F(PhoneBridge, FileAndCanvasRequests) {
  auto info = start();
  auto plugins = home.path() / "korvane" / "plugins";
  testing::write_file(plugins / "p" / "exact.txt", std::string(4'194'304, 'a'));
  testing::write_file(plugins / "p" / "over.txt", std::string(4'194'305, 'a'));
  testing::write_file(plugins / "p" / "bad.txt", "\xff\xfe");
  testing::write_file(home.path() / "secret.txt", "secret");
  std::filesystem::create_symlink(home.path() / "secret.txt", plugins / "p" / "link.txt");
  ::mkfifo((plugins / "p" / "fifo").c_str(), 0600);

  WsClient phone(info.port, {{"x-korvane-token", info.token}});
  auto read = [&](const std::string& path) {
    return phone.request({{"type", "read_file"}, {"path", (plugins / "p" / path).string()}});
  };
  EXPECT_EQ(read("exact.txt")["contents"].get<std::string>().size(), 4'194'304u);
  EXPECT_EQ(read("over.txt"), Json({{"type", "read_file_err"}, {"message", "file too large"}, {"reqId", nullptr}}));
  EXPECT_EQ(read("bad.txt")["message"].get<std::string>().substr(0, 6), "read: ");
  EXPECT_EQ(read("link.txt")["message"], "path outside plugins root");
  EXPECT_EQ(read("fifo")["type"], "read_file_err");
  EXPECT_EQ(phone.request({{"type", "read_file"}, {"path", (home.path() / "secret.txt").string()}, {"reqId", 4}}),
            Json({{"type", "read_file_err"}, {"message", "path outside plugins root"}, {"reqId", 4}}));

  auto target = plugins / "p" / "new.txt";
  EXPECT_EQ(phone.request({{"type", "write_file"}, {"path", target.string()}, {"contents", "aGk="}, {"reqId", 1}}),
            Json({{"type", "write_ok"}, {"reqId", 1}}));
  EXPECT_EQ(testing::read_file(target), "aGk=");
  EXPECT_EQ(phone.request({{"type", "write_file"}, {"path", (home.path() / "out.txt").string()}, {"contents", "x"}}),
            Json({{"type", "error"}, {"message", "path outside plugins root"}, {"reqId", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "out.txt"));
  EXPECT_EQ(phone.request({{"type", "write_file"}, {"path", (plugins / "nope" / "x").string()}, {"contents", "x"}})
                ["message"].get<std::string>().substr(0, 14),
            "canonicalize: ");
  EXPECT_EQ(phone.request({{"type", "canvas_list"}}), Json({{"type", "canvases"}, {"canvases", Json::array()}}));

  auto asked = phone.request({{"type", "new_session"}, {"cwd", "/tmp"}, {"reqId", 5}});
  EXPECT_EQ(asked, Json({{"type", "new_session_ok"}, {"ok", true}, {"reqId", 5}}));
  EXPECT_EQ(sink->payloads("mcp://spawn-session"),
            std::vector<std::string>{R"({"agent":null,"codexFullAccess":null,"cwd":"/tmp","label":null,"spawnedBy":null})"});
}

TEST_F(PhoneBridge, SessionListCarriesTheAgentsActivity) {
  auto cwd = home.path() / "work";
  std::filesystem::create_directories(cwd / ".korvane");
  auto info = start();
  auto session = spawn_session(app, {"/bin/cat"}, cwd.string());
  testing::write_file(cwd / ".korvane" / ("status-" + session->id.to_string() + ".json"),
                      R"({"scope":7,"phase":null,"waiting":["review"],"progress":1})");
  WsClient phone(info.port, {{"x-korvane-token", info.token}});
  auto entry = phone.request({{"type", "list"}})["sessions"][0];
  EXPECT_EQ(entry["scope"], 7);
  EXPECT_EQ(entry["waiting"], Json::array({"review"}));
  EXPECT_FALSE(entry.contains("phase"));
  EXPECT_FALSE(entry.contains("progress"));
  EXPECT_EQ(entry["status"], "starting");
}

// One client that shares no code with us: node's ws package.
TEST_F(PhoneBridge, AnIndependentClientPairsMirrorsAndTypes) {
  auto node = find_on_path("node");
  std::string ui = std::string(KORVANE_SOURCE_DIR) + "/ui";
  if (!node || !std::filesystem::exists(ui + "/node_modules/ws"))
    GTEST_SKIP() << "node or ui/node_modules/ws missing (run npm ci in ui/)";
  auto info = start();
  auto session = spawn_session(app, {"/bin/cat"});
  ChildLaunch launch;
  launch.program = *node;
  launch.args = {std::string(KORVANE_SOURCE_DIR) + "/tests/phone_ws_client.mjs", ui,
               std::to_string(info.port), info.token};
  launch.env = Environment::current();
  auto run = run_child(launch, std::chrono::seconds(20));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0u) << run->out << run->err;
  EXPECT_NE(run->out.find("echoed hello-from-node"), std::string::npos) << run->out << run->err;
}

// Sends the request and answers what comes back until the server closes, or until 5 s
// of silence. An interrupted call is made again.
std::string http_exchange(uint16_t port, const std::string& request, bool half_close = true) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  sockaddr_in address = loopback_address(port);
  EXPECT_TRUE(connect_socket(socket.native_handle(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  timeval tv{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  boost::system::error_code ec;
  for (size_t sent = 0; sent < request.size();) {
    sent += socket.write_some(asio::buffer(request.data() + sent, request.size() - sent), ec);
    if (ec && ec != asio::error::interrupted) break;
  }
  if (half_close) socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string out;
  char buffer[65536];
  for (;;) {
    size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec == asio::error::interrupted) continue;
    if (ec) break;
    out.append(buffer, n);
  }
  return out;
}

TEST_F(PhoneBridge, FileServerAnswersByteForByte) {
  auto web = home.path() / "dist";
  std::filesystem::create_directories(web / "a");
  testing::write_file(web / "mobile-plugin.html", "<p>hi</p>");
  testing::write_file(web / "secret.txt", "s");
  testing::write_file(web / "a" / "b.css", "b{}");
  testing::write_file(web / "logo.PNG", "png");
  std::filesystem::create_directories(home.path() / "korvane" / "canvases");
  testing::write_file(home.path() / "korvane" / "canvases" / "index.json", "[]");
  std::filesystem::create_symlink("/etc/passwd", web / "passwd");

  uint16_t port = serve_files(web, {});

  auto found = [](std::string type, std::string body, bool cors = true) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + (cors ? "Access-Control-Allow-Origin: *\r\n" : "") + "Connection: close\r\n\r\n" + body;
  };
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
  const std::string html = "text/html; charset=utf-8";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", found(html, "<p>hi</p>")},
      {"GET /mobile-plugin.html?x=1 HTTP/1.1\r\n\r\n", found(html, "<p>hi</p>")},
      {"POST /secret.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", found("application/octet-stream", "s")},
      {"HEAD /a//b.css HTTP/1.1\r\n\r\n", found("text/css; charset=utf-8", "b{}")},
      {"GET /../secret.txt HTTP/1.1\r\n\r\n", found("application/octet-stream", "s")},
      {"GET /%2E%2e/secret.txt HTTP/1.1\r\n\r\n", found("application/octet-stream", "s")},
      {"GET /..%5c..%5csecret.txt HTTP/1.1\r\n\r\n", not_found},
      {"GET //etc/passwd HTTP/1.1\r\n\r\n", not_found},
      {"GET /passwd HTTP/1.1\r\n\r\n", not_found},
      {std::string("GET /secret.txt\0 HTTP/1.1\r\n\r\n", 29), not_found},
      {"GET /logo.PNG HTTP/1.1\r\n\r\n", found("application/octet-stream", "png")},
      {"GET /canvas/index.json HTTP/1.1\r\n\r\n", found("application/json", "[]", false)},
      {"GET /canvas/ HTTP/1.1\r\n\r\n", not_found},
      {"GET /missing HTTP/1.1\r\n\r\n", not_found},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", not_found},
      {"", found(html, "<p>hi</p>")},
      {"GET\r\n\r\n", found(html, "<p>hi</p>")},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(http_exchange(port, request), expected) << request;
  // A 1 MB request line and an idle client are dropped without an answer. The head
  // limit is short only on a server of its own, so that no slow start of a client
  // above could run into it.
  EXPECT_EQ(http_exchange(port, "GET /" + std::string(1'000'000, 'a')), "");
  HttpLimits quick;
  quick.head_timeout = std::chrono::milliseconds(300);
  uint16_t quick_port = serve_files(web, quick);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_exchange(quick_port, "GET / HTTP/1.1\r\n", false), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(PhoneBridge, PairingWithStandInPrograms) {
  auto bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  auto script = [&](const std::string& name, const std::string& body) {
    testing::write_file(bin / name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  };
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  PairingSources sources;
  sources.ifconfig = (bin / "ifconfig").string();
  sources.proc_net_route = (home.path() / "route").string();
  sources.program_limit = std::chrono::milliseconds(2000);

  EXPECT_EQ(mobile_pairing(sources).error().substr(0, 13), "mobile-info: ");
  std::filesystem::create_directories(info_path().parent_path());
  testing::write_file(info_path(), R"({"port":70000,"token":"t"})");
  EXPECT_EQ(mobile_pairing(sources).error(), "mobile-info に port が無い");
  testing::write_file(info_path(), R"({"port":7,"token":1})");
  EXPECT_EQ(mobile_pairing(sources).error(), "mobile-info に token が無い");
  testing::write_file(info_path(), R"({"port":7,"token":"0123456789"})");

  script("tailscale", "if [ \"$1\" = status ]; then echo '{\"Self\":{\"DNSName\":\"box.tail1234.ts.net.\"}}'; "
                      "else echo 100.101.102.103; echo fd7a::1; fi\n");
  testing::write_file(home.path() / "route",
                      "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                      "lo\t00000000\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  auto pairing = mobile_pairing(sources);
  ASSERT_TRUE(pairing);
  EXPECT_EQ(record_text(*pairing),
            R"x({"port":7,"token":"0123456789","hosts":[{"label":"出先でも (Tailscale)","addr":"100.101.102.103","roams":true},)x"
            R"x({"label":"同じ Wi-Fi","addr":"127.0.0.1","roams":false},{"label":"シミュレータ","addr":"127.0.0.1","roams":false}],"lanAllowed":false})x");
  // Pairing learns the machine's tailnet name, which the servers then answer to.
  EXPECT_TRUE(phone_host_allowed("box.tail1234.ts.net"));
  set_tailnet_host_name("");

  // An address outside the tailnet range, then ifconfig's words.
  script("tailscale", "echo 192.168.1.2\n");
  script("ifconfig", "echo 'inet 100.128.0.1 inet 100.12.0.1 inet 100.64.0.7 mask'\n");
  EXPECT_EQ(tailnet_address(sources), "100.64.0.7");
  script("ifconfig", "echo 'inet 100.128.0.1'\n");
  EXPECT_EQ(tailnet_address(sources), std::nullopt);
  // A program that hangs is cut off by the limit.
  script("tailscale", "exec sleep 30\n");
  sources.program_limit = std::chrono::milliseconds(200);
  EXPECT_EQ(tailnet_address(sources), std::nullopt);
  ::setenv("PATH", old_path.c_str(), 1);

  ASSERT_TRUE(set_mobile_lan_allowed(true));
  EXPECT_EQ(testing::read_file(home.path() / ".config/korvane/mobile-lan.json"), "{\n  \"allowLan\": true\n}");
  EXPECT_TRUE(mobile_lan_allowed());
  testing::write_file(home.path() / ".config/korvane/mobile-lan.json", R"({"allowLan":"true"})");
  EXPECT_FALSE(mobile_lan_allowed());
}


// A raw client: connected, with a small receive buffer when it stands for a client that
// stops reading.
Fd raw_client(uint16_t port, int receive_buffer = 0) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receive_buffer > 0)
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address = loopback_address(port);
  EXPECT_TRUE(connect_socket(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  timeval tv{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// What the peer sends until it closes, or until 5 s of silence.
std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

size_t bytes_waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

long resident_mib() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

TEST_F(PhoneBridge, FileServerStreamsCapsAndCutsOffClientsThatStopReading) {
  auto web = home.path() / "dist";
  std::filesystem::create_directories(web);
  std::string canvas(20 << 20, '\0');
  for (size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  testing::write_file(web / "canvas.html", canvas);
  testing::write_file(web / "small.txt", "small");
  const std::string get = "GET /canvas.html HTTP/1.1\r\n\r\n";

  // A client that reads gets the whole file in its pieces, byte for byte (from a server
  // with the usual write limit, which no slow read of a loaded machine comes near).
  {
    auto client = raw_client(serve_files(web, {}));
    ASSERT_TRUE(send_all(client.get(), get));
    std::string reply = read_all(client.get());
    auto body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(reply.find("Content-Length: 20971520\r\n"), std::string::npos);
    EXPECT_TRUE(reply.substr(body + 4) == canvas) << reply.size();
  }

  // 30 clients that never read cost the server a piece each, not a copy of the file
  // (30 copies would be 600 MiB): measured once each has been sent what fits.
  HttpLimits limits;
  limits.write_timeout = std::chrono::milliseconds(800);
  uint16_t port = serve_files(web, limits);
  long before = resident_mib();
  std::vector<Fd> stalled;
  for (int i = 0; i < 30; ++i) {
    stalled.push_back(raw_client(port, 4096));
    ASSERT_TRUE(send_all(stalled.back().get(), get));
  }
  ASSERT_TRUE(wait_until([&] {
    return std::all_of(stalled.begin(), stalled.end(), [](const Fd& fd) { return bytes_waiting(fd.get()) > 0; });
  }));
  EXPECT_LT(resident_mib() - before, 150);
  // A write that takes nothing for the write limit ends the connection: the client that
  // reads at last finds the file cut short, then the close.
  ASSERT_TRUE(wait_until([&] { return peer_hung_up(stalled.front().get()); }));
  EXPECT_LT(read_all(stalled.front().get()).size(), canvas.size());

  // At the cap, the connection idle longest makes way for a newcomer.
  HttpLimits capped;
  capped.max_connections = 3;
  uint16_t capped_port = serve_files(web, capped);
  std::vector<Fd> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(raw_client(capped_port));
  ASSERT_TRUE(send_all(idle[1].get(), "G"));  // some progress: no longer the idlest
  ASSERT_TRUE(wait_until([&] { return testing::sockets_on_port(capped_port).size() == 4; }));
  auto newcomer = raw_client(capped_port);
  ASSERT_TRUE(send_all(newcomer.get(), "GET /small.txt HTTP/1.1\r\n\r\n"));
  EXPECT_NE(read_all(newcomer.get()).find("\r\n\r\nsmall"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return peer_hung_up(idle[0].get()); }));
  EXPECT_FALSE(peer_hung_up(idle[1].get()));
}

TEST(PhoneHosts, NamesTheServersAnswerTo) {
  char own[256] = {};
  ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
  set_tailnet_host_name("");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:8080", true}, {"[::1]:1", true}, {"10.1.2.3", true}, {"localhost", true},
      {"LocalHost:80", true}, {own, true}, {std::string(own) + ":9", true},
      {"evil.example", false}, {"evil.example:80", false}, {"box.tail1234.ts.net", false},
      {"[evil]:80", false}, {"", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(phone_host_allowed(host), allowed) << host;
  set_tailnet_host_name("box.tail1234.ts.net");
  EXPECT_TRUE(phone_host_allowed("box.tail1234.ts.net:8080"));
  EXPECT_TRUE(phone_host_allowed("BOX.tail1234.ts.net."));
  EXPECT_FALSE(phone_host_allowed("tail1234.ts.net"));
  set_tailnet_host_name("");
}

TEST_F(PhoneBridge, OnlyTheBridgesOwnWebAppMayOpenASocket) {
  auto info = start();
  std::string http = std::to_string(info.http_port);
  char own[256] = {};
  ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
  const std::vector<std::pair<std::string, bool>> origins = {
      {"http://127.0.0.1:" + http, true},
      {"http://localhost:" + http, true},
      {"http://[::1]:" + http, true},
      {"http://" + std::string(own) + ":" + http, true},
      {"http://127.0.0.1:" + std::to_string(info.http_port + 1), false},
      {"http://127.0.0.1", false},
      {"https://127.0.0.1:" + http, false},
      {"http://192.0.2.1:" + http, false},
      {"http://evil.example:" + http, false},
      {"http://127.0.0.1:" + http + "@evil.example", false},
      {"null", false},
  };
  for (const auto& [origin, admitted] : origins) {
    bool opened = true;
    try {
      WsClient phone(info.port, {{"Origin", origin}});
    } catch (const boost::system::system_error&) {
      opened = false;
    }
    EXPECT_EQ(opened, admitted) << origin;
  }
  // The handshake names no library and no version.
  std::string reply = http_exchange(info.port,
                                    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
  EXPECT_EQ(reply.find("Beast"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Boost"), std::string::npos) << reply;
}

TEST_F(PhoneBridge, AtTheCapTheOldestStrangerMakesWayForThePhone) {
  WsBridgeLimits limits;
  limits.max_unauthenticated = 3;
  auto info = start(limits);
  WsClient trusted(info.port, {{"x-korvane-token", info.token}});
  EXPECT_EQ(trusted.request({{"type", "ping"}})["type"], "pong");
  std::vector<std::unique_ptr<WsClient>> strangers;
  for (int i = 0; i < 3; ++i) strangers.push_back(std::make_unique<WsClient>(info.port));
  // The phone comes at the cap; the stranger who came first goes.
  WsClient phone(info.port);
  EXPECT_EQ(phone.request({{"type", "auth"}, {"token", info.token}})["type"], "auth_ok");
  EXPECT_TRUE(strangers[0]->ended());
  // More strangers never push out a connection that showed the token.
  for (int i = 0; i < 10; ++i) strangers.push_back(std::make_unique<WsClient>(info.port));
  EXPECT_EQ(trusted.request({{"type", "ping"}})["type"], "pong");
  EXPECT_EQ(phone.request({{"type", "ping"}})["type"], "pong");
}

TEST_F(PhoneBridge, StrangersHearNothingOfTheirInputAndSendLittle) {
  auto info = start();
  const std::string tag(30000, 'Q');
  {
    WsClient stranger(info.port);
    auto message = stranger.request({{"type", tag}})["message"].get<std::string>();
    EXPECT_EQ(message.rfind("parse: unknown variant, expected one of `auth`, ", 0), 0u) << message.substr(0, 80);
    EXPECT_TRUE(message.ends_with(", `write_to` at line 1 column 30010")) << message;
    EXPECT_EQ(message.find('Q'), std::string::npos) << message.substr(0, 80);
    // The connection stays, and the phone may still authenticate on it.
    EXPECT_EQ(stranger.request({{"type", "auth"}, {"token", info.token}})["type"], "auth_ok");
  }
  {
    // More than an "auth" could need ends the connection before the token...
    WsClient stranger(info.port);
    try {
      stranger.send(R"({"type":"auth","token":")" + std::string(100000, 'x') + "\"}");
    } catch (const boost::system::system_error&) {
    }
    EXPECT_TRUE(stranger.ended());
  }
  // ...and is read after it, answered as the protocol says.
  WsClient phone(info.port, {{"x-korvane-token", info.token}});
  auto answer = phone.request({{"type", std::string(100000, 'Q')}})["message"].get<std::string>();
  EXPECT_NE(answer.find(std::string(100000, 'Q')), std::string::npos);
}

TEST_F(PhoneBridge, AnEmptyScrollbackIsFollowedByLiveOutputOnly) {
  auto info = start();
  auto session = spawn_session(app, {"/bin/cat"});
  WsClient phone(info.port, {{"x-korvane-token", info.token}});
  EXPECT_EQ(phone.request({{"type", "attach"}, {"sessionId", session->id.to_string()}})["type"], "attached");
  ASSERT_TRUE(pty_write(session->pty_handle, "live\n"));
  auto first = phone.recv_json();
  EXPECT_EQ(first["type"], "output");
  EXPECT_EQ(first["history"], false);
}

TEST_F(PhoneBridge, RepliesQueuedBeforeTheCloseGoOutFirst) {
  auto info = start();
  WsClient phone(info.port, {{"x-korvane-token", info.token}});
  for (int i = 0; i < 50; ++i) phone.send(R"({"type":"list"})");
  phone.send_raw_close();
  int replies = 0;
  for (auto msg = phone.recv_json(); msg != Json("closed"); msg = phone.recv_json())
    replies += msg["type"] == "sessions" ? 1 : 0;
  EXPECT_EQ(replies, 50);
}

// The web views' helper processes are started the way this child is: without closing
// what the parent holds. The dev view itself needs the window; the child stands in.
TEST_F(PhoneBridge, ADroppedPeerIsDisconnectedThoughAChildStartedAfterIt) {
  WsBridgeLimits limits;
  limits.auth_timeout = std::chrono::milliseconds(500);
  auto info = start(limits);
  WsClient stranger(info.port);
  pid_t child = 0;
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  for (uint16_t port : {info.port, info.http_port}) {
    auto sockets = testing::sockets_on_port(port);
    EXPECT_FALSE(sockets.empty()) << port;
    for (auto [fd, close_on_exec] : sockets) EXPECT_TRUE(close_on_exec) << "port " << port << " fd " << fd;
  }
  // Dropped at the authentication limit, the stranger hears of it at once.
  EXPECT_TRUE(stranger.ended());
  EXPECT_TRUE(kill_child(child));
}

// Connections waiting to be accepted on the loopback listener at `port`.
std::optional<unsigned long> accept_queue(uint16_t port) {
  std::istringstream table(testing::read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues;
    fields >> slot >> address >> remote >> state >> queues;
    if (address == local && state == "0A") return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

TEST_F(PhoneBridge, UnderALowDescriptorLimitSessionsStillStart) {
  WsBridgeLimits limits;
  limits.max_unauthenticated = 100000;  // only the reserve holds the crowd back
  limits.descriptor_reserve = 64;
  auto info = start(limits);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // A crowd in another process holds 300 connections to each server.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  pid_t crowd = ::fork();
  if (crowd == 0) {
    ::close(hold[1]);
    ::setrlimit(RLIMIT_NOFILE, &old);
    for (uint16_t port : {info.port, info.http_port}) {
      for (int i = 0; i < 300; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
    }
    char c = 1;
    (void)::write(ready[1], &c, 1);
    (void)::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ssize_t got;
  do got = ::read(ready[0], &c, 1);
  while (got < 0 && errno == EINTR);
  EXPECT_EQ(got, 1);
  // The servers see the whole crowd through, keeping half the reserve free...
  EXPECT_TRUE(wait_until([&] { return accept_queue(info.port) == 0u && accept_queue(info.http_port) == 0u; }))
      << "still waiting: " << accept_queue(info.port).value_or(0) << " and " << accept_queue(info.http_port).value_or(0);
  EXPECT_LE(open_descriptor_count(), 256u - 32);
  // ...so a session can still start.
  auto bus = bus_new(app->view_limits);
  auto started = spawn_pty_session(PtyLaunch{"/bin/cat", {}, "/", {}, 80, 24}, bus);
  EXPECT_TRUE(started) << (started ? "" : started.error());
  if (started) (void)pty_write(*started, "\x04");

  ::close(hold[1]);
  ::close(ready[0]);
  EXPECT_TRUE(wait_child(crowd));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

TEST_F(PhoneBridge, OnlyOurOwnSettingsFolderIsMadePrivate) {
  MobileInfo info{1, 2, "abcdefghijklmnop", 3};
  auto mode_of = [](const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  };
  auto own = home.path() / ".config" / "korvane";
  std::filesystem::create_directories(own);
  ::chmod(own.c_str(), 0755);
  ASSERT_TRUE(write_mobile_info_file(own / "mobile-info.json", info));
  EXPECT_EQ(mode_of(own), 0700u);

  // A folder the user named through KORVANE_MOBILE_INFO is theirs: left as it is, and
  // the token not written where others may read it.
  auto shared = home.path() / "shared";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  auto refused = write_mobile_info_file(shared / "mobile-info.json", info);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("open to other users (mode 0755)"), std::string::npos) << refused.error();
  EXPECT_EQ(mode_of(shared), 0755u);
  EXPECT_FALSE(std::filesystem::exists(shared / "mobile-info.json"));
  ::chmod(shared.c_str(), 0700);
  EXPECT_TRUE(write_mobile_info_file(shared / "mobile-info.json", info));
}

}  // namespace
}  // namespace korvane
