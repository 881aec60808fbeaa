// The librarian runs against the stand-in claude (tests/fixtures/claude.cpp, through
// KORVANE_CLAUDE_BIN and a print script), and the progress that the first-time run
// sends, against a recording sink.

#include "agent_records/memory_librarian.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "command_support.hpp"
#include "platform/paths.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A final line without a newline still counts, and a trailing newline adds no empty entry, so the
// exact line counts checked on captured logs hold.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A profile folder with its .claude, and the stand-in claude as the librarian's
// program, logging to a file of its own.
class Librarian : public ::testing::Test {
 protected:
  // The environment is process-wide, so these settings reach the program that the librarian
  // starts. KORVANE_SOCKET_INFO is cleared because expected_log expects the child to report it as
  // unset, whatever the shell running the tests has.
  void SetUp() override {
    claude = dir.path() / "home" / ".claude";
    fs::create_directories(claude);
    home_.emplace(dir.path() / "home");
    ::setenv("KORVANE_CLAUDE_BIN", testing::fixture("claude").c_str(), 1);
    ::setenv("KORVANE_FAKE_AGENT_LOG", log_path().c_str(), 1);
    ::unsetenv("KORVANE_SOCKET_INFO");
  }
  // Clears what SetUp set and also the print script that a test set through script(), so that
  // nothing leaks into the next test in the same process.
  void TearDown() override {
    home_.reset();
    for (const char* name : {"KORVANE_CLAUDE_BIN", "KORVANE_FAKE_AGENT_LOG", "KORVANE_FAKE_PRINT_SCRIPT"})
      ::unsetenv(name);
  }

  fs::path log_path() const { return dir.path() / "claude.log"; }
  // Reading removes the log, so the next run starts with an empty one. A test can then take a
  // missing log file as proof that no program was started.
  std::string take_log() {
    std::string text = testing::read_file(log_path());
    fs::remove(log_path());
    return text;
  }
  static void script(const std::string& commands) {
    ::setenv("KORVANE_FAKE_PRINT_SCRIPT", commands.c_str(), 1);
  }
  // The process that the stand-in started with :child, from its log line.
  pid_t logged_child() {
    // The prefix "child " is six characters long, so "child 4321" gives 4321. Without such a line
    // the result is -1, and callers must check for that before using it: kill() takes -1 to mean
    // every process it may signal.
    for (const auto& line : lines_of(testing::read_file(log_path())))
      if (line.rfind("child ", 0) == 0) return static_cast<pid_t>(std::stoi(line.substr(6)));
    return -1;
  }
  // Gone, or a zombie that nothing runs any more.
  static bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists
    // for this call, hence the look at its state below.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses in this file and may itself contain spaces or a
    // closing parenthesis, so the search is for the last one. In "42 (cat) Z 1" the state letter
    // comes two characters after it. An unreadable file gives empty text and counts as gone.
    size_t close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
  }

  // The fixture program logs one line for each argument and then the socket variable. Lines from
  // script commands such as :cwd follow these, so tests append them to this text.
  static std::string expected_log(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += "arg " + arg + "\n";
    return text + "env KORVANE_SOCKET_INFO=(unset)\n";
  }

  testing::TempDir dir;
  std::optional<testing::ScopedHome> home_;
  fs::path claude;
  // Short limits keep a hanging run from stalling the suite. Tests of timeouts change ask or
  // initial on this member before they start the run.
  LibrarianLimits fast{.ask = 2s, .initial = 2s, .poll = 10ms};
};

// Flattens success and failure into one string, so a single comparison checks the outcome and the
// text, and a mismatch prints the whole answer or error.
std::string show(const Result<MemoryAnswer>& answer) {
  return answer ? "ok " + record_text(*answer) : "error " + answer.error();
}

TEST(LibrarianPrompts, FixedTextsAndLimits) {
  // The sizes are in bytes, not characters, and a Japanese character here takes three in UTF-8.
  // Any edit to a prompt has to update its number.
  EXPECT_EQ(librarian_prompt.size(), 1107u);
  EXPECT_EQ(session_judge_prompt.size(), 837u);
  EXPECT_EQ(initial_prompt.size(), 1777u);
  EXPECT_TRUE(librarian_prompt.ends_with("日本語で。"));
  // This prompt is appended directly to librarian_prompt, so its two leading newlines are what put
  // a blank line between them.
  EXPECT_TRUE(session_judge_prompt.starts_with("\n\n【作業セッションの判定】"));
  EXPECT_TRUE(initial_prompt.ends_with("箇条書きで簡潔に報告して。"));
  LibrarianLimits limits;
  EXPECT_EQ(limits.ask, 180s);
  EXPECT_EQ(limits.initial, 600s);
  EXPECT_EQ(limits.poll, 150ms);
}

TEST(LibrarianArgs, QuestionResumeAndDash) {
  std::string prompt = std::string(librarian_prompt) + std::string(session_judge_prompt);
  // The part that the question forms share. Only the place of the question and the resume option
  // differ between the expectations below.
  std::vector<std::string> tail = {"--output-format", "json", "--append-system-prompt", prompt,
                                   "--allowedTools", "Read", "Grep", "Glob", "Edit",
                                   "--permission-mode", "acceptEdits", "--add-dir", "/p/.claude"};
  // Builds head, then the shared options, then end. The order matters because the comparison
  // covers the whole argument list.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& rest,
                 std::vector<std::string> end = {}) {
    head.insert(head.end(), rest.begin(), rest.end());
    head.insert(head.end(), end.begin(), end.end());
    return head;
  };
  EXPECT_EQ(memory_ask_args("what?", std::nullopt, "/p/.claude"), with({"-p", "what?"}, tail));
  EXPECT_EQ(memory_ask_args("what?", "s1", "/p/.claude"),
            with({"-p", "what?"}, tail, {"--resume", "s1"}));
  // A question that would read as an option goes after the end of the options.
  EXPECT_EQ(memory_ask_args("--help me", "s1", "/p/.claude"),
            with({"-p"}, tail, {"--resume", "s1", "--", "--help me"}));
  // The first-time run differs from a question in several ways: it streams its output as events,
  // may use Write, and gets the librarian prompt without the session judgement.
  EXPECT_EQ(memory_initial_args("/p/.claude"),
            (std::vector<std::string>{"-p", std::string(initial_prompt), "--output-format",
                                      "stream-json", "--verbose", "--append-system-prompt",
                                      std::string(librarian_prompt), "--allowedTools", "Read",
                                      "Grep", "Glob", "Write", "Edit", "--permission-mode",
                                      "acceptEdits", "--add-dir", "/p/.claude"}));
}

TEST(LibrarianStderr, TailOfAtMostFiveHundredBytesOnACharacter) {
  EXPECT_EQ(stderr_tail(""), "");
  // The ideographic space U+3000 counts as blank too. Text that is blank throughout gives an empty
  // string, without even the header, so callers can append the result unconditionally.
  EXPECT_EQ(stderr_tail(" \n\t\u3000"), "");
  EXPECT_EQ(stderr_tail("  oops \n"), "\n[stderr] oops");
  std::string ascii(300, 'a');
  ascii += std::string(500, 'b');
  // Of 300 a's and 500 b's only the b's remain, so the tail is taken from the end and the header
  // does not count toward the 500 bytes.
  EXPECT_EQ(stderr_tail(ascii), "\n[stderr] " + std::string(500, 'b'));
  // 200 three-byte characters: 500 bytes back lands inside one, so the tail starts at
  // the next, 498 bytes.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "あ";
  // The text is 1 + 600 bytes. Going back 500 lands on offset 101, while characters start at 1, 4,
  // 7 and so on, so the next start is 103 and 601 - 103 = 498 bytes remain.
  std::string tail = stderr_tail("x" + wide);
  EXPECT_EQ(tail.size(), std::string("\n[stderr] ").size() + 498);
  EXPECT_TRUE(tail.ends_with("あ"));
  // The header is 10 bytes long including its newline, so offset 10 is the first byte of the tail
  // and must begin a whole character.
  EXPECT_EQ(tail.substr(10, 3), "あ");
}

// The phase only moves forward. A search under projects leads to 2 and a write to 3, while text
// leads to 4 only once writing has begun: the same kind of element leaves phase 1 alone at the
// start. Looking around in phase 4 changes the detail but not the phase.
TEST(MemoryProgressEvent, ElementsMoveThePhaseAndDetail) {
  auto element = [](const std::string& json) { return *parse_json(json); };
  struct Step {
    std::string element;
    int phase;
    std::string detail;
    size_t created;
  };
  // One tracker through all the steps, in order.
  std::vector<Step> steps = {
      {R"({"type":"text","text":"I will look around"})", 1, "司書を起動しました", 0},
      {R"({"type":"tool_use","name":"Grep","input":{"pattern":"^description:"}})", 1,
       "Grep ^description:", 0},
      {R"({"type":"tool_use","name":"Glob","input":{"pattern":"x","path":"/h/.claude/projects"}})",
       2, "Grep ^description:", 0},  // detail replaced below
      {R"({"type":"tool_use","name":"Read","input":{"file_path":"/h/.claude/projects/x/memory/a.md"}})",
       2, "Read memory/a.md", 0},
      {R"({"type":"tool_use","name":"Bash","input":{"command":"ls"}})", 2, "Bash ", 0},
      {R"({"type":"text","text":"  \n"})", 2, "Bash ", 0},
      {R"({"type":"tool_use","name":"Write","input":{"file_path":"/h/.claude/dev-memory/foo.md"}})",
       3, "dev-memory/foo.md を書き込み", 1},
      {R"({"type":"tool_use","name":"Edit","input":{"file_path":"/h/.claude/dev-memory/foo.md"}})",
       3, "dev-memory/foo.md を書き込み", 1},
      {R"({"type":"tool_use","name":"Edit","input":{"other":1}})", 3, " を書き込み", 1},
      {R"({"type":"tool_use","name":"Write","input":{"file_path":5,"path":"/x/y.md"}})", 3,
       " を書き込み", 1},
      {R"({"type":"text","text":"done"})", 4, "作成した記憶をまとめています", 1},
      {R"({"type":"tool_use","name":"LS","input":{"path":"/h/.claude/dev-memory"}})", 4,
       "LS .claude/dev-memory", 1},
      {R"({"type":"image"})", 4, "LS .claude/dev-memory", 1},
      {R"({"text":"no type"})", 4, "LS .claude/dev-memory", 1},
      {R"("not an object")", 4, "LS .claude/dev-memory", 1},
  };
  // The path wins over the pattern for a Glob that has both, and it is cut to its last two parts.
  steps[2].detail = "Glob .claude/projects";
  ProgressTracker tracker;
  tracker.shared = std::make_shared<SharedInitialRun>();
  for (const auto& step : steps) {
    memory_progress_from_event(tracker, element(step.element));
    EXPECT_EQ(tracker.phase, step.phase) << step.element;
    EXPECT_EQ(tracker.detail, step.detail) << step.element;
    // The Edit of foo.md after its Write leaves the count at 1.
    EXPECT_EQ(tracker.shared->copy().created.size(), step.created) << step.element;
  }
}

// The last two non-empty parts are shown, joined by one slash, so "a//b/" gives "a/b". A path with
// fewer than two parts is kept as it is, slashes included.
TEST(MemoryProgressEvent, ShortPaths) {
  struct Case {
    std::string path, shown;
  } cases[] = {
      {"", ""},
      {".claude/projects/x/memory/a.md", "memory/a.md"},
      {"notes.md", "notes.md"},
      {"/notes.md/", "/notes.md/"},
      {"a//b/", "a/b"},
      {std::string(60, 'x'), std::string(48, 'x') + "…"},
      {"d/" + std::string(48, 'y'), "d/" + std::string(46, 'y') + "…"},
      {"d/" + std::string(46, 'y'), "d/" + std::string(46, 'y')},
  };
  // The limit is 48 characters after shortening to two parts. "d/" with 46 y's is exactly 48 and
  // stays whole; with 48 y's it is 50, so it is cut to 48 and gets the ellipsis on top.
  for (const auto& c : cases) EXPECT_EQ(shorten_progress_path(c.path), c.shown) << c.path;
  std::string wide;
  for (int i = 0; i < 50; ++i) wide += "記";
  std::string shown;
  for (int i = 0; i < 48; ++i) shown += "記";
  // The same limit with three-byte characters: 50 of them become 48, which shows that the count is
  // of characters and the cut does not split one.
  EXPECT_EQ(shorten_progress_path(wide), shown + "…");
}

// Refuses each event, to show that a failed emit is logged and does not stop the progress.
class FailingSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return fail("window gone"); }
};

TEST(MemoryProgressEvent, PayloadInOrderAndOneLogLinePerPhase) {
  auto sink = std::make_shared<testing::RecordingSink>();
  ProgressTracker tracker;
  tracker.shared = std::make_shared<SharedInitialRun>();
  tracker.shared->state.created = {"a", "b"};
  // A start in the past gives a known lower bound for elapsed_ms without waiting.
  auto start = std::chrono::steady_clock::now() - 1500ms;
  ::testing::internal::CaptureStderr();
  FailingSink failing;
  // Four emits follow: one to the failing sink, two in phase 1 and one in phase 3. The recording
  // sink gets three payloads, but the log gets one failure line and one line per phase, so the
  // repeat in phase 1 is sent without being logged again.
  emit_memory_progress(tracker, &failing, start);
  emit_memory_progress(tracker, sink.get(), start);
  emit_memory_progress(tracker, sink.get(), start);
  tracker.phase = 3;
  emit_memory_progress(tracker, sink.get(), start);
  std::string log = ::testing::internal::GetCapturedStderr();

  auto payloads = sink->payloads("memory://progress");
  ASSERT_EQ(payloads.size(), 3u);
  // The ordered variant keeps the keys as they were written. The plain json type sorts them, which
  // would hide a change in their order.
  auto first = nlohmann::ordered_json::parse(payloads[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "phase_label", "detail", "created", "elapsed_ms"}));
  EXPECT_EQ(first["phase"], 1);
  EXPECT_EQ(first["phase_label"], "既存の記憶を確認中");
  EXPECT_EQ(first["detail"], "司書を起動しました");
  EXPECT_EQ(first["created"], 2);
  EXPECT_GE(first["elapsed_ms"].get<uint64_t>(), 1500u);
  EXPECT_EQ(nlohmann::json::parse(payloads[2])["phase_label"], "記憶を作成中");

  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u) << log;
  EXPECT_EQ(lines[0], "[korvane] memory://progress emit 失敗: window gone");
  EXPECT_TRUE(lines[1].starts_with("[korvane] memory progress: phase=1/4 (既存の記憶を確認中) created=2 elapsed=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("ms"));
  EXPECT_TRUE(lines[2].starts_with("[korvane] memory progress: phase=3/4 (記憶を作成中) created=2 elapsed="));
}

TEST(LibrarianStream, ProgressSessionIdAndTheLastResult) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd read_end(fds[0]);
  // Mixes valid events with lines the reader has to pass over: text that is no JSON, a blank line,
  // a content that is no array and an event of another type. One line ends in CRLF, and the last
  // has no newline but must still be read.
  std::string stream =
      "{\"type\":\"system\",\"session_id\":\"\"}\n"
      "{\"type\":\"system\",\"session_id\":\"first\"}\n"
      "not json\n"
      "   \n"
      "{\"type\":\"system\",\"session_id\":\"second\"}\n"
      "{\"type\":\"assistant\",\"message\":{\"content\":["
      "{\"type\":\"tool_use\",\"name\":\"Read\",\"input\":{\"path\":\"/h/.claude/dev-memory\"}},"
      "{\"type\":\"tool_use\",\"name\":\"Write\",\"input\":{\"file_path\":\"/h/dev-memory/foo.md\"}}]}}\r\n"
      "{\"type\":\"assistant\",\"message\":{\"content\":\"not an array\"}}\n"
      "{\"type\":\"result\",\"result\":\"one\"}\n"
      "{\"type\":\"user\"}\n"
      "{\"type\":\"result\",\"result\":\"two\"}";
  // Nobody reads yet, so the whole stream has to fit in the pipe's buffer. Closing the write end
  // afterwards gives the reader its end of file; with it open the read would wait forever.
  ASSERT_EQ(::write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ::close(fds[1]);
  auto sink = std::make_shared<testing::RecordingSink>();
  auto run = std::make_shared<SharedInitialRun>();
  ::testing::internal::CaptureStderr();
  auto result = read_librarian_stream(read_end.get(), sink.get(), run, std::chrono::steady_clock::now());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  EXPECT_EQ(string_member(*result, "result"), "two");
  // The empty id is skipped, and the first non-empty one is kept although "second" follows.
  EXPECT_EQ(run->copy().session_id, "first");
  EXPECT_EQ(run->copy().created, std::vector<std::string>{"/h/dev-memory/foo.md"});
  std::vector<std::string> seen;
  for (const auto& payload : sink->payloads("memory://progress")) {
    auto event = nlohmann::json::parse(payload);
    seen.push_back(std::to_string(event["phase"].get<int>()) + " " +
                   event["detail"].get<std::string>() + " " + std::to_string(event["created"].get<int>()));
  }
  // One event goes out at the start, one for each tool use and one for each result line. The
  // system lines and the skipped lines send none.
  EXPECT_EQ(seen, (std::vector<std::string>{"1 司書を起動しました 0", "1 Read .claude/dev-memory 0",
                                            "3 dev-memory/foo.md を書き込み 1", "4 完了 1",
                                            "4 完了 1"}));
}

TEST_F(Librarian, AskRunsClaudeInTheClaudeFolderWithItsArguments) {
  // The script holds one command per line. :cwd and :stdin add to the log, and :out prints the
  // reply.
  script(":cwd\n:stdin\n:out {\"result\":\"see alpha\",\"session_id\":\"s-2\",\"is_error\":false}");
  auto answer = memory_ask("what is alpha?", "{6F1D2A3B-0000-4000-8000-00000000000A}", fast);
  EXPECT_EQ(show(answer),
            "ok {\"answer\":\"see alpha\",\"session_id\":\"s-2\",\"is_error\":false,"
            "\"needs_session\":false}");
  // The id was given in braces and capitals but reaches the program bare and in lower case, so
  // what is passed on is the normalised UUID rather than the caller's text.
  auto args = memory_ask_args("what is alpha?", "6f1d2a3b-0000-4000-8000-00000000000a",
                              claude.string());
  // The folder is made canonical because a process sees its working directory with symbolic links
  // resolved, and the temporary folder may lie behind one. Standard input is /dev/null, so the
  // program cannot wait for input.
  EXPECT_EQ(take_log(), expected_log(args) + "cwd " + fs::canonical(claude).string() +
                            "\nstdin /dev/null\n");

  // An empty session id starts a new conversation; one that is no UUID runs nothing.
  script(":out {}");
  EXPECT_EQ(show(memory_ask("q", "", fast)),
            "ok {\"answer\":\"\",\"session_id\":\"\",\"is_error\":false,\"needs_session\":false}");
  EXPECT_EQ(take_log(), expected_log(memory_ask_args("q", std::nullopt, claude.string())));
  // This id looks like an option. The log was removed by take_log above, so its absence shows that
  // the id was refused before a program was started.
  auto refused = memory_ask("q", "--resume-everything", fast);
  EXPECT_TRUE(show(refused).starts_with("error sessionId が不正です: ")) << show(refused);
  EXPECT_FALSE(fs::exists(log_path()));
}

// The marker sets needs_session and is removed from the answer. Blanks before it and line breaks
// after it go too, but a tab after it stays. A near miss such as "@@SPAWN@X" leaves the text
// untouched, outer spaces included. Members of the wrong type, or a reply that is no object, give
// the default values instead of an error.
TEST_F(Librarian, AskReadsTheReplyAndTheWorkingSessionMarker) {
  struct Case {
    std::string reply, answer;
  } cases[] = {
      {R"({"result":"@@SPAWN@@","session_id":"s"})",
       R"({"answer":"","session_id":"s","is_error":false,"needs_session":true})"},
      {R"({"result":"  @@SPAWN@@\r\n\nDo the work","is_error":true})",
       R"({"answer":"Do the work","session_id":"","is_error":true,"needs_session":true})"},
      {R"({"result":"@@SPAWN@@\tx"})",
       R"({"answer":"\tx","session_id":"","is_error":false,"needs_session":true})"},
      {R"({"result":" @@SPAWN@X rest "})",
       R"({"answer":" @@SPAWN@X rest ","session_id":"","is_error":false,"needs_session":false})"},
      {R"({"result":5,"session_id":7,"is_error":"yes"})",
       R"({"answer":"","session_id":"","is_error":false,"needs_session":false})"},
      {R"({"result":null})",
       R"({"answer":"","session_id":"","is_error":false,"needs_session":false})"},
      {R"(["result"])", R"({"answer":"","session_id":"","is_error":false,"needs_session":false})"},
  };
  for (const auto& c : cases) {
    // The stand-in unescapes \r, \n and \\ of its script.
    std::string escaped;
    // Doubling the backslashes lets the JSON escapes survive the script: the \n in a reply is
    // printed as those two characters and becomes a line break only when the JSON is parsed.
    for (char ch : c.reply) escaped += ch == '\\' ? "\\\\" : std::string(1, ch);
    // The reply is printed with a newline and a space before it and a newline after it, so parsing
    // has to accept surrounding blanks.
    script("\n:out \\n " + escaped + "\\n\n");
    EXPECT_EQ(show(memory_ask("q", std::nullopt, fast)), "ok " + c.answer) << c.reply;
  }
}

TEST_F(Librarian, AskErrorsCarryTheTailOfStandardError) {
  // Both streams are in the message: the last 500 of the 800 bytes of standard error come first,
  // then a newline and the output that could not be parsed.
  script(":out oops\n:err " + std::string(800, 'e'));
  auto bad = memory_ask("q", std::nullopt, fast);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("claude 出力の解析失敗: ")) << bad.error();
  EXPECT_TRUE(bad.error().ends_with("\n[stderr] " + std::string(500, 'e') + "\noops")) << bad.error();

  // A run that prints nothing and exits with 3 is reported as unreadable output. With nothing on
  // standard error the [stderr] part is left out altogether.
  script(":exit 3");
  auto empty = memory_ask("q", std::nullopt, fast);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("claude 出力の解析失敗: "));
  EXPECT_TRUE(empty.error().ends_with("\n")) << "the output part is empty";
  EXPECT_EQ(empty.error().find("[stderr]"), std::string::npos);

  ::setenv("KORVANE_CLAUDE_BIN", (dir.path() / "no-such-claude").c_str(), 1);
  // A program that cannot be started has a message of its own, distinct from one that ran and
  // answered badly.
  auto missing = memory_ask("q", std::nullopt, fast);
  EXPECT_TRUE(show(missing).starts_with("error claude 起動失敗: ")) << show(missing);
}

TEST_F(Librarian, AskOverItsTimeEndsTheRunAndWhatItStarted) {
  script(":child\n:err still thinking\n:sleep 60000");
  // Long enough for the stand-in to start its child and write to standard error on a loaded
  // machine; the run still ends a minute before the stand-in would.
  fast.ask = 3s;
  // The child of its own keeps both pipes open for a minute unless it is ended too.
  auto run = std::async(std::launch::async, [&] { return memory_ask("q", std::nullopt, fast); });
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "the run waited for its child's child";
  auto late = run.get();
  // What was written to standard error before the time ran out is still reported.
  EXPECT_EQ(show(late), "error 応答がありませんでした (タイムアウト)\n[stderr] still thinking");
  pid_t child = logged_child();
  ASSERT_GT(child, 0);
  // Polled, because a killed process may take a moment to disappear after the call has returned.
  EXPECT_TRUE(testing::wait_until([&] { return process_gone(child); }, 5s));
}

TEST_F(Librarian, FirstRunAnswersTheResultWithProgress) {
  // The beginning of a tool use, left open inside the path. Each use below adds the file name and
  // closes the string and both objects.
  std::string write = R"({"type":"tool_use","name":"Write","input":{"file_path":"/h/.claude/dev-memory/)";
  // Two levels of escaping meet here. A single \n in the script ends an event line, while the
  // doubled one inside the result reaches the JSON as an escape and becomes a line break in the
  // answer.
  script(":out {\"type\":\"system\",\"session_id\":\"s-first\"}\\n"
         "{\"type\":\"assistant\",\"message\":{\"content\":[" + write + "foo.md\"}}," + write +
         "bar.md\"}},{\"type\":\"text\",\"text\":\"made two\"}]}}\\n"
         "{\"type\":\"result\",\"result\":\"- foo\\\\n- bar\",\"is_error\":false}\\n\n:cwd");
  auto sink = std::make_shared<testing::RecordingSink>();
  ::testing::internal::CaptureStderr();
  auto answer = memory_generate_initial(sink, fast);
  ::testing::internal::GetCapturedStderr();
  // The result event has no session id, so the one in the answer comes from the system event at
  // the start of the stream.
  EXPECT_EQ(show(answer),
            "ok {\"answer\":\"- foo\\n- bar\",\"session_id\":\"s-first\",\"is_error\":false,"
            "\"needs_session\":false}");
  EXPECT_EQ(take_log(), expected_log(memory_initial_args(claude.string())) + "cwd " +
                            fs::canonical(claude).string() + "\n");
  std::vector<std::string> phases;
  for (const auto& payload : sink->payloads("memory://progress")) {
    auto event = nlohmann::json::parse(payload);
    phases.push_back(std::to_string(event["phase"].get<int>()) + "/" +
                     std::to_string(event["created"].get<int>()));
  }
  // Start, Write of foo.md, Write of bar.md, the closing text and the result, as phase/created.
  EXPECT_EQ(phases, (std::vector<std::string>{"1/0", "3/1", "3/2", "4/2", "4/2"}));

  // The stream ends without a result event and no note was written, so the run is an error with
  // the last 500 of the 600 bytes of standard error.
  script(":out {\"type\":\"system\"}\\n\n:err " + std::string(600, 'x'));
  ::testing::internal::CaptureStderr();
  auto none = memory_generate_initial(sink, fast);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(show(none), "error claude の結果が取得できませんでした\n[stderr] " + std::string(500, 'x'));
}

TEST_F(Librarian, FirstRunOverItsTimeReportsTheNotesWritten) {
  std::string write = R"({"type":"tool_use","name":"Write","input":{"file_path":"/h/.claude/dev-memory/)";
  // Two notes are announced, then the program hangs without a result while its child stays alive.
  script(":out {\"type\":\"system\",\"session_id\":\"s-9\"}\\n"
         "{\"type\":\"assistant\",\"message\":{\"content\":[" + write + "foo.md\"}}," + write +
         "bar.md\"}}]}}\\n\n:child\n:sleep 60000");
  // Has to leave the fixture program time to start and print both writes, since the partial answer
  // is built from what was read before the limit.
  fast.initial = 1500ms;
  ::testing::internal::CaptureStderr();
  auto answer = memory_generate_initial(std::make_shared<testing::RecordingSink>(), fast);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Running out of time counts as success once a note has been written: is_error is false, the
  // notes are listed by file name without folder or extension, and the session id is kept so that
  // the conversation can be resumed.
  EXPECT_EQ(show(answer),
            "ok " + record_text(MemoryAnswer{"時間切れで途中終了しましたが、**2件**の記憶を作成しました:\n\n"
                                             "- **foo**\n- **bar**\n\n"
                                             "続きは記憶ハブの「きく」からいつでも作れます。",
                                             "s-9", false, false}));
  // The log shows whole seconds rounded down, so 1500 ms appears as 1s.
  EXPECT_NE(log.find("[korvane] memory generate: タイムアウト (1s) — 作成済み 2 件を部分成功として返す\n"),
            std::string::npos)
      << log;
  pid_t child = logged_child();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(testing::wait_until([&] { return process_gone(child); }, 5s));

  // The same timeout with no note written is an error, because there is nothing to hand over.
  script(":sleep 60000");
  fast.initial = 200ms;
  ::testing::internal::CaptureStderr();
  auto nothing = memory_generate_initial(std::make_shared<testing::RecordingSink>(), fast);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(show(nothing),
            "error 初期記憶づくりが時間切れになりました (まだ記憶は作成されていません)。"
            "あとで記憶ハブの「きく」から作れます。");
}

TEST_F(Librarian, CommandsRunOnThePoolWithTheirKeys) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto runtime = std::make_shared<Runtime>(1, 4);
  auto app = std::make_shared<StateHandle>(sink, runtime);
  CommandDispatch dispatch(command_table());
  script(":out {\"result\":\"r\",\"session_id\":\"s\"}");
  // An explicit null for sessionId means a new conversation: the log below shows the arguments
  // without --resume.
  auto answer = testing::call_json(dispatch, app, "memory_ask",
                                   R"({"question":"q","sessionId":null})");
  EXPECT_EQ((answer.ok ? "ok " : "error ") + answer.text,
            "ok {\"answer\":\"r\",\"session_id\":\"s\",\"is_error\":false,\"needs_session\":false}");
  EXPECT_EQ(take_log(), expected_log(memory_ask_args("q", std::nullopt, claude.string())));

  script(":out {\"type\":\"result\",\"result\":\"made\"}");
  ::testing::internal::CaptureStderr();
  auto initial = testing::call_json(dispatch, app, "memory_generate_initial");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ((initial.ok ? "ok " : "error ") + initial.text,
            "ok {\"answer\":\"made\",\"session_id\":\"\",\"is_error\":false,\"needs_session\":false}");
  // One event at the start and one for the result. They arrive at the sink the app was built with,
  // which shows that the command passes it on to the run.
  EXPECT_EQ(sink->payloads("memory://progress").size(), 2u);
}

}  // namespace
}  // namespace korvane
