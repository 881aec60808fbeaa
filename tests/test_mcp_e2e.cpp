// korvane_mcp driven as an agent drives it, against the real tool host and real
// sessions of the stand-in agents; and a headless stand-in claude whose permission
// request travels through the bridge and the tool host to the approval prompt.

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "session/agentui.hpp"
#include "session/state_handle.hpp"
#include "toolhost/mcp_host.hpp"
#include "mcp/mcp_tools.hpp"
#include "platform/process.hpp"
#include "session/registry.hpp"
#include "session/pty.hpp"
#include "session_support.hpp"
#include "platform/line_reader.hpp"
#include "image/image.hpp"
// Last: Xlib's macros would rename names above.
#include "x_test_window.hpp"
#undef Status

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::RecordingSink;
using korvane::testing::TempDir;
using korvane::testing::wait_until;

// The built program itself is run, so it must exist in the build folder before these tests start.
const std::string bridge_path = std::string(KORVANE_BINARY_DIR) + "/korvane_mcp";

// One running korvane_mcp, spoken to a line at a time.
class Bridge {
 public:
  // Starts the bridge with a pipe on each side. The session id in its environment is what tells
  // the tool host which session is calling.
  explicit Bridge(const std::string& session_id) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    // Close-on-exec keeps the pipe ends out of other children. A session holding a copy of in[1]
    // would keep the bridge's input open after the destructor closed it.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    to_bridge_.reset(in[1]);
    from_bridge_.reset(out[0]);
    ChildLaunch launch;
    launch.program = bridge_path;
    // The copy of the environment carries KORVANE_SOCKET_INFO, so the fixture must have set that
    // before a Bridge is made.
    launch.env = Environment::current();
    launch.env.set("KORVANE_SESSION_ID", session_id);
    launch.stdin_fd = in[0];
    launch.stdout_fd = out[1];
    // The child's two ends are closed here once it has started; with out[1] still open in this
    // process, a bridge that died would not show as end of input.
    pid_ = *start_child(launch);
    ::close(in[0]);
    ::close(out[1]);
    reader_.emplace(from_bridge_.get());
  }
  // Closing the pipe first gives the bridge end of input, on which it is expected to exit. Waiting
  // before that would block for good.
  ~Bridge() {
    to_bridge_.reset();
    (void)wait_child(pid_);
  }

  // Messages are separated by line feeds. dump() without indentation escapes those inside strings,
  // so one request stays one line.
  void send(const nlohmann::json& request) {
    std::string line = request.dump() + "\n";
    EXPECT_EQ(::write(to_bridge_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Takes the next line as the reply, without matching ids, so no other reply may be outstanding.
  // A stream that ends or fails gives a null value.
  nlohmann::json ask(const nlohmann::json& request) {
    send(request);
    auto reply = reader_->read_line_trimmed();
    auto* text = std::get_if<std::string>(&reply);
    if (text == nullptr) return nullptr;
    return nlohmann::json::parse(*text);
  }

  // The tool host's reply inside a tool result.
  nlohmann::json call(int id, const std::string& tool, const nlohmann::json& arguments) {
    auto reply = ask({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", arguments}}}});
    EXPECT_EQ(reply["id"], id);
    // The text of the tool result is itself JSON, with "ok" and either "data" or "error", and
    // needs a second parse.
    return nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  }

 private:
  Fd to_bridge_;
  Fd from_bridge_;
  pid_t pid_ = -1;
  std::optional<LineReader> reader_;
};

class BridgeEndToEnd : public ::testing::Test {
 protected:
  // The variable is set before the host starts, because the host writes its file at that path and
  // the bridges look for it there.
  void SetUp() override {
    ::setenv("KORVANE_SOCKET_INFO", (dir.path() / "korvane" / "socket-info.json").c_str(), 1);
    McpHostOptions options;
    // The tests pass through these pauses in real time, so they are kept to fractions of a second.
    options.dispatch.orchestrate = {.submit_pause = 50ms, .poll = 20ms, .first_phase = 300ms};
    port = start_mcp_host(app, options);
    ASSERT_TRUE(port.has_value());
  }
  void TearDown() override {
    ::unsetenv("KORVANE_SOCKET_INFO");
    ::unsetenv("KORVANE_CLAUDE_BIN");
    ::unsetenv("KORVANE_FAKE_MCP_BIN");
  }

  std::shared_ptr<Session> spawn(const std::string& program, const std::string& label) {
    return agents.spawn(program, label);
  }

  // Members are destroyed in reverse order: the sessions go first, then the app state they use,
  // and the folder with their logs last.
  TempDir dir;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  StateHandlePtr app = std::make_shared<StateHandle>(sink);
  std::optional<uint16_t> port;
  testing::StandInSessions agents{app, dir.path()};
};

TEST_F(BridgeEndToEnd, AnAgentReachesTheSessionsThroughTheBridge) {
  auto caller = spawn("claude", "caller");
  auto worker = spawn("codex", "worker");
  std::string worker_id = worker->id.to_string();
  Bridge bridge(caller->id.to_string());

  auto init = bridge.ask({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", nlohmann::json::object()}});
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "korvane");
  // A notification gets no reply: the next reply belongs to the next request.
  bridge.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  auto list = bridge.ask({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
  EXPECT_EQ(list["id"], 2);
  // Fixed count of the tools offered; adding or removing a tool means changing it here.
  EXPECT_EQ(list["result"]["tools"].size(), 24u);

  auto sessions = bridge.call(3, "sessions_list", nlohmann::json::object());
  ASSERT_EQ(sessions["ok"], true) << sessions.dump();
  ASSERT_EQ(sessions["data"]["sessions"].size(), 2u);
  // isSelf must be true for the caller's entry and false for the worker's, which shows that the id
  // given to the bridge arrived at the host.
  for (const auto& entry : sessions["data"]["sessions"])
    EXPECT_EQ(entry["isSelf"], entry["id"] == caller->id.to_string()) << entry.dump();

  auto sent = bridge.call(4, "session_send", {{"id", worker_id}, {"text", "hello worker"}, {"submit", true}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  // The worker's log proves that the line reached the program; the loop after it waits until the
  // same text has also been drawn on the session's screen.
  ASSERT_TRUE(wait_until([&] {
    return testing::read_file(dir.path() / "worker.log").find("line hello worker") != std::string::npos;
  }));
  nlohmann::json read;
  ASSERT_TRUE(wait_until([&] {
    read = bridge.call(5, "session_read", {{"id", worker_id}});
    return read["ok"] == true && read["data"]["screen"].get<std::string>().find("hello worker") != std::string::npos;
  })) << read.dump();

  // The status is set by hand before the wait begins, so session_wait can return on it rather than
  // run into its 5 s limit.
  update_session_state(*worker, app->sink.get(), {.status = SessionStatus::awaiting_input});
  auto waited = bridge.call(6, "session_wait", {{"id", worker_id}, {"timeout_secs", 5}});
  ASSERT_EQ(waited["ok"], true) << waited.dump();
  EXPECT_EQ(waited["data"]["status"], "awaiting-input");
  EXPECT_EQ(waited["data"]["timedOut"], false);

  // Sending to oneself is refused by the host and reaches the agent as a normal result.
  auto self = bridge.call(7, "session_send", {{"id", caller->id.to_string()}, {"text", "x"}});
  EXPECT_EQ(self["ok"], false);
  EXPECT_TRUE(self.contains("error"));
}

TEST_F(BridgeEndToEnd, AHeadlessRunsPermissionRequestReachesTheApprovalPrompt) {
  ::setenv("KORVANE_CLAUDE_BIN", testing::fixture("claude").c_str(), 1);
  ::setenv("KORVANE_FAKE_MCP_BIN", bridge_path.c_str(), 1);
  ASSERT_TRUE(agentui_start(app, app->agentui,
                            {"ui:1", dir.path().string(), R"(:approve Bash {"command":"ls"})", std::nullopt,
                             std::nullopt}));
  ASSERT_TRUE(wait_until([&] { return !sink->payloads("agentui://approval").empty(); }));
  auto request = nlohmann::json::parse(sink->payloads("agentui://approval")[0]);
  EXPECT_EQ(request["toolName"], "Bash");
  EXPECT_EQ(request["input"], (nlohmann::json{{"command", "ls"}}));
  // The answer is matched to the waiting request by reqId. The nullopt gives no reason or changed
  // input, and the decision checked below carries the input as it was asked.
  ASSERT_TRUE(agentui_answer(app->agentui, request["reqId"], true, std::nullopt));

  // The init line, the answer, and the allowed tool's call and result.
  ASSERT_TRUE(wait_until([&] { return sink->payloads("agentui://line").size() == 4; }));
  // JSON is nested in strings here: the event holds the line, the line holds the bridge's reply,
  // and the reply holds the decision as text. Index 1 is the line after the init line.
  auto line = nlohmann::json::parse(nlohmann::json::parse(sink->payloads("agentui://line")[1])["line"].get<std::string>());
  EXPECT_EQ(line["type"], "permission");
  auto reply = nlohmann::json::parse(line["reply"].get<std::string>());
  auto decision = nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(decision, (nlohmann::json{{"data", {{"behavior", "allow"}, {"updatedInput", {{"command", "ls"}}}}},
                                      {"ok", true}}));
  auto ran = nlohmann::json::parse(nlohmann::json::parse(sink->payloads("agentui://line")[3])["line"].get<std::string>());
  EXPECT_EQ(ran["message"]["content"][0]["content"], "ran Bash");
  EXPECT_EQ(sink->payloads("agentui://approval-done").size(), 1u);
  ASSERT_TRUE(agentui_stop(*app, app->agentui, "ui:1"));
}

// The agent's view of the desktop: a screenshot that shows the test window, and a
// click at the position the screenshot gives that reaches it.
TEST_F(BridgeEndToEnd, AnAgentSeesTheDesktopAndClicksOnIt) {
  // The point (450, 280) used below lies inside this window.
  auto window = testing::TestWindow::open(300, 200, 200, 100);
  KORVANE_NEED_DISPLAY(window);
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto caller = spawn("claude", "caller");
  Bridge bridge(caller->id.to_string());

  auto shot = bridge.call(1, "screenshot", nlohmann::json::object());
  ::unsetenv("TMPDIR");
  ASSERT_EQ(shot["ok"], true) << shot.dump();
  // TMPDIR named the test's folder during the call, so the picture was written there.
  std::string path = (dir.path() / "korvane_screenshot.png").string();
  EXPECT_EQ(shot["data"]["path"], path);
  // At scale 1.0 a pixel of the picture and a point on the screen have the same coordinates, so
  // one pair serves for both the colour and the click.
  EXPECT_EQ(shot["data"]["scale"], 1.0);
  auto image = read_image_file(path);
  ASSERT_TRUE(image) << image.error();
  const uint8_t* pixel = image->pixel(450, 280);
  // Packs the pixel's first three bytes into one number, the first byte highest, to compare with
  // the window's colour.
  EXPECT_EQ((uint32_t(pixel[0]) << 16) | (uint32_t(pixel[1]) << 8) | pixel[2], window->colour_at(450, 280));

  auto clicked = bridge.call(2, "click", {{"x", 450}, {"y", 280}});
  ASSERT_EQ(clicked, (nlohmann::json{{"data", {{"button", "left"}, {"ok", true}, {"x", 450}, {"y", 280}}}, {"ok", true}}));
  ASSERT_TRUE(window->wait_for([](const auto& events) {
    // The first button press decides; a later press at the right place would not make up for a
    // wrong one.
    for (const auto& event : events)
      if (event.type == ButtonPress) return event.button == 1 && event.x == 450 && event.y == 280;
    return false;
  }));
}

}  // namespace
}  // namespace korvane
