#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "session/agentui.hpp"
#include "session/state_handle.hpp"
#include "session_support.hpp"
#include "platform/line_reader.hpp"

namespace korvane {
namespace {

using korvane::testing::RecordingSink;
using korvane::testing::TempDir;
using korvane::testing::wait_until;

std::string turn(const std::string& text) { return agentui_user_message(text); }

// Headless runs of the stand-in claude, each logging to its own file.
class HeadlessRuns : public ::testing::Test {
 protected:
  // Set in the test process itself, since the runs inherit its environment. The session id is
  // removed so that one from the surrounding shell cannot reach them.
  void SetUp() override {
    ::setenv("KORVANE_CLAUDE_BIN", testing::fixture("claude").c_str(), 1);
    ::setenv("KORVANE_SOCKET_INFO", (dir.path() / "info.json").c_str(), 1);
    ::unsetenv("KORVANE_SESSION_ID");
  }
  void TearDown() override {
    // Runs for every test, whichever ids it used, because stopping an unknown id succeeds. It
    // comes before the variables are unset.
    for (const auto& id : {"r1", "r2"}) (void)agentui_stop(*app, app->agentui, id);
    ::unsetenv("KORVANE_CLAUDE_BIN");
    ::unsetenv("KORVANE_SOCKET_INFO");
    ::unsetenv("KORVANE_FAKE_AGENT_LOG");
  }

  // The log variable is set anew for each start, so two runs in one test write to separate files.
  // An empty cwd becomes the test's folder.
  Status start(StartArgs args, const std::string& log_name) {
    ::setenv("KORVANE_FAKE_AGENT_LOG", (dir.path() / log_name).c_str(), 1);
    if (args.cwd.empty()) args.cwd = dir.path().string();
    return agentui_start(app, app->agentui, args);
  }
  std::string log(const std::string& name) { return testing::read_file(dir.path() / name); }
  bool log_has(const std::string& name, const std::string& text) {
    return wait_until([&] { return log(name).find(text) != std::string::npos; });
  }
  std::vector<std::string> payloads(std::string_view event) { return sink->payloads(event); }

  TempDir dir;
  // Must come before app, whose initialiser uses it.
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  StateHandlePtr app = std::make_shared<StateHandle>(sink);
};

TEST(AgentUiArgs, FollowTheFixedOrder) {
  std::vector<std::string> fixed = {"-p", "--output-format", "stream-json", "--input-format",
                                    "stream-json", "--verbose", "--include-partial-messages",
                                    "--permission-mode"};
  StartArgs plain{"r", "/", std::nullopt, std::nullopt, std::nullopt};
  auto expected = fixed;
  // Without a permission mode the value is "default"; it follows the option that ends the fixed
  // part.
  expected.insert(expected.end(), {"default", "--permission-prompt-tool", "mcp__korvane__approval_prompt"});
  EXPECT_EQ(agentui_args(plain), expected);

  StartArgs resumed{"r", "/", std::nullopt, "0b9f3c2e-5a1d-4c3b-9e8f-1a2b3c4d5e6f", "acceptEdits"};
  expected = fixed;
  expected.insert(expected.end(), {"acceptEdits", "--permission-prompt-tool", "mcp__korvane__approval_prompt",
                                   "--resume", "0b9f3c2e-5a1d-4c3b-9e8f-1a2b3c4d5e6f"});
  EXPECT_EQ(agentui_args(resumed), expected);
}

TEST(AgentUiArgs, DecodeFromObjectOrArray) {
  // The parse result is dereferenced unchecked, so the texts here must be valid JSON; only the
  // decoding may fail.
  auto decode = [](std::string_view text) { return decode_struct<StartArgs>(*parse_json(text), "StartArgs"); };
  // Covers three lenient cases at once: a null prompt counts as absent, the unknown key x is
  // ignored, and the missing resume is no error.
  auto object = decode(R"({"id":"a","cwd":"/w","prompt":null,"x":1,"permissionMode":"plan"})");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->permission_mode, "plan");
  EXPECT_FALSE(object->prompt);
  // In an array the position decides: id, cwd, prompt, resume, permission mode.
  auto array = decode(R"(["a","/w","hi",null,null])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->prompt, "hi");
  EXPECT_EQ(decode(R"({"id":"a"})").error(), "missing field `cwd`");
  EXPECT_EQ(decode(R"({"id":"a","id":"b","cwd":"/"})").error(),
            "duplicate field `id`");
  EXPECT_EQ(decode(R"({"id":1,"cwd":"/"})").error(),
            "invalid type: integer `1`, expected a string");
}

TEST(AgentUiArgs, UserMessageLine) {
  // Keys come out in alphabetical order, so the text can be compared byte for byte.
  EXPECT_EQ(agentui_user_message("hi"),
            R"({"message":{"content":[{"text":"hi","type":"text"}],"role":"user"},"type":"user"})");
  EXPECT_EQ(agentui_user_message("a\"\n"),
            R"({"message":{"content":[{"text":"a\"\n","type":"text"}],"role":"user"},"type":"user"})");
}

TEST_F(HeadlessRuns, StartPassesArgumentsEnvironmentAndPrompt) {
  // The spaces around "hi" must reach the program unchanged, as the logged turn shows.
  ASSERT_TRUE(start({"r1", "", "  hi  ", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", "acceptEdits"}, "a.log"));
  ASSERT_TRUE(log_has("a.log", "line "));
  EXPECT_EQ(log("a.log"),
            "arg -p\narg --output-format\narg stream-json\narg --input-format\narg stream-json\n"
            "arg --verbose\narg --include-partial-messages\narg --permission-mode\narg acceptEdits\n"
            "arg --permission-prompt-tool\narg mcp__korvane__approval_prompt\narg --resume\n"
            "arg a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d\n"
            "env KORVANE_SOCKET_INFO=" +
                (dir.path() / "info.json").string() + "\nline " + turn("  hi  ") + "\n");
  // One line is the init message, the other answers the prompt; a run started without a prompt
  // emits only the first.
  ASSERT_TRUE(wait_until([&] { return payloads("agentui://line").size() == 2; }));
  EXPECT_EQ(payloads("agentui://line")[0], R"({"id":"r1","line":"{\"subtype\":\"init\",\"type\":\"system\"}"})");
}

// What a caller passes to resume must be a conversation id, or claude never starts: an
// option there would be one of the program's own.
TEST_F(HeadlessRuns, ResumeThatIsNoConversationIdStartsNothing) {
  // Besides options, this refuses a plain word, an empty string, and a UUID in braces or without
  // hyphens. Only the hyphenated form passes.
  for (std::string resume : {"--dangerously-skip-permissions", "-c", "conv-1", "",
                             "{0b9f3c2e-5a1d-4c3b-9e8f-1a2b3c4d5e6f}", "0b9f3c2e5a1d4c3b9e8f1a2b3c4d5e6f"}) {
    auto started = start({"r1", "", "hi", resume, std::nullopt}, "bad.log");
    ASSERT_FALSE(started) << resume;
    EXPECT_TRUE(started.error().ends_with(" の起動に失敗しました: resume は会話 ID ではありません: " + resume))
        << started.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.log"));
  // Upper-case digits are accepted and passed on as written, not lowered.
  ASSERT_TRUE(start({"r1", "", "hi", "0B9F3C2E-5A1D-4C3B-9E8F-1A2B3C4D5E6F", std::nullopt}, "good.log"));
  ASSERT_TRUE(log_has("good.log", "arg --resume\narg 0B9F3C2E-5A1D-4C3B-9E8F-1A2B3C4D5E6F\n"));
}

TEST_F(HeadlessRuns, BlankPromptSendsNothing) {
  // U+3000 is the ideographic space, so blankness is not just a matter of ASCII.
  ASSERT_TRUE(start({"r1", "", " \t\u3000", std::nullopt, std::nullopt}, "a.log"));
  ASSERT_TRUE(agentui_send(app->agentui, "r1", "next"));
  ASSERT_TRUE(log_has("a.log", "line "));
  std::string text = log("a.log");
  // Cuts from the first logged turn. Had the blank prompt been sent, it would stand before "next"
  // and the comparison would fail.
  EXPECT_EQ(text.substr(text.find("line ")), "line " + turn("next") + "\n");
}

TEST_F(HeadlessRuns, OutputAndErrorLinesBecomeEvents) {
  ASSERT_TRUE(start({"r1", "", std::nullopt, std::nullopt, std::nullopt}, "a.log"));
  ASSERT_TRUE(agentui_send(app->agentui, "r1", ":out a\\r\\n\\n  \\nb"));
  ASSERT_TRUE(agentui_send(app->agentui, "r1", ":err e1\\r\\n\\ne2"));
  ASSERT_TRUE(agentui_send(app->agentui, "r1", ":exit 0"));
  // The init line plus "a" and "b": blank lines on standard output give no event, whereas the
  // empty line on standard error below does.
  ASSERT_TRUE(wait_until([&] { return payloads("agentui://line").size() == 3; }));
  ASSERT_TRUE(wait_until([&] { return payloads("agentui://stderr").size() == 3; }));
  auto lines = payloads("agentui://line");
  EXPECT_EQ(lines[1], R"({"id":"r1","line":"a"})");
  EXPECT_EQ(lines[2], R"({"id":"r1","line":"b"})");
  EXPECT_EQ(payloads("agentui://stderr"),
            (std::vector<std::string>{R"({"id":"r1","line":"e1"})", R"({"id":"r1","line":""})",
                                      R"({"id":"r1","line":"e2"})"}));
  // A program that ended by itself stays registered; writing to it fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause above lets the run finish exiting, so this write meets a closed pipe.
  auto late = agentui_send(app->agentui, "r1", "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().rfind("送信に失敗: ", 0), 0u) << late.error();
  // An exit event belongs to a stop; a run that ends by itself sends none.
  EXPECT_TRUE(payloads("agentui://exit").empty());
}

TEST_F(HeadlessRuns, StopReportsTheExitCode) {
  ASSERT_TRUE(start({"r1", "", std::nullopt, std::nullopt, std::nullopt}, "a.log"));
  // The init line shows that the program is up, so the stop below ends a live run.
  ASSERT_TRUE(wait_until([&] { return payloads("agentui://line").size() == 1; }));
  ASSERT_TRUE(agentui_stop(*app, app->agentui, "r1"));
  // A run ended by the stop is reported with code 1.
  EXPECT_EQ(payloads("agentui://exit"), std::vector<std::string>{R"({"id":"r1","code":1})"});

  ASSERT_TRUE(start({"r2", "", ":exit 3", std::nullopt, std::nullopt}, "b.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After the pause the program has already exited, so the stop reports its own code 3 instead of
  // 1.
  ASSERT_TRUE(agentui_stop(*app, app->agentui, "r2"));
  EXPECT_EQ(payloads("agentui://exit")[1], R"({"id":"r2","code":3})");

  // An id that was never started is accepted and adds no event, so the count below stays at two.
  ASSERT_TRUE(agentui_stop(*app, app->agentui, "nobody"));
  EXPECT_EQ(payloads("agentui://exit").size(), 2u);
  EXPECT_EQ(agentui_send(app->agentui, "r1", "x").error(), "そのセッションは動いていません");
}

TEST_F(HeadlessRuns, SecondStartReplacesTheFirstWithoutKillingIt) {
  ASSERT_TRUE(start({"r1", "", std::nullopt, std::nullopt, std::nullopt}, "a.log"));
  ASSERT_TRUE(start({"r1", "", std::nullopt, std::nullopt, std::nullopt}, "b.log"));
  // Both runs report under the one id; the first one ends when its input closes.
  ASSERT_TRUE(wait_until([&] { return payloads("agentui://line").size() == 2; }));
  // The id now leads to the newer run. The first log is checked only after the second has the
  // turn, so a misdirected one would have shown up.
  ASSERT_TRUE(agentui_send(app->agentui, "r1", "to second"));
  ASSERT_TRUE(log_has("b.log", "line " + turn("to second")));
  EXPECT_EQ(log("a.log").find("line "), std::string::npos);
}

TEST_F(HeadlessRuns, StartFailureNamesTheProgram) {
  ::setenv("KORVANE_CLAUDE_BIN", "/nonexistent/claude", 1);
  auto started = start({"r1", "", std::nullopt, std::nullopt, std::nullopt}, "a.log");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("/nonexistent/claude の起動に失敗しました: ", 0), 0u) << started.error();
  // A failed start must leave nothing registered: the error is the one for an id that is not
  // running.
  EXPECT_EQ(agentui_send(app->agentui, "r1", "x").error(), "そのセッションは動いていません");
}

// Whether the thread is inside write(2), as a writer on a full pipe is.
bool blocked_in_write(pid_t tid) {
  // The file starts with the number of the system call the thread is blocked in. The space after
  // it keeps 1 from matching 16, for example.
  std::string call = testing::read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return call.rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

// The children of every thread of this process.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  // The kernel lists children under the thread that created them, so reading the main thread alone
  // could miss some.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream list(testing::read_file(task.path() / "children"));
    for (pid_t pid; list >> pid;) children.push_back(pid);
  }
  return children;
}

// No lock of the state is held across a write to a run: a send stuck on a full pipe
// (the run reads nothing) neither keeps a stop from killing the run nor outlives it.
TEST_F(HeadlessRuns, StopEndsASendStuckOnAFullPipe) {
  ASSERT_TRUE(start({"r1", "", ":sleep 600000", std::nullopt, std::nullopt}, "a.log"));
  // The logged turn shows that the run has read the sleep command, so it is no longer reading when
  // the large message comes.
  ASSERT_TRUE(log_has("a.log", "line "));
  // Zero means that the writer thread has not started yet.
  std::atomic<pid_t> writer_tid = 0;
  std::optional<Status> sent;
  std::thread writer([&] {
    writer_tid = ::gettid();
    // 1 << 20 is 1,048,576 bytes, far above the 65,536 a Linux pipe holds by default, so the write
    // has to block.
    sent = agentui_send(app->agentui, "r1", std::string(1 << 20, 'x'));
  });
  ASSERT_TRUE(wait_until([&] { return writer_tid != 0 && blocked_in_write(writer_tid); }));

  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    (void)agentui_stop(*app, app->agentui, "r1");
    stopped = true;
  });
  bool stop_returned = wait_until([&] { return stopped.load(); });
  // Otherwise the stop waits behind the send: end the run by hand so both threads end.
  if (!stop_returned)
    for (pid_t child : child_processes()) ::kill(child, SIGKILL);
  // Both threads are joined before any further assertion, since returning with a joinable
  // std::thread would terminate the test program.
  stopper.join();
  writer.join();
  EXPECT_TRUE(stop_returned) << "the stop waited for a send that the run never reads";
  ASSERT_TRUE(sent.has_value());
  // The send must end with an error once the run is gone, not report success for a partly written
  // message.
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error().rfind("送信に失敗: ", 0), 0u) << sent->error();
  EXPECT_EQ(payloads("agentui://exit"), std::vector<std::string>{R"({"id":"r1","code":1})"});
}

TEST(LineReader, SplitsTrimsAndStopsAtInvalidUtf8) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd read_end(fds[0]), write_end(fds[1]);
  std::string long_line(20000, 'x');
  // Each piece tests one rule: "b\r\r\n" loses a single carriage return and gives "b\r", an empty
  // line is kept, the long line must come back whole, and the byte 0xff is not valid UTF-8.
  std::string input = "a\r\nb\r\r\n\n" + long_line + "\n\xff\nlast";
  std::thread writer([&] {
    // The first five bytes go one at a time, so a read may end between a carriage return and its
    // line feed.
    for (char c : input.substr(0, 5)) (void)::write(write_end.get(), &c, 1);
    (void)::write(write_end.get(), input.data() + 5, input.size() - 5);
    write_end.reset();
  });
  LineReader reader(read_end.get());
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.read_line_trimmed();
    if (auto* text = std::get_if<std::string>(&line)) {
      lines.push_back(*text);
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<LineReader::ReadError>(line));
    // The reader stops at the bad line, so "last" is never returned.
    break;
  }
  writer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\r", "", long_line}));
  // A last line without its line feed keeps a trailing carriage return.
  int more[2];
  ASSERT_EQ(::pipe(more), 0);
  Fd more_read(more[0]);
  (void)::write(more[1], "x\r", 2);
  ::close(more[1]);
  LineReader tail(more_read.get());
  EXPECT_EQ(std::get<std::string>(tail.read_line_trimmed()), "x\r");
  EXPECT_TRUE(std::holds_alternative<LineReader::End>(tail.read_line_trimmed()));
}

class Approvals : public ::testing::Test {
 protected:
  // The request id of the nth announcement, once it is out.
  std::string request_id(size_t n) {
    // The index counts from zero, so the nth payload needs more than n events. EXPECT is used
    // because ASSERT only works in functions returning void.
    EXPECT_TRUE(wait_until([&] { return sink->payloads("agentui://approval").size() > n; }));
    return nlohmann::json::parse(sink->payloads("agentui://approval")[n])["reqId"];
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  StateHandlePtr app = std::make_shared<StateHandle>(sink);
};

TEST_F(Approvals, AnswerInTimeIsHandedBackUnchanged) {
  ApprovalAnswer answer;
  // The request blocks until it is answered or its time limit, the last argument, runs out, so it
  // needs a thread of its own.
  std::thread waiting([&] {
    answer = approval_prompt(*app, app->agentui, "Bash", {{"command", "ls"}, {"a", 1}}, 300);
  });
  std::string id = request_id(0);
  EXPECT_EQ(Uuid::parse(id)->to_string(), id);
  // The input's keys are sorted, so "a" comes before "command" although it was passed second.
  EXPECT_EQ(sink->payloads("agentui://approval")[0],
            R"({"input":{"a":1,"command":"ls"},"reqId":")" + id + R"(","toolName":"Bash"})");
  ASSERT_TRUE(agentui_answer(app->agentui, id, true, "ok then"));
  // A second, opposite answer also succeeds but changes nothing: the first one is what the waiting
  // thread gets.
  ASSERT_TRUE(agentui_answer(app->agentui, id, false, std::nullopt));
  waiting.join();
  EXPECT_EQ(answer, (ApprovalAnswer{true, "ok then"}));
  EXPECT_EQ(sink->payloads("agentui://approval-done"), std::vector<std::string>{R"({"reqId":")" + id + R"("})"});
  // Read only after the join, when the waiting thread can no longer change it.
  EXPECT_TRUE(app->agentui.pending.empty());
  // Once settled the id is unknown: answering it again changes nothing and succeeds.
  EXPECT_TRUE(agentui_answer(app->agentui, id, true, std::nullopt));
  EXPECT_TRUE(agentui_answer(app->agentui, "never-issued", true, std::nullopt));
}

TEST_F(Approvals, TimeOutDeniesAndTwoRequestsAreIndependent) {
  ApprovalAnswer timed_out, answered;
  std::thread slow([&] { timed_out = approval_prompt(*app, app->agentui, "Edit", nullptr, 1); });
  // Waiting for the first announcement before starting the second request fixes which id belongs
  // to which thread.
  std::string first = request_id(0);
  std::thread fast([&] { answered = approval_prompt(*app, app->agentui, "Edit", nullptr, 300); });
  std::string second = request_id(1);
  EXPECT_NE(first, second);
  EXPECT_EQ(sink->payloads("agentui://approval")[0],
            R"({"input":null,"reqId":")" + first + R"(","toolName":"Edit"})");
  slow.join();
  EXPECT_EQ(timed_out, (ApprovalAnswer{false, "時間切れのため実行しませんでした"}));
  // Sent after the first request has expired, which shows that its timeout did not settle the
  // second.
  ASSERT_TRUE(agentui_answer(app->agentui, second, false, "no"));
  fast.join();
  EXPECT_EQ(answered, (ApprovalAnswer{false, "no"}));
  // The timed-out request is announced as done too, so listeners hear the end of both.
  EXPECT_EQ(sink->payloads("agentui://approval-done").size(), 2u);
}

}  // namespace
}  // namespace korvane
