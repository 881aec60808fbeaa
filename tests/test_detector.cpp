#include "session/detector.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "session/screen.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// A screen whose clocks the test moves by hand.
struct ClockedScreen {
  TerminalScreen screen;
  MonotonicTime now{1000s};
  int64_t wall_ms = 1'700'000'000'000;

  ClockedScreen() {
    screen.clock.monotonic = [this] { return now; };
    screen.clock.wall_ms = [this] { return wall_ms; };
  }
  // The clocks capture this, so a copied screen would go on asking the object it was copied from.
  ClockedScreen(const ClockedScreen&) = delete;

  std::optional<DetectorVerdict> feed(std::string_view bytes) {
    // Both feed and detect answer a verdict only when it differs from the last one; status reads
    // the stored one, so a feed or detect must come first.
    return terminal_feed(screen, bytes);
  }
  std::optional<DetectorVerdict> detect() { return detect_session_state(screen); }
  SessionStatus status() const { return screen.detector.last_verdict->status; }
};

// Clears the screen and draws `lines` from the top, as a full-screen agent redraws.
std::string frame(const std::vector<std::string>& lines) {
  // Homes the cursor and erases the screen, then ends each line with \r\n because a bare line feed
  // would not return to the first column. What was printed before is gone from the screen but not
  // from the detector's printed text.
  std::string bytes = "\x1b[H\x1b[2J";
  for (const auto& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The cases cut and change this menu by position: row 0 is the border with the tool's title, row 3
// the question, row 6 the refusal and row 7 the lower border. Moving a row changes what they test.
const std::vector<std::string> claude_menu_bash = {
    "\u256D\u2500 Bash \u2500\u2500\u2500\u2500\u256E",
    "\u2502 Bash command",
    "\u2502   ls -la",
    "\u2502 Do you want to proceed?",
    "\u2502 \u276F 1. Yes",
    "\u2502   2. Yes, and don't ask again this session",
    "\u2502   3. No, and tell Claude what to do differently (esc)",
    "\u2570\u2500\u2500\u2500\u2500\u256F",
};

std::vector<std::string> claude_menu_titled(const std::string& top) {
  auto lines = claude_menu_bash;
  lines[0] = top;
  return lines;
}

const std::vector<std::string> codex_menu = {
    "Would you like to run the following command?",
    "",
    "$ rm -rf build",
    "",
    "\u203A 1. Yes, proceed",
    "  2. Yes, and don't ask again for this command",
    "  3. No, and tell Codex what to do differently  esc",
};

struct VerdictCase {
  const char* name;
  std::vector<std::string> lines;
  DetectorVerdict expected;
};

DetectorVerdict verdict(SessionStatus status) { return DetectorVerdict{.status = status}; }

DetectorVerdict with_tool(SessionStatus status, std::string tool) {
  auto v = verdict(status);
  v.approval_tool = std::move(tool);
  return v;
}

DetectorVerdict with_tokens(SessionStatus status, std::string tokens) {
  auto v = verdict(status);
  v.tokens = std::move(tokens);
  return v;
}

DetectorVerdict with_context(uint32_t pct) {
  auto v = verdict(SessionStatus::awaiting_input);
  v.context_pct = pct;
  return v;
}

std::vector<VerdictCase> verdict_cases() {
  using enum SessionStatus;
  auto without_refusal = claude_menu_bash;
  without_refusal.pop_back();
  without_refusal.pop_back();
  auto codex_without_first = codex_menu;
  codex_without_first[4] = "\u203A 1. Yes";
  auto busy_menu = claude_menu_bash;
  busy_menu.push_back("\u273B Working\u2026 (esc to interrupt)");
  // The finished Read box goes in front, so taking the first title on the screen would answer Read
  // instead of Edit.
  auto two_boxes = claude_menu_titled("\u256D\u2500 Edit \u2500\u2500\u256E");
  two_boxes.insert(two_boxes.begin(), {"\u256D\u2500 Read \u2500\u2500\u256E", "\u2570\u2500\u256F"});
  auto both_menus = claude_menu_bash;
  both_menus.insert(both_menus.end(), codex_menu.begin(), codex_menu.end());

  // Each row is a screen and its verdict. Context is stored as the share in use: 88% left gives
  // 100 - 88 = 12 and 8% remaining gives 92, while 45% used stays 45. The word must be whole, so
  // "leftover" leaves 40 as it is. Approval wins over the busy marker, and a token count without
  // its arrow or a percentage beyond 100 sets nothing.
  return {
      {"plain output", {"hello"}, verdict(awaiting_input)},
      {"Claude approval with a title on the border", claude_menu_bash,
       with_tool(awaiting_approval, "Bash")},
      {"Claude approval whose border has no title",
       claude_menu_titled("\u256D\u2500\u2500\u2500\u2500\u256E"), verdict(awaiting_approval)},
      {"Claude approval without a box", {claude_menu_bash.begin() + 3, claude_menu_bash.end()},
       verdict(awaiting_approval)},
      {"the title ends at the first character that is not part of a name",
       claude_menu_titled("\u256D\u2500 Bash(ls -la) \u2500\u256E"),
       with_tool(awaiting_approval, "Bash")},
      {"MCP tool names keep their underscores and colons",
       claude_menu_titled("\u256D\u2500\u2500 mcp__github__create_issue:v2-x \u2500\u256E"),
       with_tool(awaiting_approval, "mcp__github__create_issue:v2-x")},
      {"letters of any script make a name",
       claude_menu_titled("\u256D\u2500 \u30D5\u30A1\u30A4\u30EB\u7DE8\u96C6\u2167 \u2500\u256E"),
       with_tool(awaiting_approval, "\u30D5\u30A1\u30A4\u30EB\u7DE8\u96C6\u2167")},
      {"the last box before the question names the tool", two_boxes,
       with_tool(awaiting_approval, "Edit")},
      {"a title below the border is not read",
       claude_menu_titled("\u256D\u2500\u2500\u2500\u256E\r\n\u2502 Bash"),
       verdict(awaiting_approval)},
      {"question and cursor without the refusal is no approval", without_refusal,
       verdict(awaiting_input)},
      {"Codex approval", codex_menu, with_tool(awaiting_approval, "Shell")},
      {"Codex approval without its first option is none", codex_without_first,
       verdict(awaiting_input)},
      {"both menus: Claude's tool wins", both_menus, with_tool(awaiting_approval, "Bash")},
      {"approval over the busy marker", busy_menu, with_tool(awaiting_approval, "Bash")},
      {"busy marker", {"\u273B Working\u2026 (esc to interrupt)"}, verdict(running)},
      {"busy line with an up arrow and a count",
       {"\u273B Working\u2026 (3s \u00B7 \u2191 3 tokens \u00B7 esc to interrupt)"},
       with_tokens(running, "3")},
      {"down arrow and a decimal count with a unit", {"\u2193 1.5M tokens"},
       with_tokens(awaiting_input, "1.5M")},
      {"heavy arrows", {"\u2B07  12.3k tokens", "\u2B06 9 tokens"},
       with_tokens(awaiting_input, "12.3k")},
      {"a count without an arrow is not read", {"12k tokens"}, verdict(awaiting_input)},
      // What is kept is the share in use: a reading of what is left is turned round.
      {"Codex's footer: the share left", {"\u23CE send   \u2303J newline   \u2303C quit   88% context left"},
       with_context(12)},
      {"Claude's low-context warning: the share remaining after the percentage",
       {"  Context low (8% remaining) \u00B7 Run /compact to compact & continue"}, with_context(92)},
      {"context window before the percentage", {"Context window: 12%"}, with_context(12)},
      {"the share used", {"45% context used"}, with_context(45)},
      {"the share used before the percentage", {"Context used: 30%"}, with_context(30)},
      {"left in any letter case, before the percentage", {"CONTEXT LEFT: 5%"}, with_context(95)},
      {"all of the context left", {"100% context left"}, with_context(0)},
      {"none of the context left", {"0% context left"}, with_context(100)},
      {"a word that only starts with left", {"40% context leftover"}, with_context(40)},
      {"a percentage above 100 is not read", {"150% context"}, verdict(awaiting_input)},
      {"a percentage that overflows is not read", {"99999999999% context"},
       verdict(awaiting_input)},
      {"a percentage too far from the word", {"87% of the remaining context"},
       verdict(awaiting_input)},
  };
}

TEST(Detector, VerdictOfAFreshScreenFedOnce) {
  for (const auto& c : verdict_cases()) {
    SCOPED_TRACE(c.name);
    // A new screen each time, as tokens and context outlive the frame that showed them.
    ClockedScreen s;
    auto got = s.feed(frame(c.lines));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, c.expected.status);
    EXPECT_EQ(got->approval_tool, c.expected.approval_tool);
    EXPECT_EQ(got->tokens, c.expected.tokens);
    EXPECT_EQ(got->context_pct, c.expected.context_pct);
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(Detector, NeverFedIsStartingAndAnUnchangedVerdictIsReturnedOnce) {
  ClockedScreen s;
  auto first = s.detect();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, verdict(SessionStatus::starting));
  EXPECT_FALSE(s.detect().has_value());
  // No bytes are no output: the status stays starting until something is really fed.
  EXPECT_FALSE(s.feed("").has_value());

  ASSERT_TRUE(s.feed("ready").has_value());
  EXPECT_EQ(s.status(), SessionStatus::awaiting_input);
  EXPECT_FALSE(s.feed(" more").has_value());
  EXPECT_FALSE(s.detect().has_value());
}

TEST(Detector, BusyLastsThreeSecondsAfterTheLastRunThatSawTheMarker) {
  ClockedScreen s;
  (void)s.feed(frame({"\u273B Working\u2026 (esc to interrupt)"}));
  EXPECT_EQ(s.status(), SessionStatus::running);
  s.now += 1s;
  EXPECT_FALSE(s.detect().has_value());  // seen again: busy from here
  (void)s.feed(frame({"done"}));
  // The marker was last seen one second in, and the frame with "done" erased it. 2999 ms later it
  // still counts, at 3000 ms it no longer does: the limit itself is outside.
  s.now += 2999ms;
  EXPECT_FALSE(s.detect().has_value());
  s.now += 1ms;
  auto v = s.detect();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->status, SessionStatus::awaiting_input);
}

TEST(Detector, OutputKeepsRunningRunningButNeverWakesAnIdleAgent) {
  ClockedScreen s;
  (void)s.feed(frame({"\u273B Working\u2026 (esc to interrupt)"}));
  (void)s.feed(frame({"streaming"}));
  // Recent output prolongs a running status but does not start one, so an idle agent that redraws
  // its prompt stays awaiting_input. From the marker at 0 s, busy ends at 3 s; the output at 2.5 s
  // holds running at 3.5 s and lets go at 4.5 s.
  s.now += 2500ms;
  (void)s.feed("more output");
  s.now += 1s;  // busy has lapsed, output is 1 s old
  EXPECT_FALSE(s.detect().has_value());
  EXPECT_EQ(s.status(), SessionStatus::running);
  s.now += 1s;  // output is 2 s old
  ASSERT_TRUE(s.detect().has_value());
  EXPECT_EQ(s.status(), SessionStatus::awaiting_input);

  (void)s.feed("new output without the marker");
  EXPECT_EQ(s.status(), SessionStatus::awaiting_input);
}

TEST(Detector, InputWithALineEndMeansRunningForTwoSeconds) {
  ClockedScreen s;
  (void)s.feed(frame({"> "}));
  EXPECT_EQ(s.status(), SessionStatus::awaiting_input);
  s.now += 10s;
  // Set by hand in place of a line sent to the agent. Ten seconds have passed since the last
  // output, so only this time can make the status running; at exactly 2000 ms it stops counting.
  s.screen.detector.last_input_at = s.now;
  ASSERT_TRUE(s.detect().has_value());
  EXPECT_EQ(s.status(), SessionStatus::running);
  s.now += 1999ms;
  EXPECT_FALSE(s.detect().has_value());
  s.now += 1ms;
  ASSERT_TRUE(s.detect().has_value());
  EXPECT_EQ(s.status(), SessionStatus::awaiting_input);
}

TEST(Detector, ReadingsStayUntilANewValueIsShown) {
  ClockedScreen s;
  (void)s.feed(frame({"\u2191 3 tokens", "87% context left"}));
  (void)s.feed(frame({"nothing to read"}));
  // The frame with nothing to read leaves both values as they were: 3 tokens, and 100 - 87 = 13 in
  // use.
  EXPECT_EQ(s.screen.detector.last_verdict->tokens, "3");
  EXPECT_EQ(s.screen.detector.last_verdict->context_pct, 13u);
  auto v = s.feed(frame({"\u2193 4.2k tokens", "150% context", "Context: 40%"}));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->tokens, "4.2k");
  // The first match reads 150, which is too large, so the later 40% is never reached.
  EXPECT_EQ(v->context_pct, 13u);
}

TEST(Detector, ClaudeInChromeMarkerLatchesAndReadsTheOldestTabId) {
  ClockedScreen s;
  // Two ids are on the screen, one after the Japanese word for tab and one after "tab id:"; the
  // earlier in the text is taken.
  auto v = s.feed(frame({"\u23FA mcp__claude-in-chrome__navigate", "opened \u30BF\u30D6 123456789",
                         "switched to tab id: 987654321"}));
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->uses_cic);
  EXPECT_EQ(v->cic_tab_id, "123456789");
  EXPECT_EQ(v->last_cic_at_ms, s.wall_ms);

  // The marker stays in the printed text, so every run refreshes the time of use.
  s.wall_ms += 200;
  v = s.detect();
  // The time of use is part of the verdict, so a later wall clock alone makes it a new one.
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->last_cic_at_ms, s.wall_ms);
}

TEST(Detector, TabIdNeedsSixDigitsAndAMarker) {
  {
    ClockedScreen s;
    auto v = s.feed("tab 123456789");
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->uses_cic);
    EXPECT_EQ(v->cic_tab_id, std::nullopt);
  }
  {
    ClockedScreen s;
    auto v = s.feed("Chrome (CIC) \u30BF\u30D6 12345");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->uses_cic);
    EXPECT_EQ(v->cic_tab_id, std::nullopt);
  }
}

TEST(Detector, MarkerSplitAcrossFeedsIsFoundAndLostWithTheTailsStart) {
  ClockedScreen s;
  (void)s.feed("mcp__claude_in_");
  // Half a marker is none; the next feed completes it because the search runs over the joined
  // printed text, not over each piece.
  EXPECT_FALSE(s.screen.detector.uses_cic);
  (void)s.feed("chrome__tabs_context tab 4242424242");
  EXPECT_TRUE(s.screen.detector.uses_cic);
  EXPECT_EQ(s.screen.detector.cic_tab_id, "4242424242");

  // Once the marker has left the printed text, the time of use stops changing.
  (void)s.feed(std::string(TerminalScreen::printed_tail_limit, 'x'));
  // A tail's worth of x has pushed out marker and id. uses_cic and the id stay latched, but the
  // time is no longer refreshed, so a second on the wall clock changes nothing.
  const auto last = s.screen.detector.last_cic_at_ms;
  s.wall_ms += 1000;
  EXPECT_FALSE(s.detect().has_value());
  EXPECT_EQ(s.screen.detector.last_cic_at_ms, last);
  EXPECT_TRUE(s.screen.detector.uses_cic);
  EXPECT_EQ(s.screen.detector.cic_tab_id, "4242424242");
}

// The stand-in agents, on a real pseudo terminal, drive the detector through each state.
class StandIn {
 public:
  StandIn(const std::string& program, const std::string& script) {
    // forkpty gives the child the terminal as its standard streams and leaves the other end in
    // master_. The script travels in the environment, set in the child only, and _exit keeps a
    // failed exec from running the test program's exit handlers.
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("KORVANE_FAKE_AGENT_SCRIPT", script.c_str(), 1);
      std::string path = testing::fixture(program);
      ::execl(path.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~StandIn() {
    // After exit_code the child has been reaped and its pid may belong to another process, so it
    // is killed only while exited_ is false; a test that fails halfway still leaves no child
    // behind.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  void send(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Feeds output into the screen until `done` holds for its verdict.
  bool wait_for(const std::function<bool(const DetectorVerdict&)>& done) {
    // Each round drains what is ready, then runs the detector even if nothing came, since a status
    // can also change by time alone. last_seen is renewed every round, for failure messages and
    // for tests that look at the text.
    return testing::wait_until([&] {
      pollfd p{master_, POLLIN, 0};
      while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buffer[8192];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        (void)terminal_feed(screen, std::string_view(buffer, static_cast<size_t>(n)));
      }
      (void)detect_session_state(screen);
      last_seen = terminal_text(screen);
      return screen.detector.last_verdict && done(*screen.detector.last_verdict);
    });
  }

  int exit_code() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TerminalScreen screen;
  std::string last_seen;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
};

TEST(StandInAgents, ClaudeDrawsPromptBusyApprovalAndEndsOnInterrupt) {
  StandIn claude("claude", ":context 42");
  ASSERT_TRUE(claude.wait_for([](const DetectorVerdict& v) {
    // The stand-in shows "42% context left": 58% is in use.
    return v.status == SessionStatus::awaiting_input && v.context_pct == 58u;
  })) << claude.last_seen;

  claude.send(":busy 1.2k\r");
  ASSERT_TRUE(claude.wait_for([](const DetectorVerdict& v) {
    return v.status == SessionStatus::running && v.tokens == "1.2k";
  })) << claude.last_seen;

  claude.send(":approval Bash\r");
  ASSERT_TRUE(claude.wait_for([](const DetectorVerdict& v) {
    return v.status == SessionStatus::awaiting_approval && v.approval_tool == "Bash";
  })) << claude.last_seen;

  // Without a tool the box has no title, and the earlier Bash is dropped: unlike tokens, the tool
  // is not carried over.
  claude.send(":approval\r");
  ASSERT_TRUE(claude.wait_for([](const DetectorVerdict& v) {
    return v.status == SessionStatus::awaiting_approval && !v.approval_tool;
  })) << claude.last_seen;

  claude.send(":chrome 123456789\r");
  ASSERT_TRUE(claude.wait_for([](const DetectorVerdict& v) {
    return v.uses_cic && v.cic_tab_id == "123456789";
  })) << claude.last_seen;

  // Byte 3 is Ctrl+C. Code 0 shows that the agent ended by itself; killed by SIGINT it would be
  // 130.
  claude.send("\x03");
  EXPECT_EQ(claude.exit_code(), 0);
}

TEST(StandInAgents, CodexDrawsItsApprovalAndExitsWithTheCodeAsked) {
  StandIn codex("codex", ":approval rm -rf build");
  ASSERT_TRUE(codex.wait_for([](const DetectorVerdict& v) {
    return v.status == SessionStatus::awaiting_approval && v.approval_tool == "Shell";
  })) << codex.last_seen;

  codex.send(":busy 7\r");
  ASSERT_TRUE(codex.wait_for([](const DetectorVerdict& v) {
    return v.status == SessionStatus::running && v.tokens == "7";
  })) << codex.last_seen;

  codex.send(":exit 2\r");
  EXPECT_EQ(codex.exit_code(), 2);
}

TEST(StandInAgents, TypedTextShowsUntilSubmittedAndIsLogged) {
  testing::TempDir dir;
  auto log = dir.path() / "input.log";
  ::setenv("KORVANE_FAKE_AGENT_LOG", log.c_str(), 1);
  // The child takes its environment at the fork, so the log's variable is set just before and
  // removed right after, out of reach of later agents.
  StandIn claude("claude", ":prompt\n:sleep 50\n:print started");
  ::unsetenv("KORVANE_FAKE_AGENT_LOG");
  claude.send("fix the tests");
  ASSERT_TRUE(claude.wait_for([&](const DetectorVerdict&) {
    return claude.last_seen.find("\u2502 > fix the tests") != std::string::npos &&
           claude.last_seen.find("started") != std::string::npos;
  })) << claude.last_seen;
  claude.send("\r");
  ASSERT_TRUE(claude.wait_for([&](const DetectorVerdict&) {
    return claude.last_seen.find("\n> fix the tests\n") != std::string::npos;
  })) << claude.last_seen;
  claude.send("\x03");
  EXPECT_EQ(claude.exit_code(), 0);
  // exit_code has waited for the agent to end, so the log is complete: one line for the typed
  // text, one for the interrupt.
  EXPECT_EQ(testing::read_file(log), "line fix the tests\ninterrupt\n");
}

}  // namespace
}  // namespace korvane
