/*
 * Tests the browser commands that list tabs and capture a tab's screenshot, from the HTTP fetch of
 * the target list to the WebSocket call that returns the picture. StandInServer plays the HTTP
 * side with canned responses, while FakeDevTools plays the WebSocket side through a script given
 * by each test. A capture test usually starts FakeDevTools first, because page_list needs its URL
 * to build the list that StandInServer then serves to a Cdp on that port. Cdp goes through the
 * command table and compares text answers; tests that need overlapping calls or the connection's
 * state run cdp_capture_screenshot directly with start_on and run_on. Two tests use an installed
 * chromium instead of the fakes.
 */
#include "browser/cdp.hpp"
#include "browser/cdp_client.hpp"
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
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "command_support.hpp"
#include "headless_chromium.hpp"
#include "app/commands.hpp"
#include "session_support.hpp"
#include "util/base64.hpp"

namespace korvane {
namespace {

using testing::call_json;

// A loopback HTTP server that answers every request with one fixed response, or never
// answers when the response is empty.
class StandInServer {
 public:
  // With a body delay the head goes at once and the rest of the response after it.
  explicit StandInServer(std::string response, std::chrono::milliseconds body_delay = {})
      : response_(std::move(response)), body_delay_(body_delay) {
    // The listener exists before the thread starts, so port() is valid and clients can connect as
    // soon as the constructor returns.
    listener_ = testing::loopback_listener(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag and the shutdown make a blocked accept4 return, join waits for
  // serve to finish, and only then is the descriptor closed, so serve never calls accept4 on a
  // closed or reused number.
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
  // Handles one connection at a time on the server's own thread, so a delayed body also delays the
  // next client.
  void serve() {
    std::vector<int> held;
    while (!stopping_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 && errno == EINTR) continue;
      if (client < 0) break;
      std::string request;
      char buffer[4096];
      // The blank line ends a request head, and it may arrive over several reads. A client that
      // hangs up early leaves a partial or empty request, which still goes through the steps
      // below.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        // Later requests do not overwrite the first. A connection that sent nothing leaves the
        // string empty, so the next one can still fill it.
        if (first_request_.empty()) first_request_ = request;
      }
      if (response_.empty()) {
        held.push_back(client);  // silent: keep the connection open, answer nothing
        continue;
      }
      // With a delay, head counts the bytes up to and including the blank line, so the response
      // must contain one: for a body of "[]" it is the size less 2. Without a delay it is the
      // whole size, and the second write below sends zero bytes.
      size_t head = body_delay_.count() > 0 ? response_.find("\r\n\r\n") + 4 : response_.size();
      (void)::write(client, response_.data(), head);
      std::this_thread::sleep_for(body_delay_);
      (void)::write(client, response_.data() + head, response_.size() - head);
      ::close(client);
    }
    // Silent connections are closed only here, when the server is ending, so until then their
    // clients see neither data nor an end of stream.
    for (int fd : held) ::close(fd);
  }

  std::string response_;
  std::chrono::milliseconds body_delay_;
  int listener_ = -1;
  uint16_t port_ = 0;
  // Written by the destroying thread and read by serve without the mutex, hence atomic.
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::string first_request_;
  std::thread thread_;
};

// Content-Length is taken from the body, so an error case built with this tests its status or its
// JSON and not a wrong length.
std::string http_response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Member order counts here: app's initializer uses runtime, so runtime must be declared first.
struct Cdp {
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  StateHandlePtr app = std::make_shared<StateHandle>(std::make_shared<testing::RecordingSink>(), runtime);
  std::unique_ptr<CommandDispatch> dispatch;

  // The table is filled for this port and these limits and then moved into the dispatcher, so two
  // Cdp objects can aim at different servers or use different limits in one test.
  explicit Cdp(uint16_t port, std::chrono::milliseconds timeout = cdp_fetch_timeout,
               ChromeTimings chrome = {}) {
    CommandTable table;
    register_browser_commands(table, port, timeout, chrome);
    dispatch = std::make_unique<CommandDispatch>(std::move(table));
  }
  // Folds success and failure into one string by prefix, so a single comparison checks both the
  // outcome and the text. It returns only once the answer is there.
  std::string call(const std::string& name, const std::string& args = "{}") {
    auto answer = call_json(*dispatch, app, name, args);
    return (answer.ok ? "ok " : "error ") + answer.text;
  }
};

// The second target has no webSocketDebuggerUrl and is not a page, yet it is listed; the extra
// fields of the first are left out of the summary.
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
  // rfind with position 0 can match only at the start, so this is a prefix test; it is used the
  // same way further down. The request seen is that of cdp_list_tabs, the first call made.
  EXPECT_EQ(server.first_request().rfind("GET /json/list HTTP/1.1\r\n", 0), 0u) << server.first_request();
}

TEST(Cdp, EmptyListIsAvailable) {
  StandInServer server(http_response("200 OK", "[]"));
  Cdp cdp(server.port());
  EXPECT_EQ(cdp.call("cdp_available"), "ok true");
  EXPECT_EQ(cdp.call("cdp_list_tabs"), "ok []");
}

// Each bad response is tried with both commands: listing passes the reason on as an error, while
// the availability check succeeds with false.
TEST(Cdp, FetchErrorsRejectTheListAndMakeAvailableFalse) {
  struct Case {
    std::string response;
    std::string rejection;
  };
  // The cases go from the outside in: HTTP status, then the JSON's outer type, a missing field,
  // JSON cut short (the text "[1," ends at column 3), and last a reply that is not HTTP.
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
  // Here no server accepts at all, so the failure comes from the connect and not from a response.
  Cdp nothing_listening(testing::closed_loopback_port());
  EXPECT_EQ(nothing_listening.call("cdp_list_tabs"), "error cdp http: Connection refused");
  EXPECT_EQ(nothing_listening.call("cdp_available"), "ok false");
}

TEST(Cdp, SilentEndpointTimesOutAfterThreeSeconds) {
  StandInServer server("");
  Cdp cdp(server.port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cdp.call("cdp_list_tabs"), "error cdp timeout");
  // The bound sits 100 ms under three seconds to leave room for timer slack; it shows that the
  // call waited and did not fail early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  // The same server can take this second client because serve parks a silent connection and goes
  // back to accepting.
  Cdp quick(server.port(), std::chrono::milliseconds(100));
  EXPECT_EQ(quick.call("cdp_available"), "ok false");
}

// The head arrives at once and the body 600 ms later, three times the 200 ms limit, yet the call
// succeeds. A limit over the whole exchange would make this fail.
TEST(Cdp, TheLimitCoversTheHeadNotASlowBody) {
  StandInServer server(http_response("200 OK", "[]"), std::chrono::milliseconds(600));
  Cdp cdp(server.port(), std::chrono::milliseconds(200));
  EXPECT_EQ(cdp.call("cdp_list_tabs"), "ok []");
}

// A headless chromium in a profile folder of the test's own.
class Chromium {
 public:
  std::optional<uint16_t> port() const { return chromium_.port(); }

 private:
  // Declared before chromium_, whose initializer needs the path; destruction runs the other way,
  // so the folder outlasts the browser object.
  testing::TempDir profile_;
  testing::HeadlessChromium chromium_{profile_.path(), "about:blank"};
};

TEST(Cdp, RealHeadlessChromiumListsItsPage) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium")) << "scripts/setup installs chromium";
  Chromium chromium;
  auto port = chromium.port();
  ASSERT_TRUE(port) << "chromium did not open its DevTools endpoint";
  Cdp cdp(*port);
  EXPECT_EQ(cdp.call("cdp_available"), "ok true");
  std::string list;
  // The endpoint can answer before the page shows up in the list, so the list is fetched again
  // until it does. The last answer is kept outside the lambda for the failure message.
  ASSERT_TRUE(testing::wait_until([&] {
    list = cdp.call("cdp_list_tabs");
    return list.find(R"("url":"about:blank")") != std::string::npos;
  })) << list;
  EXPECT_EQ(list.rfind(R"(ok [{"id":")", 0), 0u) << list;
  EXPECT_NE(list.find(R"(","title":")"), std::string::npos) << list;
  EXPECT_EQ(list.find("webSocketDebuggerUrl"), std::string::npos) << list;
}

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// A DevTools endpoint on a loopback WebSocket that hands every text message to a
// script, which answers through the peer as it likes (or not at all).
class FakeDevTools {
 public:
  // Borrows the session's stream, so it is valid only while serve is running. Its writes and close
  // throw on failure, which serve catches to end the session.
  struct Peer {
    websocket::stream<net::ip::tcp::socket>& ws;
    void text(const std::string& message) {
      ws.text(true);
      ws.write(net::buffer(message));
    }
    void binary(const std::string& message) {
      ws.binary(true);
      ws.write(net::buffer(message));
    }
    void close() { ws.close(websocket::close_code::normal); }
  };
  using Script = std::function<void(Peer&, const nlohmann::json& request)>;

  // Port 0 lets the system pick a free one, which port() reads back. The acceptor is already
  // listening when the thread starts, so ws_url can be handed out at once.
  explicit FakeDevTools(Script script)
      : script_(std::move(script)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { accept(); });
  }
  // Stops in two stages. The accept thread is joined first, so no socket or session can be added
  // afterwards; then the sockets are shut down, which makes blocked reads in serve fail and their
  // threads return.
  ~FakeDevTools() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    std::vector<std::thread> sessions;
    {
      std::lock_guard lock(mutex_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
      // The threads are moved out so that they are joined without the mutex held: serve takes it
      // to record messages, and joining under it could deadlock.
      sessions.swap(sessions_);
    }
    for (auto& session : sessions) session.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string ws_url(const std::string& id) const {
    return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/page/" + id;
  }
  // Counts connections accepted so far, closed ones included, because sockets_ never shrinks. A
  // result of 1 therefore means that the client never reconnected.
  int connections() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sockets_.size());
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string first_handshake() {
    std::lock_guard lock(mutex_);
    return handshakes_.empty() ? "" : handshakes_.front();
  }

 private:
  void accept() {
    for (;;) {
      net::ip::tcp::socket socket(io_);
      beast::error_code error;
      acceptor_.accept(socket, error);
      if (error) return;
      // Held over both additions, so the destructor and connections() never see a socket without
      // its session.
      std::lock_guard lock(mutex_);
      // The number must be read before the socket is moved into the lambda below, since a
      // moved-from socket no longer has it.
      sockets_.push_back(socket.native_handle());
      sessions_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }
  void serve(net::ip::tcp::socket socket) {
    beast::error_code error;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // The upgrade request is read by hand so that its head can be recorded; the parsed request is
    // then passed to ws.accept, which would otherwise read it from the socket itself.
    beast::http::read(socket, buffer, request, error);
    if (error) return;
    {
      std::ostringstream head;
      head << request.base();
      std::lock_guard lock(mutex_);
      handshakes_.push_back(head.str());
    }
    websocket::stream<net::ip::tcp::socket> ws(std::move(socket));
    ws.accept(request, error);
    if (error) return;
    Peer peer{ws};
    for (;;) {
      // A read appends to the buffer, so without this each message would be parsed with the
      // earlier ones in front of it.
      buffer.clear();
      ws.read(buffer, error);
      if (error) return;
      std::string text = beast::buffers_to_string(buffer.data());
      {
        std::lock_guard lock(mutex_);
        // Recorded before the script runs, so once a client has its reply, received() already
        // holds the request. The lock is released first, because a script may take its time.
        received_.push_back(text);
      }
      try {
        script_(peer, nlohmann::json::parse(text));
      } catch (const std::exception&) {
        return;  // the script closed the socket, or the test ends
      }
    }
  }

  Script script_;
  // Must come before acceptor_, which is built from it. It is never run: the accept, reads and
  // writes here are blocking calls on plain threads.
  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  // Descriptor numbers only, kept for the shutdown in the destructor; the streams in serve own the
  // sockets.
  std::vector<int> sockets_;
  std::vector<std::thread> sessions_;
  std::vector<std::string> received_;
  std::vector<std::string> handshakes_;
};

// Builds a list with a single target. The id and the URL are independent, so a test can list a tab
// whose address leads elsewhere.
std::string page_list(const std::string& id, const std::string& ws_url, const std::string& type = "page") {
  nlohmann::json target = {{"id", id}, {"title", "t"}, {"type", type}, {"url", "about:blank"},
                           {"webSocketDebuggerUrl", ws_url}};
  return http_response("200 OK", nlohmann::json::array({target}).dump());
}

nlohmann::json reply_with_data(int64_t id, const std::string& data) {
  return {{"id", id}, {"result", {{"data", data}}}};
}

// "SlBFRw==" is the base64 of these bytes.
const std::string fake_jpeg = "JPEG";
// What cdp_capture_tab answers for that picture: the data is passed on as base64 in a data URL,
// and width and height are 0.
const std::string fake_answer = R"(ok {"dataUrl":"data:image/jpeg;base64,SlBFRw==","width":0,"height":0})";

TEST(CdpCapture, SendsOneExactRequestAndReusesTheConnection) {
  FakeDevTools devtools([](FakeDevTools::Peer& peer, const nlohmann::json& request) {
    // Noise the reader must pass over before the reply.
    peer.text(R"({"method":"Page.frameNavigated","params":{}})");
    // The noise carries other data than the real reply, so taking any of it as the answer would
    // change the result. The ids 1.5 and 9223372036854775808, one above the largest int64_t, must
    // not be rounded or wrapped into a pending id.
    peer.text(R"({"id":1.5,"result":{"data":"eA=="}})");
    peer.text(R"({"id":9223372036854775808,"result":{"data":"eA=="}})");
    peer.text("not json");
    // This one would fit the first call exactly, id included; it is passed over only because it
    // comes as a binary message.
    peer.binary(R"({"id":1,"result":{"data":"eA=="}})");
    peer.text(reply_with_data(request["id"], "SlBFRw==").dump());
  });
  StandInServer list(page_list("T1", devtools.ws_url("T1")));
  Cdp cdp(list.port());
  EXPECT_EQ(cdp.call("cdp_capture_tab", R"({"tabId":"T1"})"), fake_answer);
  EXPECT_EQ(cdp.call("cdp_capture_tab", R"({"tabId":"T1"})"), fake_answer);
  EXPECT_EQ(devtools.connections(), 1);
  auto received = devtools.received();
  // Ids count up by one per request on the connection, so the second call below must carry 2. The
  // first request is compared byte for byte, key order included.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0],
            R"({"id":1,"method":"Page.captureScreenshot","params":{"captureBeyondViewport":false,"format":"jpeg","quality":70}})");
  EXPECT_EQ(received[1].rfind(R"({"id":2,"method":"Page.captureScreenshot")", 0), 0u) << received[1];
  // Chrome refuses an upgrade that names an Origin it does not allow.
  EXPECT_EQ(devtools.first_handshake().find("Origin"), std::string::npos) << devtools.first_handshake();
  EXPECT_NE(devtools.first_handshake().find("GET /devtools/page/T1 HTTP/1.1"), std::string::npos);
  // The kept connection is ours alone: no process started later inherits it.
  auto ours = testing::sockets_on_port(devtools.port(), true);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_TRUE(ours[0].second);
}

TEST(CdpCapture, RepliesThatAreNotAPictureFailTheCall) {
  struct Case {
    std::string reply;  // "ID" stands for the request's id
    std::string error;
  };
  // An error field wins even beside a usable result, and even when it is null. The base64 cases
  // fail by length (6 is not a multiple of 4), by the last symbol ("x", code 120, sets bits that
  // the padding requires to be zero, where "w" does not), and by a space, code 32, at offset 4.
  const Case cases[] = {
      {R"({"id":ID,"result":{"data":"eA=="},"error":{"message":"No target","code":-32000}})",
       R"(cdp error: {"code":-32000,"message":"No target"})"},
      {R"({"id":ID,"error":null})", "cdp error: null"},
      {R"({"id":ID})", "cdp: missing data field"},
      {R"({"id":ID,"result":{}})", "cdp: missing data field"},
      {R"({"id":ID,"result":{"data":5}})", "cdp: missing data field"},
      {R"({"id":ID,"result":[]})", "cdp: missing data field"},
      {R"({"id":ID,"result":{"data":"SlBFRw"}})", "base64: Invalid input length: 6"},
      {R"({"id":ID,"result":{"data":"SlBFRx=="}})", "base64: Invalid last symbol 120, offset 5."},
      {R"({"id":ID,"result":{"data":"SlBF Rw=="}})", "base64: Invalid symbol 32, offset 4."},
  };
  for (const auto& c : cases) {
    FakeDevTools devtools([&](FakeDevTools::Peer& peer, const nlohmann::json& request) {
      std::string reply = c.reply;
      // Only the capital "ID" matches, so the lowercase key stays as it is. The id goes in as a
      // bare number, as a real reply would have it.
      reply.replace(reply.find("ID"), 2, request["id"].dump());
      peer.text(reply);
    });
    StandInServer list(page_list("T1", devtools.ws_url("T1")));
    Cdp cdp(list.port());
    EXPECT_EQ(cdp.call("cdp_capture_tab", R"({"tabId":"T1"})"), "error " + c.error) << c.reply;
  }
}

// A worker is in the list and has a WebSocket URL, but it is still not found as a tab. The count
// of 0 shows that the lookup fails before any connection is tried.
TEST(CdpCapture, TabsMissingFromTheListOpenNoConnection) {
  FakeDevTools devtools([](FakeDevTools::Peer&, const nlohmann::json&) {});
  StandInServer worker(page_list("W1", devtools.ws_url("W1"), "service_worker"));
  Cdp cdp(worker.port());
  EXPECT_EQ(cdp.call("cdp_capture_tab", R"({"tabId":"W1"})"), "error tab not found: W1");
  EXPECT_EQ(cdp.call("cdp_capture_tab", R"({"tabId":"w1"})"), "error tab not found: w1");
  EXPECT_EQ(devtools.connections(), 0);
  EXPECT_EQ(cdp.call("cdp_capture_tab", "{}"),
            "error invalid args `tabId` for command `cdp_capture_tab`: command cdp_capture_tab missing required key tabId");
  Cdp no_list(testing::closed_loopback_port());
  EXPECT_EQ(no_list.call("cdp_capture_tab", R"({"tabId":"T1"})"), "error cdp http: Connection refused");
}

TEST(CdpCapture, ConnectFailuresAndForeignHostsAreReported) {
  struct Case {
    std::string ws_url;
    std::string error;
  };
  StandInServer refusing(http_response("403 Forbidden", "no"));
  // The failures come from different stages: nobody listening, a server that answers the upgrade
  // with a 403, hosts outside loopback given as address and as name, and a scheme that is rejected
  // even though its host is loopback.
  const Case cases[] = {
      {"ws://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/devtools/page/T1",
       "ws connect: IO error: Connection refused"},
      {"ws://127.0.0.1:" + std::to_string(refusing.port()) + "/devtools/page/T1",
       "ws connect: HTTP error: 403 Forbidden"},
      {"ws://192.0.2.7:9222/devtools/page/T1", "ws connect: refused: 192.0.2.7 is not a loopback address"},
      {"ws://chrome.example:9222/devtools/page/T1",
       "ws connect: refused: chrome.example is not a loopback address"},
      {"wss://127.0.0.1:9222/devtools/page/T1", "ws connect: URL error: URL scheme not supported"},
  };
  for (const auto& c : cases) {
    StandInServer list(page_list("T1", c.ws_url));
    Cdp cdp(list.port());
    std::string answer = cdp.call("cdp_capture_tab", R"({"tabId":"T1"})");
    // Only the beginning is compared, so the message may go on after the expected text.
    EXPECT_EQ(answer.rfind("error " + c.error, 0), 0u) << answer;
  }
}

TEST(CdpCapture, LoopbackUrls) {
  EXPECT_TRUE(is_loopback_ws_url("ws://127.0.0.1:9222/devtools/page/A"));
  EXPECT_TRUE(is_loopback_ws_url("ws://127.8.9.10/x"));
  EXPECT_TRUE(is_loopback_ws_url("ws://localhost:9222/x"));
  EXPECT_TRUE(is_loopback_ws_url("ws://LocalHost.:9222/x"));
  EXPECT_TRUE(is_loopback_ws_url("ws://[::1]:9222/x"));
  EXPECT_TRUE(is_loopback_ws_url("ws://[::ffff:127.0.0.1]:9222/x"));
  EXPECT_FALSE(is_loopback_ws_url("ws://10.0.0.1:9222/x"));
  EXPECT_FALSE(is_loopback_ws_url("ws://localhost.evil.test:9222/x"));
  // Everything before the "@" is user information, so the host here is evil.test. Together with
  // the line above, this rules out a check that only looks at how the URL begins.
  EXPECT_FALSE(is_loopback_ws_url("ws://127.0.0.1@evil.test:9222/x"));
  EXPECT_FALSE(is_loopback_ws_url("ws://[::2]:9222/x"));
  EXPECT_FALSE(is_loopback_ws_url("http://127.0.0.1:9222/x"));
}

// Takes both arguments by value so that they live in the coroutine's own frame, as the caller may
// return before it runs. If the task throws, no value is set and the future reports a broken
// promise once the last owner is gone.
template <class T>
net::awaitable<void> fulfil(std::shared_ptr<std::promise<T>> promise, net::awaitable<T> task) {
  promise->set_value(co_await std::move(task));
}

// Runs a task on the runtime; answers a future of its result.
template <class T>
std::future<T> start_on(Runtime& runtime, net::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  net::co_spawn(runtime.executor(), fulfil(promise, std::move(task)), net::detached);
  return future;
}

// Blocks the calling thread until the task is done, so call it from the test's thread and not from
// a coroutine on the same runtime, which might be waiting for itself.
template <class T>
T run_on(Runtime& runtime, net::awaitable<T> task) {
  return start_on(runtime, std::move(task)).get();
}

TEST(CdpCapture, RepliesOutOfOrderReachTheirOwnCalls) {
  // Declared before the fake endpoint, whose script uses both by reference: its destructor joins
  // the session threads before these go away.
  std::mutex held_lock;
  std::vector<int64_t> held;
  FakeDevTools devtools([&](FakeDevTools::Peer& peer, const nlohmann::json& request) {
    // The opening capture is answered at once. Requests 2 and 3 are held until both have arrived
    // and are then answered as 3, 2, so matching replies by arrival order would swap the pictures.
    if (request["id"] == 1) return peer.text(reply_with_data(1, "SlBFRw==").dump());
    std::lock_guard lock(held_lock);
    held.push_back(request["id"]);
    if (held.size() < 2) return;
    // Later request first; each reply's picture names its id.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      peer.text(reply_with_data(*it, base64_encode("picture " + std::to_string(*it))).dump());
  });
  StandInServer list(page_list("T1", devtools.ws_url("T1")));
  Runtime runtime;
  CdpConnections connections;
  // The first capture opens the connection; both later ones share it.
  ASSERT_TRUE(run_on(runtime, cdp_capture_screenshot(connections, list.port(), "T1")));
  // start_on does not wait, which is what puts two calls in flight together; waiting for the first
  // would hang, since its reply comes only after the second request.
  auto first = start_on(runtime, cdp_capture_screenshot(connections, list.port(), "T1"));
  auto second = start_on(runtime, cdp_capture_screenshot(connections, list.port(), "T1"));
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b) << (a ? "" : a.error()) << (b ? "" : b.error());
  EXPECT_NE(*a, *b);
  std::lock_guard lock(held_lock);
  ASSERT_EQ(held.size(), 2u);
  // Which call gets id 2 depends on scheduling, so either picture is accepted for either call; the
  // check above makes sure they are not the same one.
  for (const auto* picture : {&*a, &*b})
    EXPECT_TRUE(*picture == "picture 2" || *picture == "picture 3") << *picture;
  EXPECT_EQ(devtools.connections(), 1);
}

TEST(CdpCapture, ACallThatTimesOutLeavesNoEntryAndItsLateReplyIsDropped) {
  FakeDevTools devtools([](FakeDevTools::Peer& peer, const nlohmann::json& request) {
    if (request["id"] == 1) return;  // answered late, with the next request
    peer.text(reply_with_data(1, "bGF0ZQ==").dump());
    peer.text(reply_with_data(request["id"], "SlBFRw==").dump());
  });
  StandInServer list(page_list("T1", devtools.ws_url("T1")));
  Runtime runtime;
  // A 300 ms limit per call, so the unanswered first request fails quickly.
  CdpConnections connections(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto timed_out = run_on(runtime, cdp_capture_screenshot(connections, list.port(), "T1"));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "cdp call timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  auto connection = connections.find(devtools.ws_url("T1"));
  ASSERT_TRUE(connection);
  // The timed-out call must take its own entry out. The connection itself stays open and is used
  // again by the next capture.
  EXPECT_EQ(connection->pending->size(), 0u);
  auto next = run_on(runtime, cdp_capture_screenshot(connections, list.port(), "T1"));
  ASSERT_TRUE(next) << next.error();
  // At this level the result is the decoded picture, not base64. The late reply for id 1 arrives
  // first and carries other data, so equality shows that it was not handed to request 2.
  EXPECT_EQ(*next, fake_jpeg);
  EXPECT_EQ(connection->pending->size(), 0u);
}

TEST(CdpCapture, AClosedSocketFailsEveryLaterCaptureWithoutReconnecting) {
  FakeDevTools devtools([](FakeDevTools::Peer& peer, const nlohmann::json&) {
    // The throw makes serve return right after the close, which ends the session and destroys its
    // socket.
    peer.close();
    throw std::runtime_error("closed");
  });
  StandInServer list(page_list("T1", devtools.ws_url("T1")));
  Cdp cdp(list.port(), cdp_fetch_timeout, {.call_timeout = std::chrono::milliseconds(300)});
  // The close does not fail the waiting call at once; it ends by its own 300 ms limit.
  EXPECT_EQ(cdp.call("cdp_capture_tab", R"({"tabId":"T1"})"), "error cdp call timeout");
  // The writer hands on the next request and fails to send it; from then on the queue
  // is closed and captures fail at once.
  std::string answer;
  // How many captures it takes until the queue is closed is not fixed, so calls are repeated until
  // the final error appears.
  ASSERT_TRUE(testing::wait_until([&] {
    answer = cdp.call("cdp_capture_tab", R"({"tabId":"T1"})");
    return answer == "error ws send closed";
  })) << answer;
  // Still 1: the dead connection is kept for this tab and not replaced.
  EXPECT_EQ(devtools.connections(), 1);
}

// The real thing: the capture against Debian's chromium, twice on one connection.
TEST(CdpCapture, RealHeadlessChromiumCapturesItsPage) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium")) << "scripts/setup installs chromium";
  Chromium chromium;
  auto port = chromium.port();
  ASSERT_TRUE(port) << "chromium did not open its DevTools endpoint";
  Cdp cdp(*port);
  std::string list;
  ASSERT_TRUE(testing::wait_until([&] {
    list = cdp.call("cdp_list_tabs");
    return list.find(R"("url":"about:blank")") != std::string::npos;
  })) << list;
  // Drops the "ok " prefix of three characters that Cdp::call puts before the JSON.
  auto tabs = nlohmann::json::parse(list.substr(3));
  std::string args = nlohmann::json{{"tabId", tabs[0]["id"]}}.dump();
  for (int round = 0; round < 2; ++round) {
    std::string answer = cdp.call("cdp_capture_tab", args);
    // Only the start and the end of the answer are compared, as the picture between them is
    // whatever the browser rendered. The failure output is cut to 200 characters to keep the image
    // data out of the log.
    ASSERT_EQ(answer.rfind(R"(ok {"dataUrl":"data:image/jpeg;base64,/9j/)", 0), 0u) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with(R"(","width":0,"height":0})")) << answer.substr(answer.size() - 100);
  }
}

}  // namespace
}  // namespace korvane
