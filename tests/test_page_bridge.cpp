// The page bridge's logic without a window: messages in, the permission checks, the
// built-in command table acting on a recording window, and answers out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native_window_support.hpp"
#include "session_support.hpp"
#include "window/page_bridge.hpp"

namespace korvane {
namespace {

using korvane::testing::RecordingNativeWindow;
using korvane::testing::RecordingSink;

// A command the bridge did not serve itself, with its arguments still as the unparsed text of the
// message.
struct AppCall {
  std::string name;
  std::string args_text;
};

// A bridge over a recording window and sink; every answer and handed-on call is kept.
class BridgeTest : public ::testing::Test {
 protected:
  // Everything down to the responders must stay declared above the bridge: it is built from the
  // window, sink and config, and its two callbacks write into the containers. Being destroyed
  // later, they outlive it.
  RecordingNativeWindow window;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AppConfig config = [] {
    AppConfig c;
    c.version = "0.40.0";
    return c;
  }();
  std::map<uint64_t, CommandAnswer> answers;
  std::vector<AppCall> app_calls;
  // Filled in step with app_calls, so the responder at an index belongs to the call at the same
  // index. Keeping it lets a test answer long after receive has returned.
  std::vector<CommandResponder> app_responders;
  PageBridge bridge{
      config, window, sink,
      PageBridge::Links{[this](uint64_t id, CommandAnswer answer) {
                          // Each call may be answered once. A second answer would replace the
                          // first in the map, so it is reported here, where it can still be seen.
                          EXPECT_FALSE(answers.contains(id)) << "call " << id << " answered twice";
                          answers[id] = std::move(answer);
                        },
                        [this](std::string name, std::string args, CommandResponder respond) {
                          app_calls.push_back({std::move(name), std::move(args)});
                          app_responders.push_back(std::move(respond));
                        }}};
  // Starts at 1 and grows by one per call, so a test can refer to its first call as answer(1).
  uint64_t next_id = 1;

  // Sends a call and answers what came back at once: "ok <text>" or "error <text>",
  // "none" while it is unanswered.
  std::string call(const std::string& name, const std::string& args = "{}") {
    // The message is three parts split by line breaks: id, command name, JSON arguments. For id 1
    // and the default arguments it reads "1", the name, "{}". A command that answers inside
    // receive already has its entry in the map when answer looks for it.
    uint64_t id = next_id++;
    bridge.receive(std::to_string(id) + "\n" + name + "\n" + args);
    return answer(id);
  }
  // Split from call so that a test can look again once a dialog or the app has answered. It leaves
  // the entry in place, so asking twice gives the same text.
  std::string answer(uint64_t id) {
    auto it = answers.find(id);
    if (it == answers.end()) return "none";
    return (it->second.ok ? "ok " : "error ") + it->second.text;
  }
};

// The rows share one window and depend on their order: the first toggle maximizes, so the second,
// under its internal name, unmaximizes. A size of 0 by -5 is raised to 1x1, while a missing number
// is an error that leaves the window alone. A command can fail in several ways, each with its own
// text: not permitted, not available here, bad JSON, bad arguments, or a refusal by the window
// itself.
TEST_F(BridgeTest, BuiltinCommandsActOnTheWindowInCallOrder) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
    const char* action;  // what the window was asked to do, if anything
  } cases[] = {
      {"plugin:app|version", "{}", "ok \"0.40.0\"", ""},
      {"plugin:app|framework_version", "{}", "ok \"2.50.1\"", ""},
      {"plugin:app|supports_multiple_windows", "{}", "ok false", ""},
      {"plugin:window|title", "{}", R"(ok "say \"hi\"")", ""},
      {"plugin:window|is_maximized", "{}", "ok false", ""},
      {"plugin:window|toggle_maximize", "{}", "ok null", "maximize"},
      {"plugin:window|internal_toggle_maximize", "{}", "ok null", "unmaximize"},
      {"plugin:window|set_position", R"({"x":10,"y":-20})", "ok null", "move 10,-20"},
      {"plugin:window|set_size", R"({"width":0,"height":-5})", "ok null", "resize 1x1"},
      {"plugin:window|set_size", R"({"width":640})", "error invalid args: expected two numbers",
       ""},
      {"plugin:window|outer_size", "{}", R"(ok {"height":600,"width":800})", ""},
      {"plugin:window|inner_position", "{}", R"(ok {"x":5,"y":6})", ""},
      {"plugin:window|scale_factor", "{}", "ok 2", ""},
      {"plugin:window|last_key_press", "{}",
       R"(ok {"ageMs":12,"altKey":false,"ctrlKey":true,"key":"K","serial":3,"shiftKey":true})", ""},
      {"plugin:window|start_dragging", "{}", "error no pointer", ""},
      {"plugin:window|primary_monitor", "{}",
       R"(ok {"name":"HDMI-1","position":{"x":0,"y":0},"scaleFactor":1,"size":{"height":1080,"width":1920},)"
       R"("workArea":{"position":{"x":0,"y":30},"size":{"height":1050,"width":1920}}})",
       ""},
      {"plugin:clipboard-manager|write_text", R"({"text":"コピー"})", "ok null",
       "clipboard コピー"},
      {"plugin:window|destroy", "{}", "ok null", "destroy"},
      // Refused by the permission table before any handler is looked up.
      {"plugin:window|close", "{}", "error plugin:window|close not allowed", ""},
      {"plugin:clipboard-manager|read_text", "{}",
       "error plugin:clipboard-manager|read_text not allowed", ""},
      // Granted, but this platform has nothing behind them.
      {"plugin:window|theme", "{}", "error plugin:window|theme is not available on this platform",
       ""},
      {"plugin:path|resolve_directory", R"({"directory":"temp"})",
       "error plugin:path|resolve_directory is not available on this platform", ""},
      {"plugin:app|name", "{", "error EOF while parsing an object at line 1 column 1", ""},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so the comparison below sees only what this row caused.
    window.actions.clear();
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
    // An empty action stands for an empty list, so queries and refused commands are also checked
    // for having no side effect on the window.
    EXPECT_EQ(window.actions,
              (*c.action ? std::vector<std::string>{c.action} : std::vector<std::string>{}))
        << c.name;
  }
  // Refused and unavailable plugin commands must not fall through to the app's own command
  // handler.
  EXPECT_TRUE(app_calls.empty());
}

// The handler number doubles as the listener's id: listen returns it, and unlisten takes it back
// as eventId.
TEST_F(BridgeTest, EventListenersAndEmitsGoThroughTheTable) {
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"test://ping","handler":7})"), "ok 7");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"test://ping","handler":9})"), "ok 9");
  EXPECT_EQ(call("plugin:event|listen", R"({"handler":9})"), "error invalid args `event`: missing");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"x"})"),
            "error invalid args `handler`: missing");
  // Listeners of one event are kept in the order they were added; the two calls that failed have
  // left nothing behind.
  EXPECT_EQ(bridge.listeners_of("test://ping"), (std::vector<uint64_t>{7, 9}));

  // The payload is parsed and written out again, so the sink sees the keys sorted, a before b, and
  // the Japanese text unescaped.
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"test://ping","payload":{"b":1,"a":[2,"三"]}})"),
            "ok null");
  // Without a payload the event still goes out, carrying "null".
  EXPECT_EQ(call("plugin:event|emit_to", R"({"event":"test://other"})"), "ok null");
  EXPECT_EQ(sink->events(),
            (std::vector<std::pair<std::string, std::string>>{
                {"test://ping", R"({"a":[2,"三"],"b":1})"}, {"test://other", "null"}}));

  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"test://ping","eventId":7})"), "ok null");
  EXPECT_EQ(bridge.listeners_of("test://ping"), (std::vector<uint64_t>{9}));
  // Handler numbers belong to the page that registered them, so a new page has to start with no
  // listeners.
  bridge.page_replaced();
  EXPECT_TRUE(bridge.listeners_of("test://ping").empty());
}

TEST_F(BridgeTest, AppCommandsGoOnAndMessagesThatAreNotCallsAreDropped) {
  // "none" is right here: the bridge passes the name and the argument text on unchanged, and the
  // call stays open until the app responds.
  EXPECT_EQ(call("session_list", R"({"a":1})"), "none");
  ASSERT_EQ(app_calls.size(), 1u);
  EXPECT_EQ(app_calls[0].name, "session_list");
  EXPECT_EQ(app_calls[0].args_text, R"({"a":1})");
  // Answering through the kept responder has to reach the id of the original call, which is 1.
  app_responders[0](CommandAnswer::value("[]"));
  EXPECT_EQ(answer(1), "ok []");

  // In turn: no text, too few parts (twice), an id that is no number, a negative id, an empty id,
  // and an id beyond the 64-bit maximum of 18446744073709551615.
  for (const char* message :
       {"", "12", "12\nsession_list", "x\nsession_list\n{}", "-1\nsession_list\n{}",
        "\nsession_list\n{}", "99999999999999999999\nsession_list\n{}"}) {
    bridge.receive(message);
  }
  EXPECT_EQ(app_calls.size(), 1u);
  // Still just the answer to the first call: a dropped message gets no error back either, as it
  // has no usable id to answer to.
  EXPECT_EQ(answers.size(), 1u);
}

// A dialog command returns without an answer, and the recording window keeps the callback. Calling
// that callback plays the user's part and completes the call.
TEST_F(BridgeTest, DialogsAnswerWhenTheUserDoes) {
  EXPECT_EQ(call("plugin:dialog|message",
                 R"({"message":"Delete?","kind":"warning","buttons":"YesNo","title":"Korvane"})"),
            "none");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].message, "Delete?");
  EXPECT_EQ(window.messages[0].kind, MessageDialog::Kind::warning);
  EXPECT_EQ(window.messages[0].buttons, MessageDialog::Buttons::yes_no);
  EXPECT_EQ(window.messages[0].title, "Korvane");
  // Stands for the user choosing yes.
  window.message_answers[0](true);
  EXPECT_EQ(answer(1), "ok true");

  // With multiple set, open answers an array. Without it the answer is a single path, the first,
  // even if the window hands over two. Save ignores multiple, and a cancelled dialog, passed as no
  // value, answers null. The default titles "Open" and "Save" apply when the page gives none.
  struct Case {
    const char* name;
    const char* args;
    FileDialog::Mode mode;
    const char* title;
    bool multiple;
    std::optional<std::vector<std::string>> chosen;
    const char* answer;
  } cases[] = {
      {"plugin:dialog|open", R"({"multiple":true})", FileDialog::Mode::open, "Open", true,
       std::vector<std::string>{"/a", "/b"}, R"(ok ["/a","/b"])"},
      {"plugin:dialog|open", R"({"directory":true,"title":"Folder"})",
       FileDialog::Mode::open_folder, "Folder", false, std::vector<std::string>{"/a", "/b"},
       R"(ok "/a")"},
      {"plugin:dialog|save", R"({"multiple":true,"defaultPath":"x.txt"})", FileDialog::Mode::save,
       "Save", false, std::nullopt, "ok null"},
  };
  for (const auto& c : cases) {
    // Both lists restart for each row, so index 0 is this row's dialog and its callback.
    window.file_dialogs.clear();
    window.file_answers.clear();
    // Taken before the call, which advances next_id; the answer is looked up under it once the
    // dialog closes.
    uint64_t id = next_id;
    EXPECT_EQ(call(c.name, c.args), "none") << c.args;
    ASSERT_EQ(window.file_dialogs.size(), 1u);
    EXPECT_EQ(window.file_dialogs[0].mode, c.mode) << c.args;
    EXPECT_EQ(window.file_dialogs[0].title, c.title) << c.args;
    EXPECT_EQ(window.file_dialogs[0].multiple, c.multiple) << c.args;
    window.file_answers[0](c.chosen);
    EXPECT_EQ(answer(id), c.answer) << c.args;
  }
  // The lists are cleared at the start of a round, so the dialog of the last row, the save, is
  // still here.
  EXPECT_EQ(window.file_dialogs[0].current_name, "x.txt");

  // Filters by name and extensions; an entry without extensions is no filter.
  window.file_dialogs.clear();
  EXPECT_EQ(call("plugin:dialog|open",
                 R"({"filters":[{"name":"画像","extensions":["png","svg",7]},{"name":"none","extensions":[]},"x"]})"),
            "none");
  ASSERT_EQ(window.file_dialogs.size(), 1u);
  // Of three entries one survives: "none" has no extensions and "x" is not an object. Within the
  // survivor the number 7 is skipped because it is not text.
  EXPECT_EQ(window.file_dialogs[0].filters,
            (std::vector<FileDialog::Filter>{{"画像", {"png", "svg"}}}));
}

TEST(PageBridgeChannels, ReferencesNameACallbackOfThePage) {
  EXPECT_EQ(*parse_channel_reference("korvane-channel:4"), 4u);
  // The largest 64-bit value still parses, so the full range of callback ids is usable.
  EXPECT_EQ(*parse_channel_reference("korvane-channel:18446744073709551615"), UINT64_MAX);
  // The prefix must match exactly and be followed by digits alone: no sign, no space, nothing
  // after them. The error repeats the whole input, even when that is empty.
  for (const char* bad : {"korvane-channel:", "korvane-channel:4x", "korvane-channel:-1",
                          "korvane-channel: 4", "channel:4", "4", ""}) {
    auto id = parse_channel_reference(bad);
    ASSERT_FALSE(id.has_value()) << bad;
    EXPECT_EQ(id.error(), "invalid channel reference " + std::string(bad));
  }
}

// A destructor that must not run: detached threads may still use what it destroys.
struct StaticWitness {
  // Writes to stderr because that is the stream the death test captures and matches against.
  ~StaticWitness() { std::fputs("static destructor ran\n", stderr); }
};

// Two demands pull apart here: buffered output must still be flushed, yet static destructors must
// not run. A plain std::exit would print the witness's line, and ending the process without a
// flush would lose the buffered one.
TEST_F(BridgeTest, ExitEndsTheProgramAsMainDoes) {
  // In this style the child process starts the test program afresh and runs just this test,
  // instead of continuing from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static StaticWitness witness;
        static_cast<void>(witness);
        // Held in the buffer until the exit flushes it.
        std::setvbuf(stderr, nullptr, _IOFBF, 4096);
        std::fputs("buffered line\n", stderr);
        call("plugin:process|exit", R"({"code":3})");
      },
      ::testing::ExitedWithCode(3),
      ::testing::AllOf(::testing::HasSubstr("buffered line"),
                       ::testing::Not(::testing::HasSubstr("static destructor ran"))));
}

// Permission depends on the label and the command together: devview_picked passes from the dev
// preview but is refused from the browser, and the preview may send nothing else. Even the label
// "main" is refused on this path. Text that does not have the three parts of a call is rejected as
// such, before any command name is judged.
TEST(ChildMessages, OnlyThePickLeavesTheDevPreviewAndNothingTheBrowser) {
  struct Case {
    const char* label;
    std::string text;
    const char* outcome;  // "handed <name> <args>" or the refusal
  } cases[] = {
      {"korvane-devview", "0\ndevview_picked\n{\"info\":{\"tag\":\"a\"}}",
       "handed devview_picked {\"info\":{\"tag\":\"a\"}}"},
      {"korvane-devview", "1\ndebug_log\n{\"msg\":\"x\"}", "command debug_log not allowed from this view"},
      {"korvane-devview", "1\nsession_create\n{}", "command session_create not allowed from this view"},
      {"korvane-devview", "1\nplugin:event|emit\n{}", "command plugin:event|emit not allowed from this view"},
      {"korvane-devview", "devview_picked", "not a call message"},
      {"korvane-browser", "0\ndevview_picked\n{}", "command devview_picked not allowed from this view"},
      {"main", "0\napp_channel\n{}", "command app_channel not allowed from this view"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    // Runs only for a message that is let through. If a refused one were handed over as well, the
    // error below would overwrite this text, so the rows check the result and not the absence of a
    // call.
    auto status = receive_child_message(c.label, c.text, [&](PageMessage m) {
      outcome = "handed " + m.name + " " + m.args_text;
    });
    if (!status) outcome = status.error();
    EXPECT_EQ(outcome, c.outcome) << c.label << " " << c.text;
  }
}

}  // namespace
}  // namespace korvane
