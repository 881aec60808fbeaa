/*
 * Checks one tool call from end to end: a JSON body is decoded, dispatch_rpc runs the named
 * method, and the response becomes text. Fixture::run joins these steps, with a recording sink in
 * place of the page and a recording desktop in place of the real mouse, keyboard and screen.
 * Replies and events can therefore be compared as exact text. Some methods answer from state, some
 * emit an event, some go to the desktop, and approval_prompt waits for an answer that another
 * thread must give. Further tests swap in a failing sink or an unavailable desktop to check the
 * error replies.
 */
#include "toolhost/rpc_dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "session/agentui.hpp"
#include "session/state_handle.hpp"
#include "toolhost/mcp_host.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

using testing::RecordingSink;

// Answers each call with the operation and the arguments it was given.
class RecordingDesktop final : public DesktopOps {
 public:
  Result<nlohmann::json> screenshot(const std::string& path) override { return call("screenshot " + path); }
  Result<nlohmann::json> screen_ocr(const std::string& folder) override { return call("screen_ocr " + folder); }
  Result<nlohmann::json> screen_find_text(const std::string& folder, const std::string& query) override {
    return call("screen_find_text " + folder + " " + query);
  }
  Result<nlohmann::json> screen_find_learned(const std::string& folder, const std::string& name) override {
    return call("screen_find_learned " + folder + " " + name);
  }
  Result<nlohmann::json> screen_learn(const std::string& folder, const std::string& name, int32_t x,
                                      int32_t y, int32_t w, int32_t h) override {
    // No space is written before the numbers because numbers() puts one in front of each value:
    // "btn" with 1, -2, 3, 4 gives "btn 1 -2 3 4".
    return call("screen_learn " + folder + " " + name + numbers({x, y, w, h}));
  }
  Result<nlohmann::json> vision_list_learned() override { return call("vision_list_learned"); }
  // The button arrives as plain text, so a default has to be filled in before this call. That is
  // why a click without a button is expected to read "click 10 20 left".
  Result<nlohmann::json> click(int32_t x, int32_t y, const std::string& button) override {
    return call("click" + numbers({x, y}) + " " + button);
  }
  Result<nlohmann::json> double_click(int32_t x, int32_t y) override {
    return call("double_click" + numbers({x, y}));
  }
  Result<nlohmann::json> move_mouse(int32_t x, int32_t y) override {
    return call("move_mouse" + numbers({x, y}));
  }
  Result<nlohmann::json> drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              const std::string& button) override {
    return call("drag" + numbers({x1, y1, x2, y2}) + " " + button);
  }
  Result<nlohmann::json> type_text(const std::string& text) override {
    // The one operation here that can fail, chosen by its text, to show that a desktop error
    // reaches the reply word for word.
    if (text == "fail") return fail("type: 失敗");
    return call("type_text " + text);
  }
  Result<nlohmann::json> key_combo(const std::string& combo) override { return call("key_combo " + combo); }
  Result<nlohmann::json> scroll(int32_t x, int32_t y, int32_t dx, int32_t dy) override {
    return call("scroll" + numbers({x, y, dx, dy}));
  }

 private:
  // Each value gets a leading space, so the result can be appended directly to a name. An empty
  // list gives an empty text.
  static std::string numbers(std::initializer_list<int32_t> values) {
    std::string text;
    for (int32_t v : values) text += " " + std::to_string(v);
    return text;
  }
  // Wraps the text in an object with the single key "call", which is what the reply then shows
  // under "data".
  static Result<nlohmann::json> call(std::string what) {
    nlohmann::json data;
    data["call"] = std::move(what);
    return data;
  }
};

class FailingSink final : public EventSink {
 public:
  // The text matters: the replies to calls that depend on the event must repeat it as their error.
  Status emit(std::string_view, std::string) override { return fail("webview gone"); }
};

// Throws on a body that does not decode, so a mistake in a test's own JSON ends that test with the
// decoder's message instead of reading an empty result.
RpcRequest decoded(const std::string& body) {
  auto request = decode_rpc_request(body);
  if (!request) throw std::runtime_error(request.error());
  return std::move(*request);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. The searched text must not
// be empty, since an empty one is found at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Holds the state and settings for a call. The sink is kept here as well as in app, so that a test
// can read the events after the call; it must be declared first because app is built from it.
struct Fixture {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  StateHandlePtr app = std::make_shared<StateHandle>(sink);
  DispatchSettings settings;

  // Installed for every fixture, so a desktop method run by a test is recorded and does not move
  // the real mouse or type.
  Fixture() { settings.desktop = std::make_shared<RecordingDesktop>(); }

  // Returns once the reply is ready. For a method that waits, whatever ends the wait must come
  // from another thread or from a timeout.
  std::string run(const std::string& body) {
    return rpc_response_text(dispatch_rpc(decoded(body), app, settings));
  }

  // Registers the session where dispatch looks up ids. Only the sender of the input channel is
  // kept and the receiver is dropped at once, so nothing here listens for changes of origin.
  std::shared_ptr<Session> add_session(const std::string& cwd) {
    auto session = session_new(Uuid::new_v4(), "s", cwd, std::nullopt, AgentKind::claude, std::nullopt,
                               PtyHandle{}, bus_new(), make_unbounded<InputOrigin>().first);
    registry_insert(app->registry, session);
    return session;
  }
};

TEST(RpcResponse, TextLeavesAbsentMembersOutAndKeepsRecordOrder) {
  EXPECT_EQ(rpc_response_text(RpcResponse::success()), R"({"ok":true})");
  EXPECT_EQ(rpc_response_text(RpcResponse::failure("エラー \"x\"")), R"({"ok":false,"error":"エラー \"x\""})");
  nlohmann::json data;
  // z is set first but comes out after a, because nlohmann::json sorts its keys. The outer members
  // ok, error and data still keep record order. A null inside the data is written, unlike a member
  // that is absent from the response.
  data["z"] = 1;
  data["a"] = nullptr;
  EXPECT_EQ(rpc_response_text(RpcResponse::success(data)), R"({"ok":true,"data":{"a":null,"z":1}})");
  EXPECT_EQ(rpc_response_text({false, std::string("e"), nlohmann::json(2)}),
            R"({"ok":false,"error":"e","data":2})");
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, so the
  // reply stays valid JSON and the text around it survives.
  EXPECT_EQ(rpc_response_text(RpcResponse::failure(std::string("bad \xff byte"))),
            "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(Dispatch, RepliesAndEventsOfTheMethodsThatNeedNoSession) {
  // One row is one call: the body sent, the exact reply, and the event with its payload.
  struct Case {
    std::string body;
    std::string reply;
    std::string event;    // empty: no event
    std::string payload;
  };
  // The temporary folder differs between machines, so the rows write {tmp} and the real path is
  // put in just before comparing.
  const std::string tmp = tmp_dir();
  // Optional parameters reach the page as null when not given, but an empty cwd stays an empty
  // text. Values are passed on unchecked where the page decides, such as the agent "gpt".
  // open_markdown drops a layout, while open_canvas and open_dev_preview forward it. session_kill
  // emits a request without looking for the session, so an unknown id is still answered with
  // killed. A malformed id and a well-formed unknown one give different errors.
  const std::vector<Case> cases = {
      {R"({"method":"ping"})", R"({"ok":true,"data":{"pong":true}})", "", ""},
      {R"({"method":"open_markdown","params":{"path":"/a.md"}})", R"({"ok":true})", "mcp://open-markdown",
       R"({"path":"/a.md","sessionId":null})"},
      {R"({"method":"open_markdown","params":{"path":"/a.md","session_id":"S","layout":"x"}})",
       R"({"ok":true})", "mcp://open-markdown", R"({"path":"/a.md","sessionId":"S"})"},
      {R"({"method":"open_canvas","params":{"path":"/c.html"}})", R"({"ok":true})", "mcp://open-canvas",
       R"({"layout":null,"path":"/c.html","sessionId":null})"},
      {R"({"method":"open_dev_preview","params":{"url":"http://l:3000","layout":"side","session_id":"S"}})",
       R"({"ok":true})", "mcp://open-dev-preview",
       R"({"layout":"side","sessionId":"S","url":"http://l:3000"})"},
      {R"({"method":"session_spawn","params":{}})",
       R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})",
       "mcp://spawn-session",
       R"({"agent":null,"codexFullAccess":null,"cwd":null,"label":null,"spawnedBy":null})"},
      {R"({"method":"session_spawn","params":{"cwd":"","agent":"gpt","label":"L","codex_full_access":false}})",
       R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})",
       "mcp://spawn-session",
       R"({"agent":"gpt","codexFullAccess":false,"cwd":"","label":"L","spawnedBy":null})"},
      {R"({"method":"session_spawn","params":{"session_id":"not-a-uuid"}})",
       R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})",
       "mcp://spawn-session",
       R"({"agent":null,"codexFullAccess":null,"cwd":null,"label":null,"spawnedBy":"not-a-uuid"})"},
      {R"({"method":"session_kill","params":{"id":"00000000-0000-4000-8000-000000000009"}})",
       R"({"ok":true,"data":{"id":"00000000-0000-4000-8000-000000000009","killed":true}})",
       "mcp://kill-session", R"({"id":"00000000-0000-4000-8000-000000000009"})"},
      {R"({"method":"session_kill","params":{"id":"X","session_id":"X"}})",
       R"({"ok":false,"error":"自分自身は kill できません"})", "", ""},
      // Ids are compared as UUIDs: the caller's own id in capitals is still itself.
      {R"({"method":"session_kill","params":{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","session_id":"0f8fad5b-d9cb-469f-a165-70867728950e"}})",
       R"({"ok":false,"error":"自分自身は kill できません"})", "", ""},
      {R"({"method":"session_kill","params":{"id":"A","session_id":"B"}})",
       R"({"ok":true,"data":{"id":"A","killed":true}})", "mcp://kill-session", R"({"id":"A"})"},
      {R"({"method":"sessions_list","params":{}})", R"({"ok":true,"data":{"sessions":[]}})", "", ""},
      {R"({"method":"session_read","params":{"id":"nope","session_id":"x"}})",
       R"({"ok":false,"error":"session id が不正です: nope"})", "", ""},
      {R"({"method":"session_send","params":{"id":"00000000-0000-4000-8000-000000000001","text":"x"}})",
       R"({"ok":false,"error":"そのセッションは居ません: 00000000-0000-4000-8000-000000000001"})", "", ""},
      {R"({"method":"session_wait","params":{"id":"bad"}})",
       R"({"ok":false,"error":"session id が不正です: bad"})", "", ""},
      {R"({"method":"screenshot"})", R"({"ok":true,"data":{"call":"screenshot {tmp}/korvane_screenshot.png"}})", "", ""},
      {R"({"method":"screen_ocr"})", R"({"ok":true,"data":{"call":"screen_ocr {tmp}"}})", "", ""},
      {R"({"method":"screen_find_text","params":{"query":"保存"}})",
       R"({"ok":true,"data":{"call":"screen_find_text {tmp} 保存"}})", "", ""},
      {R"({"method":"screen_find_learned","params":{"name":"btn"}})",
       R"({"ok":true,"data":{"call":"screen_find_learned {tmp} btn"}})", "", ""},
      {R"({"method":"screen_learn","params":{"name":"btn","x":1,"y":-2,"w":3,"h":4}})",
       R"({"ok":true,"data":{"call":"screen_learn {tmp} btn 1 -2 3 4"}})", "", ""},
      {R"({"method":"list_learned"})", R"({"ok":true,"data":{"call":"vision_list_learned"}})", "", ""},
      {R"({"method":"click","params":{"x":10,"y":20}})", R"({"ok":true,"data":{"call":"click 10 20 left"}})", "", ""},
      {R"({"method":"click","params":{"x":10,"y":20,"button":"middle"}})",
       R"({"ok":true,"data":{"call":"click 10 20 middle"}})", "", ""},
      {R"({"method":"double_click","params":{"x":1,"y":2}})", R"({"ok":true,"data":{"call":"double_click 1 2"}})", "", ""},
      {R"({"method":"move_mouse","params":{"x":1,"y":2}})", R"({"ok":true,"data":{"call":"move_mouse 1 2"}})", "", ""},
      {R"({"method":"drag","params":{"x1":1,"y1":2,"x2":3,"y2":4}})",
       R"({"ok":true,"data":{"call":"drag 1 2 3 4 left"}})", "", ""},
      {R"({"method":"drag","params":{"x1":1,"y1":2,"x2":3,"y2":4,"button":"right"}})",
       R"({"ok":true,"data":{"call":"drag 1 2 3 4 right"}})", "", ""},
      {R"({"method":"type_text","params":{"text":"héllo"}})", R"({"ok":true,"data":{"call":"type_text héllo"}})", "", ""},
      {R"({"method":"type_text","params":{"text":"fail"}})", R"({"ok":false,"error":"type: 失敗"})", "", ""},
      {R"({"method":"key_combo","params":{"combo":"cmd+shift+a"}})",
       R"({"ok":true,"data":{"call":"key_combo cmd+shift+a"}})", "", ""},
      {R"({"method":"scroll","params":{"x":1,"y":2,"dx":0,"dy":-3}})",
       R"({"ok":true,"data":{"call":"scroll 1 2 0 -3"}})", "", ""},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, so events of an earlier call cannot be counted here.
    Fixture f;
    EXPECT_EQ(f.run(c.body), replace_all(c.reply, "{tmp}", tmp)) << c.body;
    auto events = f.sink->events();
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty()) << c.body;
    } else {
      // Asserts the count first because the next lines index the first event.
      ASSERT_EQ(events.size(), 1u) << c.body;
      EXPECT_EQ(events[0].first, c.event) << c.body;
      EXPECT_EQ(events[0].second, c.payload) << c.body;
    }
  }
}

// The caller is found by its session_id, and its folder fills the cwd that was not given. A
// session_id that names no session, such as "not-a-uuid" in the table above, leaves cwd null but
// is still passed on as spawnedBy. The quotes in the folder name show that it is escaped when
// written into the payload.
TEST(Dispatch, SpawnWithoutCwdTakesTheCallersFolder) {
  Fixture f;
  auto caller = f.add_session("/home/u/project \"q\"");
  std::string id = caller->id.to_string();
  EXPECT_EQ(f.run(R"({"method":"session_spawn","params":{"agent":"codex","session_id":")" + id + "\"}}"),
            R"({"ok":true,"data":{"note":"起動を要求しました。id は sessions_list で確認してください。","spawned":true}})");
  EXPECT_EQ(f.sink->payloads("mcp://spawn-session"),
            std::vector<std::string>{R"({"agent":"codex","codexFullAccess":null,"cwd":"/home/u/project \"q\"","label":null,"spawnedBy":")" +
                                     id + "\"}"});
}

// For opening a pane, spawning and killing, the event is how the request gets to the page, so a
// failed emit must become a failed reply carrying the sink's text. A notification that could not
// be shown does not fail the caller.
TEST(Dispatch, EmitFailuresFailThePaneSpawnAndKillMethodsButNotNotify) {
  auto app = std::make_shared<StateHandle>(std::make_shared<FailingSink>());
  DispatchSettings settings;
  auto run = [&](const std::string& body) { return rpc_response_text(dispatch_rpc(decoded(body), app, settings)); };
  const std::string failed = R"({"ok":false,"error":"webview gone"})";
  EXPECT_EQ(run(R"({"method":"open_markdown","params":{"path":"p"}})"), failed);
  EXPECT_EQ(run(R"({"method":"open_canvas","params":{"path":"p"}})"), failed);
  EXPECT_EQ(run(R"({"method":"open_dev_preview","params":{"url":"u"}})"), failed);
  EXPECT_EQ(run(R"({"method":"session_spawn","params":{}})"), failed);
  EXPECT_EQ(run(R"({"method":"session_kill","params":{"id":"a"}})"), failed);
  EXPECT_EQ(run(R"({"method":"notify","params":{"title":"t","body":"b"}})"), R"({"ok":true})");
}

TEST(Dispatch, DesktopMethodsWithoutTheDesktopModuleSayItIsMissing) {
  Fixture f;
  // Takes the place of the recording desktop that the fixture installed.
  f.settings.desktop = unavailable_desktop_ops();
  const std::string missing = R"({"ok":false,"error":")" + std::string(desktop_unavailable_message) + "\"}";
  // A sample of the desktop methods: without parameters, with numbers and with text. Their
  // parameters are valid, so the error can come only from the desktop itself.
  for (const char* body : {R"({"method":"screenshot"})", R"({"method":"list_learned"})",
                           R"({"method":"click","params":{"x":1,"y":2}})",
                           R"({"method":"key_combo","params":{"combo":"a"}})"}) {
    EXPECT_EQ(f.run(body), missing) << body;
  }
}

TEST(Dispatch, NotifyGoesToThePageOnlyWithTheTextsUnchanged) {
  // A recording osascript on PATH must stay unstarted: the page shows the notification.
  testing::TempDir dir;
  std::string log = (dir.path() / "osascript.log").string();
  // Environment variables belong to the whole process, so they are changed in a child. What the
  // child's sink records stays in the child, so the reply and the payload come back joined in the
  // returned text.
  std::string out = testing::run_in_child([&] {
    // The fixture folder goes first because PATH is searched from left to right, so its osascript
    // would be found before the system's.
    std::string path = std::string(KORVANE_FIXTURE_DIR) + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("KORVANE_FAKE_OSASCRIPT_LOG", log.c_str(), 1);
    Fixture f;
    std::string reply = f.run(R"({"method":"notify","params":{"title":"T \"1\" \\","body":"line1\nline2"}})");
    // at(0) throws when no event was recorded, so a lost notification cannot pass as an empty
    // payload.
    return reply + "|" + f.sink->payloads("mcp://notify").at(0);
  });
  EXPECT_EQ(out, R"({"ok":true}|{"body":"line1\nline2","title":"T \"1\" \\"})");
  // The log would exist if the recording program had been started, so its absence shows that only
  // the page was told.
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(Dispatch, ApprovalAnswersAllowDenyAndTimeOut) {
  // Plays the user. dispatch_rpc blocks the test's own thread until the approval is answered, so
  // the answer needs a second one. It waits for the event because the request id is known only
  // from its payload.
  auto answer_next = [](Fixture& f, bool allow, std::optional<std::string> message) {
    // f is captured by reference, so the caller must join the thread before the fixture goes out
    // of scope. allow and message are copied because they are gone once answer_next returns.
    return std::thread([&f, allow, message] {
      ASSERT_TRUE(testing::wait_until([&] { return !f.sink->payloads("agentui://approval").empty(); }));
      auto request = nlohmann::json::parse(f.sink->payloads("agentui://approval").at(0));
      EXPECT_EQ(request["toolName"], "Bash");
      (void)agentui_answer(f.app->agentui, request["reqId"].get<std::string>(), allow, message);
    });
  };
  const std::string body = R"({"method":"approval_prompt","params":{"tool_name":"Bash","input":{"command":"ls"}}})";
  {
    Fixture f;
    // Started before the call, which would otherwise wait with nobody to answer. The message is
    // given to show that an allowing reply leaves it out and returns the tool's input as
    // updatedInput.
    auto answering = answer_next(f, true, "ignored");
    EXPECT_EQ(f.run(body), R"({"ok":true,"data":{"behavior":"allow","updatedInput":{"command":"ls"}}})");
    answering.join();
  }
  {
    Fixture f;
    // A refusal without a message gets a standard text; the next case shows that the user's own
    // words take its place.
    auto answering = answer_next(f, false, std::nullopt);
    EXPECT_EQ(f.run(body), R"({"ok":true,"data":{"behavior":"deny","message":"ユーザーが許可しませんでした"}})");
    answering.join();
  }
  {
    Fixture f;
    auto answering = answer_next(f, false, "危険です");
    EXPECT_EQ(f.run(body), R"({"ok":true,"data":{"behavior":"deny","message":"危険です"}})");
    answering.join();
  }
  {
    Fixture f;
    // With zero seconds and no answering thread the wait runs out at once, and the call is denied
    // with a text of its own. The reply is still ok:true, because a denial is a result and not an
    // error. This body also leaves out input, which a denial does not need.
    f.settings.approval_timeout_secs = 0;
    EXPECT_EQ(f.run(R"({"method":"approval_prompt","params":{"tool_name":"Bash"}})"),
              R"({"ok":true,"data":{"behavior":"deny","message":"時間切れのため実行しませんでした"}})");
  }
}

}  // namespace
}  // namespace korvane
