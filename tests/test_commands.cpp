/*
 * Drives the command layer the way a view does: a named call with a JSON or bytes payload goes
 * into CommandDispatch, its arguments are decoded, the body runs on the calling-command thread or
 * in the blocking pool, and one text answer comes back. The CommandDispatch tests mostly build
 * small tables of their own to pin down decoding, answers, threading and faults. The ShellCommands
 * and ModuleCommands tests run the real command_table against a fresh Fixture. Answers are
 * compared as text, so the exact wording of an error is part of what these tests hold fixed.
 */
#include "app/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <regex>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "plugins/audio_io.hpp"
#include "plugins/plugins.hpp"
#include "command_support.hpp"
#include "app/shell_commands.hpp"
#include "session/watch_guard.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

using testing::AnswerLog;
using testing::call_json;
using testing::call_once;
using testing::json_call;

// The state a call runs against, with a sink that records emitted events. The handle is built from
// the sink and the runtime, so both must stay declared before it; members are initialized in
// declaration order.
struct Fixture {
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<Runtime> runtime;
  StateHandlePtr app;

  // The argument caps the blocking pool. The queueing test passes 2 so that a third job has to
  // wait.
  explicit Fixture(size_t blocking_threads = 64)
      : runtime(std::make_shared<Runtime>(2, blocking_threads)),
        app(std::make_shared<StateHandle>(sink, runtime)) {}
};

std::string ok(const std::string& json) { return "ok " + json; }
std::string err(const std::string& text) { return "error " + text; }
// Folds the outcome and the text into one string, so a single comparison checks both and a failure
// prints both.
std::string show(const CommandAnswer& answer) { return (answer.ok ? "ok " : "error ") + answer.text; }

TEST(CommandDispatch, NamesMatchByteForByte) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  EXPECT_EQ(show(call_json(dispatch, f.app, "mcp_server_name")), ok("\"korvane\""));
  using namespace std::string_literals;
  // The s suffix matters for the last name: it keeps the trailing NUL as a sixteenth character,
  // where a plain literal would be cut back to the valid name.
  for (std::string name : {"Mcp_server_name"s, "MCP_SERVER_NAME"s, " mcp_server_name"s,
                           "mcp_server_name "s, "mcp_server_nam"s, ""s, "mcp_server_name\0"s}) {
    AnswerLog log;
    auto call = json_call(name, "{}", log);
    // For an unknown name dispatch_command returns false and sends no answer itself; the count of
    // zero below confirms that nothing reached the log.
    EXPECT_FALSE(dispatch.dispatch_command(call, f.app)) << name;
    EXPECT_EQ(show(call_once(dispatch, f.app, json_call(name, "{}", log))),
              err("Command " + name + " not found"));
    EXPECT_EQ(log.count(), 0u) << "an unknown call is left unanswered";
  }
}

TEST(CommandDispatch, TableHoldsEachBuiltCommandOnceInItsMode) {
  auto table = command_table();
  // Compared element by element with names(), so order counts as well as content. The list ascends
  // by byte value, which puts dev_sync_claude_md_allowed before devview_destroy because an
  // underscore sorts before v. Adding, renaming or removing a command means changing this list
  // too.
  std::vector<std::string> expected = {
      "activate_chrome_tab", "activate_chrome_tab_by_url",
      "agentui_answer", "agentui_send", "agentui_start", "agentui_stop", "app_channel",
      "audio_input_devices", "audio_level", "audio_rec_start", "audio_rec_stop",
      "audio_set_gain", "audio_set_monitor", "audio_start", "audio_stop", "browser_back",
      "browser_close", "browser_forward", "browser_hide", "browser_navigate", "browser_open",
      "browser_reload", "browser_set_bounds", "browser_show", "browser_snapshot", "canvas_delete",
      "canvas_list", "canvas_save", "canvas_template_path", "capture_chrome_window",
      "cdp_available", "cdp_capture_tab", "cdp_list_tabs", "chrome_active_tab", "codex_usage_now",
      "create_dir", "debug_log", "dev_sync_claude_md_allowed", "devview_destroy", "devview_hide",
      "devview_navigate", "devview_open", "devview_picked", "devview_reload", "devview_set_bounds",
      "devview_set_picker", "focus_chrome", "git_add", "git_checkout", "git_commit", "git_info",
      "git_reset", "git_status_files", "gpu_render_node", "history_previews", "history_sessions",
      "list_chrome_windows", "master_workspace_path",
      "mcp_add_http", "mcp_already_configured", "mcp_cli_path", "mcp_connection_status",
      "mcp_server_connected", "mcp_server_exists", "mcp_server_name", "memory_ask",
      "memory_generate_initial", "memory_hub_build", "memory_hub_read", "memory_hub_scan",
      "memory_hub_tab_delete", "memory_hub_tab_read", "memory_hub_tab_write",
      "memory_mark_onboarded", "memory_onboarded", "memory_rules_apply", "memory_rules_read",
      "memory_rules_status", "memory_rules_write", "mobile_lan_allowed", "mobile_pairing",
      "notify_native", "open_url", "plugin_delete_file", "plugin_ensure_workspace", "plugin_export_files",
      "plugin_list_installed",
      "plugin_rename_file", "plugin_uninstall", "plugin_workspace_path", "read_chrome_bookmarks", "read_clipboard_text", "read_dir",
      "read_dir_files", "read_file_data_url", "read_image_data_url", "read_pdf_pages",
      "read_text_file", "refresh_usage", "relaunch_chrome_with_cdp", "session_attach", "session_create", "session_kill",
      "session_list", "session_resize", "session_status_files", "session_write", "set_mobile_lan_allowed",
      "snap_window", "toggle_maximize_no_anim", "vision_capture_interactive",
      "vision_delete_learned", "vision_find_learned", "vision_find_text", "vision_learn_image",
      "vision_list_learned", "vision_ocr_image", "vision_open_privacy", "vision_permissions",
      "vision_read_clipboard", "vision_rename_learned", "vision_request_screen_recording",
      "vision_screen_ocr", "watch_list", "write_plugin_file_b64",
      "write_text_file"};
  EXPECT_EQ(table.names(), expected);
  // These bodies run in the blocking pool, so a slow one does not hold up the calling commands,
  // which share a single thread.
  for (auto name : {"read_pdf_pages", "read_file_data_url", "mcp_add_http",
                    "mcp_server_exists", "mcp_server_connected", "mcp_connection_status",
                    "memory_ask", "memory_generate_initial", "git_info", "git_status_files",
                    "git_add", "git_reset", "git_commit", "git_checkout", "mobile_pairing",
                    "vision_capture_interactive", "vision_open_privacy",
                    "vision_read_clipboard", "vision_learn_image", "vision_find_learned",
                    "vision_screen_ocr", "vision_find_text", "vision_ocr_image", "read_clipboard_text"})
    EXPECT_EQ(table.find(name)->mode, CommandMode::pool) << name;
  EXPECT_EQ(table.find("cdp_list_tabs")->mode, CommandMode::async);
  EXPECT_EQ(table.find("cdp_available")->mode, CommandMode::async);
  EXPECT_EQ(table.find("cdp_capture_tab")->mode, CommandMode::async);
  for (auto name : {"focus_chrome", "chrome_active_tab", "list_chrome_windows", "activate_chrome_tab",
                    "activate_chrome_tab_by_url", "capture_chrome_window", "relaunch_chrome_with_cdp",
                    "notify_native"})
    EXPECT_EQ(table.find(name)->mode, CommandMode::pool) << name;
  EXPECT_EQ(table.find("read_chrome_bookmarks")->mode, CommandMode::calling);
  // Calling mode keeps these in call order with the other calling commands, at the price that each
  // one delays those behind it.
  for (auto name : {"watch_list", "history_sessions", "history_previews", "refresh_usage",
                    "codex_usage_now", "vision_list_learned", "vision_delete_learned",
                    "vision_rename_learned"})
    EXPECT_EQ(table.find(name)->mode, CommandMode::calling) << name;
  EXPECT_EQ(table.find("session_create")->mode, CommandMode::calling);
  EXPECT_EQ(table.find("audio_start")->mode, CommandMode::calling);
  EXPECT_EQ(table.find("audio_rec_stop")->mode, CommandMode::calling);
  // The table already holds app_channel, so a second registration under that name throws instead
  // of replacing the first.
  EXPECT_THROW(table.add_calling("app_channel", [] {}), std::logic_error);
}

TEST(CommandDispatch, EachPoolCommandNamesAFailedJobInItsOwnWording) {
  auto table = command_table();
  // The prefix becomes part of the error text a caller sees when a pool job faults, so it is fixed
  // per command. Commands outside these two groups are covered by the last loop.
  const std::map<std::string, std::vector<std::string>> by_wording = {
      {"join: ",
       {"list_chrome_windows", "capture_chrome_window", "vision_learn_image", "vision_ocr_image",
        "vision_find_text", "vision_screen_ocr", "vision_read_clipboard", "vision_find_learned",
        "vision_capture_interactive"}},
      {"join error: ", {"read_file_data_url", "read_pdf_pages", "browser_snapshot", "mobile_pairing"}},
  };
  // Collects the names with a wording of their own, so the loop over the whole table can skip
  // them.
  std::set<std::string> own;
  for (const auto& [wording, names] : by_wording) {
    for (const auto& name : names) {
      own.insert(name);
      ASSERT_NE(table.find(name), nullptr) << name;
      EXPECT_EQ(table.find(name)->join_prefix, wording) << name;
    }
  }
  // Walks the real table instead of a list, so a newly added pool command is checked as well: it
  // must use the common prefix or be entered in the map above.
  for (const auto& name : table.names()) {
    if (table.find(name)->mode == CommandMode::pool && !own.contains(name)) {
      EXPECT_EQ(table.find(name)->join_prefix, internal_error_prefix) << name;
    }
  }
}

// One command per argument form, answering what it decoded.
CommandTable form_table() {
  CommandTable t;
  // Returns the decoded value unchanged, so the answer shows what the reader made of the JSON: 3
  // read as a float comes back as 3.0.
  auto echo = [](auto value) { return value; };
  t.add_calling("string", echo, arg<std::string>("v"));
  t.add_calling("opt_string", echo, arg<std::optional<std::string>>("v"));
  t.add_calling("bool", echo, arg<bool>("v"));
  t.add_calling("u16", echo, arg<uint16_t>("v"));
  t.add_calling("u32", echo, arg<uint32_t>("v"));
  t.add_calling("opt_u64", echo, arg<std::optional<uint64_t>>("v"));
  t.add_calling("f32", echo, arg<float>("v"));
  t.add_calling("f64", echo, arg<double>("v"));
  t.add_calling("strings", echo, arg<std::vector<std::string>>("v"));
  // Answers in the canonical text form, which shows that upper-case input is accepted and comes
  // out in lower case.
  t.add_calling("uuid", [](Uuid id) { return id.to_string(); }, arg<Uuid>("v"));
  t.add_calling(
      "map",
      [](StringMap map) {
        // A plain nlohmann::json object keeps its keys sorted, so the answer has a fixed order
        // whatever order the StringMap is walked in.
        nlohmann::json j = nlohmann::json::object();
        for (auto& [k, v] : map) j[k] = v;
        return j;
      },
      arg<StringMap>("v"));
  // Uses ordered_json so that the answer keeps x, y, w, h; a plain json object would sort them as
  // h, w, x, y.
  t.add_calling(
      "bounds",
      [](Bounds b) { return nlohmann::ordered_json{{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; },
      arg<Bounds>("v"));
  // Registered with an empty argument name, which is refused even when the payload has an empty
  // key.
  t.add_calling("nameless", echo, arg<std::string>(""));
  return t;
}

TEST(CommandDispatch, ArgumentFormsAcceptAndRefuseWithTheReadersReasons) {
  struct Case {
    const char* command;
    const char* args;
    std::string answer;
  };
  // Builds the common frame of a refusal, leaving each case to state just the reader's reason.
  auto refused = [](std::string command, std::string reason) {
    return err("invalid args `v` for command `" + command + "`: " + reason);
  };
  // The cases probe the edges of each form. Integers are tried at and past their limit, as with
  // 65535 and 70000 for u16. A repeated key takes its last value, unknown keys are ignored, and
  // key case matters. An optional argument takes null or a missing key as none but still refuses a
  // wrong type. A float answers with its shortest text, 0.1 and not the widened double. Character
  // positions in UUID errors count from 1, so the last of 36 characters is reported at 36.
  const Case cases[] = {
      {"string", R"({"v":"text"})", ok(R"("text")")},
      {"string", R"({"v":5})", refused("string", "invalid type: integer `5`, expected a string")},
      {"string", R"({"v":null})", refused("string", "invalid type: null, expected a string")},
      {"string", R"({})", refused("string", "command string missing required key v")},
      {"string", R"({"V":"x"})", refused("string", "command string missing required key v")},
      {"string", R"({"v":"a","v":"b","other":1})", ok(R"("b")")},
      {"opt_string", R"({})", ok("null")},
      {"opt_string", R"({"v":null})", ok("null")},
      {"opt_string", R"({"v":"x"})", ok(R"("x")")},
      {"opt_string", R"({"v":1})", refused("opt_string", "invalid type: integer `1`, expected a string")},
      {"bool", R"({"v":true})", ok("true")},
      {"bool", R"({"v":1})", refused("bool", "invalid type: integer `1`, expected a boolean")},
      {"bool", R"({"v":0})", refused("bool", "invalid type: integer `0`, expected a boolean")},
      {"u16", R"({"v":65535})", ok("65535")},
      {"u16", R"({"v":70000})", refused("u16", "invalid value: integer `70000`, expected u16")},
      {"u16", R"({"v":-1})", refused("u16", "invalid value: integer `-1`, expected u16")},
      {"u16", R"({"v":1.5})", refused("u16", "invalid type: floating point `1.5`, expected u16")},
      {"u32", R"({"v":4294967295})", ok("4294967295")},
      {"u32", R"({"v":4294967296})", refused("u32", "invalid value: integer `4294967296`, expected u32")},
      {"opt_u64", R"({"v":null})", ok("null")},
      {"opt_u64", R"({"v":18446744073709551615})", ok("18446744073709551615")},
      {"opt_u64", R"({"v":-2})", refused("opt_u64", "invalid value: integer `-2`, expected u64")},
      {"f32", R"({"v":0.1})", ok("0.1")},
      {"f32", R"({"v":3})", ok("3.0")},
      {"f32", R"({"v":"1"})", refused("f32", "invalid type: string \"1\", expected f32")},
      {"f64", R"({"v":-2})", ok("-2.0")},
      {"f64", R"({"v":1e20})", ok("1e20")},
      {"strings", R"({"v":[]})", ok("[]")},
      {"strings", R"({"v":["a","b"]})", ok(R"(["a","b"])")},
      {"strings", R"({"v":["a",1]})", refused("strings", "invalid type: integer `1`, expected a string")},
      {"strings", R"({"v":"a"})", refused("strings", "invalid type: string \"a\", expected a sequence")},
      {"uuid", R"({"v":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
       ok(R"("6f9619ff-8b86-d011-b42d-00c04fc964ff")")},
      {"uuid", R"({"v":7})", refused("uuid", "invalid type: integer `7`, expected a UUID string")},
      {"uuid", R"({"v":"abc"})", refused("uuid", "UUID parsing failed: invalid length: expected 32 hex digits, found 3")},
      {"uuid", R"({"v":"6f9619ff-8b86-d011-b42d-00c04fc964fz"})",
       refused("uuid", "UUID parsing failed: invalid character: expected a hex digit or `-`, found `z` at 36")},
      {"uuid", R"({"v":"6f9619ff-8b86-d011-b42d00c04fc964ff"})",
       refused("uuid", "UUID parsing failed: invalid group count: expected 5, found 4")},
      {"uuid", R"({"v":"6f9619ff-8b86-d011-b42-d00c04fc964ff"})",
       refused("uuid", "UUID parsing failed: invalid group length in group 4: expected 4, found 3")},
      {"map", R"({"v":{"b":"2","a":"1"}})", ok(R"({"a":"1","b":"2"})")},
      {"map", R"({"v":{}})", ok("{}")},
      {"map", R"({"v":{"a":1}})", refused("map", "invalid type: integer `1`, expected a string")},
      {"map", R"({"v":["a"]})", refused("map", "invalid type: sequence, expected a map")},
      {"nameless", R"({"":"x"})",
       err("invalid args `` for command `nameless`: command nameless has an argument with no name "
           "with a non-optional value")},
  };
  // One dispatcher serves the whole list, so a refused call must also leave the next ones
  // unaffected.
  Fixture f;
  CommandDispatch dispatch(form_table());
  for (const auto& c : cases)
    EXPECT_EQ(show(call_json(dispatch, f.app, c.command, c.args)), c.answer)
        << c.command << " " << c.args;
}

TEST(CommandDispatch, BoundsTakeTheObjectAndTheArrayForm) {
  struct Case {
    const char* args;
    std::string answer;
  };
  // The command is the same throughout, so this version of the helper takes the reason alone.
  auto refused = [](std::string reason) {
    return err("invalid args `v` for command `bounds`: " + reason);
  };
  // The object form takes its keys in any order, ignores unknown ones such as width, and reports
  // the first missing field in the order x, y, w, h. The array form is positional and needs
  // exactly four numbers. Elements are read left to right, so a string in second place is reported
  // before the short length; a fifth element is refused by count without its type being looked at.
  // Negative sizes pass, since decoding checks types and not ranges.
  const Case cases[] = {
      {R"({"v":{"x":1,"y":2,"w":300,"h":200,"width":5}})", ok(R"({"x":1.0,"y":2.0,"w":300.0,"h":200.0})")},
      {R"({"v":{"h":-4,"w":0.5,"y":-2.25,"x":1e3}})", ok(R"({"x":1000.0,"y":-2.25,"w":0.5,"h":-4.0})")},
      {R"({"v":[1,2,3,4]})", ok(R"({"x":1.0,"y":2.0,"w":3.0,"h":4.0})")},
      {R"({"v":{"x":1,"y":2,"h":200}})", refused("missing field `w`")},
      {R"({"v":{}})", refused("missing field `x`")},
      {R"({"v":{"X":1,"y":2,"w":3,"h":4}})", refused("missing field `x`")},
      {R"({"v":{"x":"1","y":2,"w":3,"h":4}})", refused("invalid type: string \"1\", expected f64")},
      {R"({"v":{"x":null,"y":2,"w":3,"h":4}})", refused("invalid type: null, expected f64")},
      {R"({"v":[1,2,300]})", refused("invalid length 3, expected struct Bounds with 4 elements")},
      {R"({"v":[]})", refused("invalid length 0, expected struct Bounds with 4 elements")},
      {R"({"v":[1,2,3,4,5]})", refused("invalid length 5, expected fewer elements in array")},
      {R"({"v":[1,"a"]})", refused("invalid type: string \"a\", expected f64")},
      {R"({"v":[1,2,3,4,"a"]})", refused("invalid length 5, expected fewer elements in array")},
      {R"({"v":"1,2,3,4"})", refused("invalid type: string \"1,2,3,4\", expected struct Bounds")},
      {R"({"v":7})", refused("invalid type: integer `7`, expected struct Bounds")},
      {R"({"v":true})", refused("invalid type: boolean `true`, expected struct Bounds")},
      {R"({"v":null})", refused("invalid type: null, expected struct Bounds")},
  };
  Fixture f;
  CommandDispatch dispatch(form_table());
  for (const auto& c : cases)
    EXPECT_EQ(show(call_json(dispatch, f.app, "bounds", c.args)), c.answer) << c.args;
}

// Stands in for session_resize: the body must not run when an argument fails.
TEST(CommandDispatch, FirstFailingArgumentRejectsBeforeTheBody) {
  // Counts body runs. It is atomic because the body increments it on the dispatcher's thread while
  // the test reads it on its own.
  std::atomic<int> runs = 0;
  CommandTable table;
  // app_arg is filled from the state handle and takes no key from the payload, so id is the first
  // argument that can be refused.
  table.add_calling(
      "session_resize",
      [&](const StateHandlePtr&, const Uuid&, uint16_t, uint16_t) { ++runs; }, app_arg,
      arg<Uuid>("id"), arg<uint16_t>("cols"), arg<uint16_t>("rows"));
  Fixture f;
  CommandDispatch dispatch(std::move(table));
  std::string id = Uuid::new_v4().to_string();
  auto resize = [&](const std::string& args) { return show(call_json(dispatch, f.app, "session_resize", args)); };

  // The id is valid here, so decoding gets past it and stops at cols: 70000 is above 65535, the
  // largest uint16_t.
  EXPECT_EQ(resize(R"({"id":")" + id + R"(","cols":70000,"rows":24})"),
            err("invalid args `cols` for command `session_resize`: invalid value: integer `70000`, "
                "expected u16"));
  // Both id and cols are wrong, and id is the one reported, because arguments are decoded in the
  // order they were registered.
  EXPECT_EQ(resize(R"({"cols":"bad"})"),
            err("invalid args `id` for command `session_resize`: command session_resize missing "
                "required key id"));
  EXPECT_EQ(resize(R"({"id":")" + id + R"(","rows":24})"),
            err("invalid args `cols` for command `session_resize`: command session_resize missing "
                "required key cols"));
  EXPECT_EQ(runs, 0);
  // The first call with three good arguments is also the first to reach the body. The unknown key
  // is ignored, and a body returning void answers null.
  EXPECT_EQ(resize(R"({"id":")" + id + R"(","cols":80,"rows":24,"extra":[1]})"), ok("null"));
  EXPECT_EQ(runs, 1);

  AnswerLog log;
  CommandCall bytes = json_call("session_resize", "", log);
  // Replaces the JSON payload with raw bytes. Keys cannot be looked up in bytes, so the first
  // argument that needs one is refused with a message that names the payload kind.
  bytes.payload = BytesArgs{"\x01\x02"};
  EXPECT_EQ(show(call_once(dispatch, f.app, std::move(bytes))),
            err("invalid args `id` for command `session_resize`: command session_resize expected a "
                "value for key id but the IPC call used a bytes payload"));
  EXPECT_EQ(runs, 1);
}

TEST(CommandDispatch, BytesPayloadReachesCommandsWithoutJsonArguments) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  AnswerLog log;
  CommandCall call = json_call("app_channel", "", log);
  // The explicit length of 2 keeps the leading NUL; built from the bare literal, the string would
  // be empty. The bytes are not valid JSON either, so the call succeeds just because app_channel
  // asks for no keys.
  call.payload = BytesArgs{std::string("\0\xff", 2)};
  EXPECT_EQ(show(call_once(dispatch, f.app, std::move(call))), ok("\"prod\""));
}

// Minimal window for the window argument. Only the maximized flag changes; the other calls give
// fixed answers so that the interface is complete.
class FakeWindow : public WindowControl {
 public:
  Result<bool> is_maximized() override { return maximized; }
  Status maximize() override { maximized = true; return {}; }
  Status unmaximize() override { maximized = false; return {}; }
  Result<Rect> work_area() override { return Rect{}; }
  Status move_resize(Rect) override { return {}; }
  Result<std::optional<std::string>> read_clipboard_text(TextSelection) override { return std::nullopt; }
  bool maximized = false;
};

TEST(CommandDispatch, WindowArgumentComesOnlyFromAWindowsOwnView) {
  CommandTable table;
  // The window argument is registered ahead of mode, and that order decides which error a call
  // with both problems gets.
  table.add_calling(
      "snap_window", [](WindowControl& window, std::string mode) -> Status {
        if (mode != "max") return fail("unknown mode");
        return window.maximize();
      },
      window_arg, arg<std::string>("mode"));
  Fixture f;
  CommandDispatch dispatch(std::move(table));
  AnswerLog log;
  // From the dev-preview view (no window of its own) even a missing mode is not reached.
  EXPECT_EQ(show(call_once(dispatch, f.app, json_call("snap_window", "{}", log))),
            err("the calling view is not a window"));
  // Passing a window to json_call makes the call come from a window's own view. The same empty
  // payload now gets past the first argument and fails on mode instead.
  auto window = std::make_shared<FakeWindow>();
  EXPECT_EQ(show(call_once(dispatch, f.app, json_call("snap_window", "{}", log, window))),
            err("invalid args `mode` for command `snap_window`: command snap_window missing "
                "required key mode"));
  EXPECT_EQ(show(call_once(dispatch, f.app, json_call("snap_window", R"({"mode":"max"})", log, window))),
            ok("null"));
  // The body worked on the very window attached to the call, not on a copy or a default one.
  EXPECT_TRUE(window->maximized);
}

// Keeps what a command sends in order, in place of a real output channel.
class RecordingChannel : public OutputChannel {
 public:
  Status send(std::string bytes) override {
    sent.push_back(std::move(bytes));
    return {};
  }
  std::vector<std::string> sent;
};

TEST(CommandDispatch, ChannelArgumentIsOpenedFromItsReference) {
  CommandTable table;
  // The payload carries just a reference string; channel_arg turns it into a channel through the
  // call's open_channel, and the body receives the opened object.
  table.add_calling(
      "attach", [](std::shared_ptr<OutputChannel> channel) { return channel->send("hello"); },
      channel_arg("onOutput"));
  Fixture f;
  CommandDispatch dispatch(std::move(table));
  auto channel = std::make_shared<RecordingChannel>();
  auto call_with = [&](const std::string& args) {
    AnswerLog log;
    CommandCall call = json_call("attach", args, log);
    // Plays the part of the view's side: it knows one reference and fails for others. Its error
    // text becomes the reason in the argument refusal. Capturing by reference works because the
    // channel is declared outside call_with and outlives each call.
    call.open_channel = [&](std::string_view reference) -> Result<std::shared_ptr<OutputChannel>> {
      if (reference != "korvane-channel:4") return fail("invalid channel reference " + std::string(reference));
      return std::shared_ptr<OutputChannel>(channel);
    };
    return show(call_once(dispatch, f.app, std::move(call)));
  };
  EXPECT_EQ(call_with(R"({"onOutput":"korvane-channel:4"})"), ok("null"));
  EXPECT_EQ(channel->sent, std::vector<std::string>{"hello"});
  EXPECT_EQ(call_with(R"({"onOutput":"nope"})"),
            err("invalid args `onOutput` for command `attach`: invalid channel reference nope"));
  // A number is refused by its type, before open_channel is asked about it.
  EXPECT_EQ(call_with(R"({"onOutput":3})"),
            err("invalid args `onOutput` for command `attach`: invalid type: integer `3`, expected "
                "a string"));
}

TEST(CommandDispatch, AnswersAreCompactJsonNullOrTheErrorUnchanged) {
  // One command per kind of return: nothing, a failed Status, a Result with a value, an empty
  // optional, ordered and plain JSON objects, and a thrown exception.
  CommandTable table;
  table.add_calling("nothing", [] {});
  table.add_calling("status_error", []() -> Status { return fail("a \"quoted\"\nline\tand 日本語"); });
  table.add_calling("result_value", []() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"a\"b", "ü"};
  });
  table.add_calling("none", []() -> std::optional<bool> { return std::nullopt; });
  table.add_calling("record", [] { return nlohmann::ordered_json{{"z", 1}, {"a", nullptr}}; });
  table.add_calling("free", [] { return nlohmann::json{{"z", 1}, {"a", 2.5}}; });
  table.add_calling("throws", []() -> Status { throw std::runtime_error("body fault"); });
  Fixture f;
  CommandDispatch dispatch(std::move(table));
  EXPECT_EQ(show(call_json(dispatch, f.app, "nothing")), ok("null"));
  // The error text goes out raw: quotes, newline, tab and Japanese stay as they are, whereas a
  // successful value is written as JSON with escapes.
  EXPECT_EQ(show(call_json(dispatch, f.app, "status_error")), err("a \"quoted\"\nline\tand 日本語"));
  EXPECT_EQ(show(call_json(dispatch, f.app, "result_value")), ok(R"(["a\"b","ü"])"));
  EXPECT_EQ(show(call_json(dispatch, f.app, "none")), ok("null"));
  // An ordered_json record keeps its insertion order, z before a. The plain json object in the
  // next check comes out sorted, a before z.
  EXPECT_EQ(show(call_json(dispatch, f.app, "record")), ok(R"({"z":1,"a":null})"));
  EXPECT_EQ(show(call_json(dispatch, f.app, "free")), ok(R"({"a":2.5,"z":1})"));
  // A fault on the dispatch thread rejects its call and leaves the thread serving.
  EXPECT_EQ(show(call_json(dispatch, f.app, "throws")), err("body fault"));
  EXPECT_EQ(show(call_json(dispatch, f.app, "nothing")), ok("null"));
  // The payload is parsed even though the command takes no arguments. The parser runs out of input
  // after the five characters given, and the message names no argument because none was reached.
  EXPECT_EQ(show(call_json(dispatch, f.app, "nothing", "{\"a\":")),
            err("invalid args for command `nothing`: EOF while parsing a value at line 1 column 5"));
}

TEST(CommandDispatch, CallingThreadCommandsRunInCallOrderOnOneThreadOfTheirOwn) {
  // Declared before the dispatcher so that they outlive it: the body holds references to them and
  // runs on the dispatcher's thread.
  std::mutex mutex;
  std::vector<uint32_t> order;
  std::set<std::thread::id> threads;
  CommandTable table;
  table.add_calling(
      "record",
      [&](uint32_t n) {
        // Delays every seventh call. If several threads shared the work, later calls would
        // overtake the delayed ones and show up out of order.
        if (n % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(mutex);
        order.push_back(n);
        threads.insert(std::this_thread::get_id());
      },
      arg<uint32_t>("n"));
  Fixture f;
  CommandDispatch dispatch(std::move(table));
  AnswerLog log;
  constexpr uint32_t calls = 300;
  // Queues 300 calls without waiting for answers, so that many are pending at once and the order
  // is really put to the test.
  for (uint32_t n = 0; n < calls; ++n) {
    auto call = json_call("record", R"({"n":)" + std::to_string(n) + "}", log);
    ASSERT_TRUE(dispatch.dispatch_command(call, f.app));
  }
  // Waiting for the last answer means the bodies are done, so the checks below see the complete
  // record.
  ASSERT_EQ(log.wait_for(calls).size(), calls);
  std::lock_guard lock(mutex);
  for (uint32_t n = 0; n < calls; ++n) ASSERT_EQ(order[n], n);
  // A single thread id for the 300 calls, and not the test's own: dispatching hands the work over
  // instead of running it in place.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(CommandDispatch, PoolCallsReturnAtOnceAndQueueBeyondThePoolsCap) {
  // Holds the bodies in place until the test has looked at the pool. Once counted down, the latch
  // stays open.
  std::latch release(1);
  std::atomic<int> running = 0;
  CommandTable table;
  table.add_pool(
      "slow", internal_error_prefix,
      [&](uint32_t n) {
        ++running;
        release.wait();
        return n;
      },
      arg<uint32_t>("n"));
  // With a cap of two threads, the three calls must split into two running and one queued.
  Fixture f(2);
  CommandDispatch dispatch(std::move(table));
  AnswerLog log;
  for (uint32_t n = 0; n < 3; ++n) {
    auto call = json_call("slow", R"({"n":)" + std::to_string(n) + "}", log);
    ASSERT_TRUE(dispatch.dispatch_command(call, f.app));
  }
  auto& pool = f.app->runtime->blocking();
  // The jobs start on other threads, so the state is polled for instead of read once. The running
  // count alone would not do, as the third job could still be on its way to the queue.
  ASSERT_TRUE(testing::wait_until([&] { return running == 2 && pool.queued() == 1; }))
      << running << " running, " << pool.queued() << " queued";
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(log.count(), 0u);  // every dispatch returned while its body was still held
  // Frees both waiting jobs. The queued one passes straight through when its turn comes, since the
  // latch is already at zero.
  release.count_down();
  auto answers = log.wait_for(3);
  ASSERT_EQ(answers.size(), 3u);
  // Pool jobs may finish in any order, so the answers are compared as a set.
  std::set<std::string> texts;
  for (auto& a : answers) texts.insert(show(a));
  EXPECT_EQ(texts, (std::set<std::string>{ok("0"), ok("1"), ok("2")}));
}

TEST(CommandDispatch, FaultedPoolJobRejectsWithItsPrefixAndTheJobsDescription) {
  CommandTable table;
  // Registers one body under three prefixes; its argument decides whether it throws, so the same
  // command can show both a fault and a success.
  for (auto [name, prefix] : {std::pair{"git_commit", internal_error_prefix},
                              std::pair{"list_chrome_windows", std::string_view("join: ")},
                              std::pair{"read_file_data_url", std::string_view("join error: ")}}) {
    table.add_pool(
        name, prefix,
        [](bool fault) -> Status {
          if (fault) throw std::runtime_error("index \"7\" out of range\n");
          return {};
        },
        arg<bool>("fault"));
  }
  // Throws something that is not a std::exception, so there is no message to quote.
  table.add_pool("odd_fault", internal_error_prefix, []() -> Status { throw 42; });
  // Returns a failure instead of throwing. Such a text is an ordinary answer and must reach the
  // caller without the prefix.
  table.add_pool("fails", "join: ", []() -> Result<int> { return fail("body said \"no\""); });
  Fixture f;
  CommandDispatch dispatch(std::move(table));
  // The first prefix is written as a pattern here, with its parentheses escaped, because it goes
  // into a regular expression.
  for (auto [name, prefix] : {std::pair{"git_commit", "内部エラー \\(run_blocking join\\): "},
                              std::pair{"list_chrome_windows", "join: "},
                              std::pair{"read_file_data_url", "join error: "}}) {
    // The exception text is quoted and escaped inside the answer: its inner quotes become \" and
    // its line break becomes \n, so the message stays on one line. The job number differs between
    // runs, so the pattern asks just for a positive number without a leading zero.
    auto answer = call_json(dispatch, f.app, name, R"({"fault":true})");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(std::regex_match(
        answer.text,
        std::regex(std::string(prefix) + R"(job [1-9][0-9]* failed with "index \\"7\\" out of range\\n")")))
        << answer.text;
    // The same command works again right after the fault, so a throwing job does not use up its
    // pool.
    EXPECT_EQ(show(call_json(dispatch, f.app, name, R"({"fault":false})")), ok("null"));
  }
  // Without an exception text the message ends after the word failed, with no quoted part.
  auto odd = call_json(dispatch, f.app, "odd_fault");
  EXPECT_TRUE(std::regex_match(odd.text, std::regex("内部エラー \\(run_blocking join\\): job [0-9]+ failed")))
      << odd.text;
  EXPECT_EQ(show(call_json(dispatch, f.app, "fails")), err("body said \"no\""));
  // Argument errors are reported in the same words as for calling commands; the join prefix is
  // kept for jobs that fault.
  EXPECT_EQ(show(call_json(dispatch, f.app, "git_commit", "{}")),
            err("invalid args `fault` for command `git_commit`: command git_commit missing "
                "required key fault"));
}

TEST(CommandDispatch, TaskAndJobNumbersComeFromOneCounter) {
  // The test builds no dispatcher, so nothing it starts draws a number between the two calls and
  // the second must be exactly one higher.
  uint64_t first = next_task_id();
  uint64_t second = next_task_id();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(second, first + 1);
}

TEST(ShellCommands, FixedAnswers) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  EXPECT_EQ(show(call_json(dispatch, f.app, "app_channel")), ok("\"prod\""));
  EXPECT_EQ(show(call_json(dispatch, f.app, "mcp_server_name", R"({"ignored":1})")), ok("\"korvane\""));
  // The missing file shows that the path was decoded and the body ran. Left out here and null in
  // the next call, maxPages is accepted both times.
  EXPECT_EQ(show(call_json(dispatch, f.app, "read_pdf_pages", R"({"path":"/nonexistent.pdf"})")),
            err("read /nonexistent.pdf: No such file or directory"));
  EXPECT_EQ(show(call_json(dispatch, f.app, "read_pdf_pages", R"({"path":"/x","maxPages":null})")),
            err("read /x: No such file or directory"));
  // The same path now fails on maxPages instead, which shows that the arguments are decoded before
  // the file is opened.
  EXPECT_EQ(show(call_json(dispatch, f.app, "read_pdf_pages", R"({"path":"/x","maxPages":-1})")),
            err("invalid args `maxPages` for command `read_pdf_pages`: invalid value: integer `-1`, "
                "expected u64"));
}

TEST(ShellCommands, GpuRenderNodeNeedsAnOpenableRenderNode) {
  testing::TempDir dri;
  EXPECT_FALSE(gpu_render_node((dri.path() / "missing").string()));
  // A card node does not count, even though it can be opened; the name has to be that of a render
  // node.
  testing::write_file(dri.path() / "card0", "");
  EXPECT_FALSE(gpu_render_node(dri.path().string()));
  testing::write_file(dri.path() / "renderD128", "");
  ::chmod((dri.path() / "renderD128").c_str(), 0);
  // The owner may still open a file without permissions when it is root.
  EXPECT_EQ(gpu_render_node(dri.path().string()), ::geteuid() == 0);
  ::chmod((dri.path() / "renderD128").c_str(), 0600);
  // With read and write permission back, the same file is accepted, so it was the failed opening
  // and not the name that ruled it out for ordinary users.
  EXPECT_TRUE(gpu_render_node(dri.path().string()));
}

TEST(ShellCommands, SyncClaudeMdOnlyForExactlyOne) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  // Makes a fresh call each time. The answers follow the changes below, so the variable is read
  // per call and not remembered by the dispatcher.
  auto allowed = [&] { return show(call_json(dispatch, f.app, "dev_sync_claude_md_allowed")); };
  ::unsetenv("KORVANE_SYNC_CLAUDE_MD");
  EXPECT_EQ(allowed(), ok("false"));
  // Near misses: the text is compared whole, without trimming or reading it as a number. The empty
  // string checks a variable that is set but blank, which differs from the unset case before.
  for (const char* value : {"true", "01", "1 ", " 1", ""}) {
    ::setenv("KORVANE_SYNC_CLAUDE_MD", value, 1);
    EXPECT_EQ(allowed(), ok("false")) << value;
  }
  ::setenv("KORVANE_SYNC_CLAUDE_MD", "1", 1);
  EXPECT_EQ(allowed(), ok("true"));
  ::unsetenv("KORVANE_SYNC_CLAUDE_MD");
}

TEST(ShellCommands, AudioGainIsClampedAndStored) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  // Reads the engine's stored value directly, because audio_set_gain answers null and does not
  // tell what it kept.
  auto gain = [] { return audio_engine().shared()->gain.load(); };
  EXPECT_EQ(show(call_json(dispatch, f.app, "audio_level")), ok("0.0"));
  // Gain is limited to the range 0 to 4: 9 is stored as 4, -1 as 0, and 1.5 stays as it is. An
  // out-of-range number is not an error. These values are exact as floats, so plain equality
  // works.
  EXPECT_EQ(show(call_json(dispatch, f.app, "audio_set_gain", R"({"gain":9})")), ok("null"));
  EXPECT_EQ(gain(), 4.0f);
  EXPECT_EQ(show(call_json(dispatch, f.app, "audio_set_gain", R"({"gain":-1})")), ok("null"));
  EXPECT_EQ(gain(), 0.0f);
  EXPECT_EQ(show(call_json(dispatch, f.app, "audio_set_gain", R"({"gain":1.5})")), ok("null"));
  EXPECT_EQ(gain(), 1.5f);
  EXPECT_EQ(show(call_json(dispatch, f.app, "audio_set_gain", R"({"gain":"2"})")),
            err("invalid args `gain` for command `audio_set_gain`: invalid type: string \"2\", "
                "expected f32"));
  // The refused call left the previous gain in place.
  EXPECT_EQ(gain(), 1.5f);
}

TEST(ShellCommands, DevviewPickedRelaysInfoAsItCame) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  // An explicit null is a valid value for info and is passed on, while the missing key further
  // down is refused. The two are not treated alike here, as they are for optional arguments.
  EXPECT_EQ(show(call_json(dispatch, f.app, "devview_picked", R"({"info":null})")), ok("null"));
  EXPECT_EQ(show(call_json(dispatch, f.app, "devview_picked", R"({"info":{"tag":"DIV","path":[1,2]}})")),
            ok("null"));
  EXPECT_EQ(show(call_json(dispatch, f.app, "devview_picked", R"({})")),
            err("invalid args `info` for command `devview_picked`: command devview_picked missing "
                "required key info"));
  // Two events for three calls: the refused one emitted nothing. The object's content is
  // unchanged, but its keys come out sorted, path before tag.
  EXPECT_EQ(f.sink->payloads("devview://picked"),
            (std::vector<std::string>{"null", R"({"path":[1,2],"tag":"DIV"})"}));
}

TEST(ShellCommands, WatchListAnswersTheManagedEntries) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  EXPECT_EQ(show(call_json(dispatch, f.app, "watch_list")), ok("[]"));
  // Kept in a named variable so that it lives past the call below; an unused return value would be
  // destroyed at the end of its own statement.
  auto guard = watch_add(f.app, std::string("w"), "t", 60);
  auto answer = call_json(dispatch, f.app, "watch_list");
  EXPECT_TRUE(answer.ok);
  // Compares just the beginning, up to sinceMs, because the time that follows changes from run to
  // run. Searching backwards from position 0 can match at the very start and nowhere else.
  EXPECT_EQ(answer.text.rfind(R"([{"key":0,"watcher":"w","target":"t","sinceMs":)", 0), 0u) << answer.text;
}

TEST(ModuleCommands, ArgumentErrorsStopBeforeTheBodies) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  auto call = [&](const char* name, const std::string& args) {
    return show(call_json(dispatch, f.app, name, args));
  };
  EXPECT_EQ(call("session_kill", "{}"),
            err("invalid args `id` for command `session_kill`: command session_kill missing "
                "required key id"));
  // A well-formed id that belongs to no session. The answer is about cols, so decoding failed
  // before the session was looked up.
  std::string id = Uuid::new_v4().to_string();
  EXPECT_EQ(call("session_resize", R"({"id":")" + id + R"(","cols":70000,"rows":24})"),
            err("invalid args `cols` for command `session_resize`: invalid value: integer `70000`, "
                "expected u16"));
  EXPECT_EQ(call("session_write", R"({"id":")" + id + R"(","data":"x","inputOrigin":"robot"})"),
            err("invalid args `inputOrigin` for command `session_write`: unknown variant `robot`, "
                "expected one of `human`, `agent`, `system`"));
  // Like Bounds, the argument struct also has an array form, and two elements are too few for its
  // nine fields.
  EXPECT_EQ(call("session_create", R"({"args":["/tmp",80]})"),
            err("invalid args `args` for command `session_create`: invalid length 2, expected "
                "struct CreateSessionArgs with 9 elements"));
  EXPECT_EQ(call("agentui_start", R"({"args":{"id":"r1"}})"),
            err("invalid args `args` for command `agentui_start`: missing field `cwd`"));
  // Still empty after the refused session_create, so that call started nothing.
  EXPECT_EQ(call("session_list", "{}"), ok("[]"));
  // The port is optional, but once given it must fit 0 to 65535; a bad value is not treated as
  // missing.
  EXPECT_EQ(call("mcp_add_http", R"({"name":"n","url":"http://x","callbackPort":70000})"),
            err("invalid args `callbackPort` for command `mcp_add_http`: invalid value: integer "
                "`70000`, expected u16"));
  EXPECT_EQ(call("mcp_add_http", R"({"name":"n","url":"http://x","callbackPort":-1})"),
            err("invalid args `callbackPort` for command `mcp_add_http`: invalid value: integer "
                "`-1`, expected u16"));
}

TEST(ModuleCommands, ApprovalAnswerTakesAMissingOrNullMessageAsNone) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  // Three endings for the same payload: no message key, a null message, and a text. The first two
  // must give the same result.
  for (const char* message : {"", R"(,"message":null)", R"(,"message":"why")"}) {
    // A fresh slot in each round replaces the one stored under the same request id, so an answer
    // from the round before cannot be mistaken for the new one.
    auto slot = std::make_shared<ApprovalSlot>();
    {
      // The map is shared with the thread that runs agentui_answer, so it is filled under its
      // lock. The inner block lets go of the lock before the call, which would otherwise block on
      // it.
      std::lock_guard lock(f.app->agentui.pending_lock);
      f.app->agentui.pending["req-1"] = slot;
    }
    EXPECT_EQ(show(call_json(dispatch, f.app, "agentui_answer",
                             std::string(R"({"reqId":"req-1","allow":true)") + message + "}")),
              ok("null"));
    // The answer arrives through the slot and not through the command's own reply, which is just
    // null.
    auto answer = slot->wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->allow);
    EXPECT_EQ(answer->message, std::string(message).find("why") != std::string::npos
                                   ? std::optional<std::string>("why")
                                   : std::nullopt);
  }
}

// Runs `fn` with standard error sent to a file, and answers what was written there.
template <class Fn>
std::string capture_stderr(Fn fn) {
  // Takes effect when constructed, so it must come before fn runs, and the text is collected while
  // it is still alive.
  testing::StderrCapture capture;
  fn();
  return capture.text();
}

TEST(ShellCommands, DebugLogWritesOneFrontLine) {
  Fixture f;
  CommandDispatch dispatch(command_table());
  std::string written = capture_stderr([&] {
    EXPECT_EQ(show(call_json(dispatch, f.app, "debug_log", R"({"msg":""})")), ok("null"));
    EXPECT_EQ(show(call_json(dispatch, f.app, "debug_log", R"({"msg":"two\nlines"})")), ok("null"));
  });
  // The prefix is written once per call, not per line: a message with a line break keeps it and
  // continues without a second prefix. An empty message still gives a line.
  EXPECT_EQ(written, "[front] \n[front] two\nlines\n");
  // Without standard error the line is dropped and the call still succeeds.
  int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  // Standard error is closed at this point. A plain EXPECT keeps going on failure, so the saved
  // descriptor is put back in either case.
  EXPECT_EQ(show(call_json(dispatch, f.app, "debug_log", R"({"msg":"lost"})")), ok("null"));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

// An export of a workspace full of large files answers at once, within what one text
// file holds, naming what it left out; the window's other calls are answered meanwhile.
// Sparse files of NUL bytes cost nothing on disk, and each would have grown six times
// as "\u0000" in the answer.
TEST(ModuleCommands, AnExportOfManyLargeFilesStaysBoundedAndLeavesTheOtherCallsAnswered) {
  testing::TempDir home;
  // Points the home directory at the temporary folder, where the plugin commands then find the
  // workspace under korvane/plugins.
  testing::ScopedHome scoped(home.path());
  auto ws = home.path() / "korvane" / "plugins" / "big";
  std::filesystem::create_directories(ws);
  testing::write_file(ws / "CLAUDE.md", "# big");
  // Makes 121 files with CLAUDE.md: 60 of 4 MiB, each too large by itself, and 60 of 1 MiB, each
  // small enough alone but too much together.
  for (int i = 0; i < 60; ++i) {
    auto path = ws / ("zeros-" + std::to_string(i) + ".bin");
    testing::write_file(path, "");
    // Growing an empty file by resizing leaves a hole that reads as NUL bytes, so 240 MiB are
    // never written.
    std::filesystem::resize_file(path, 4u << 20);
    testing::write_file(ws / ("part-" + std::to_string(i) + ".md"), std::string(1u << 20, 'x'));
  }
  Fixture f;
  CommandDispatch dispatch(command_table());
  AnswerLog log;
  // Both calls are made before waiting for either, so the listing has to be answered while the
  // export may still be running.
  auto exporting = json_call("plugin_export_files", R"({"pluginId":"big","leaveOut":[]})", log);
  auto listing = json_call("plugin_list_installed", "{}", log);
  ASSERT_TRUE(dispatch.dispatch_command(exporting, f.app));
  ASSERT_TRUE(dispatch.dispatch_command(listing, f.app));
  auto answers = log.wait_for(2);
  ASSERT_EQ(answers.size(), 2u);
  // The two answers can arrive in either order. The listing is a JSON array and the export an
  // object, so the first character tells them apart.
  const auto& exported = answers[0].text.starts_with('[') ? answers[1] : answers[0];
  const auto& listed = answers[0].text.starts_with('[') ? answers[0] : answers[1];
  EXPECT_EQ(show(listed), ok(R"(["big"])"));
  ASSERT_TRUE(exported.ok) << exported.text.substr(0, 200);
  // The allowance of 64 KiB covers what surrounds the file texts, such as names, escapes and the
  // list of skipped files.
  EXPECT_LT(exported.text.size(), plugin_export_text_limit + 64 * 1024);
  auto answer = nlohmann::json::parse(exported.text);
  EXPECT_TRUE(answer["files"].contains("CLAUDE.md"));
  // Three parts fit and the fourth would go over the limit, which leaves 57 parts out.
  EXPECT_EQ(answer["files"].size(), 4u) << "CLAUDE.md and three of the 1 MiB parts";
  std::map<std::string, int> reasons;
  for (const auto& skip : answer["skipped"]) ++reasons[skip["reason"].get<std::string>()];
  // Of the 117 files left out, 100 are named: the 57 parts, then 43 of the 60 files of zeros. The
  // remaining 17 appear just as a number in skippedMore, so the list of names stays bounded as
  // well.
  EXPECT_EQ(reasons, (std::map<std::string, int>{{"export-full", 57}, {"too-large", 43}}));
  EXPECT_EQ(answer["skippedMore"], 17) << "57 parts and 60 files of zeros left out, 100 of them named";
}

}  // namespace
}  // namespace korvane
