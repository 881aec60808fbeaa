#include "session/orchestrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "session/state_handle.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::wait_until;

// Declaration order matters: the state handle is built from the sink, and the agents from the
// handle and the folder. Destruction runs in reverse, so the agents go before the folder they log
// into.
struct Fixture {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  StateHandlePtr app = std::make_shared<StateHandle>(sink);
  testing::TempDir dir;
  testing::StandInSessions agents{app, dir.path()};

  // A stand-in agent on a real pseudo terminal, in the registry.
  std::shared_ptr<Session> spawn(const std::string& program, const std::string& label,
                                 const std::string& script = ":prompt") {
    // The script travels in the child's environment, one directive per line; the default only
    // shows a prompt.
    return agents.spawn(program, label, {{"KORVANE_FAKE_AGENT_SCRIPT", script}});
  }

  // A session with no program behind it, for what needs only its records and bus.
  std::shared_ptr<Session> record(const std::string& label, std::optional<Uuid> parent = std::nullopt,
                                  std::optional<Uuid> spawned_by = std::nullopt) {
    // The pty handle is empty and only one half of the channel pair is kept, so such a session
    // cannot stand in where text has to reach a program. The "/w/" folder is what the list and cwd
    // tests expect back.
    auto session = session_new(Uuid::new_v4(), label, "/w/" + label, parent, AgentKind::codex,
                               spawned_by, PtyHandle{}, bus_new(), make_unbounded<InputOrigin>().first);
    // Without this the calls under test could not find the session by its id.
    registry_insert(app->registry, session);
    return session;
  }

  void set_status(Session& session, SessionStatus status, std::optional<std::string> tool = std::nullopt) {
    update_session_state(session, app->sink.get(), {.status = status, .approval_tool = std::move(tool)});
  }

  // The file is named after the label, so two agents of one test need different labels to keep
  // separate logs.
  std::string log_of(const std::string& label) {
    return testing::read_file(dir.path() / (label + ".log"));
  }
};

std::string upper(std::string text) {
  // The parameter is unsigned because std::toupper is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Replaces the real delays, which would make each test take seconds. The sleeps of 100 ms below
// are chosen against these: longer than the submit pause and several polls, shorter than the first
// phase.
const OrchestrateTimings fast{.submit_pause = 50ms, .poll = 20ms, .first_phase = 300ms};

// "a" was spawned by b but has no parent, so it still counts as top level; "child" has a parent
// and is left out. Insertion order is b, a, c, so the expected a, b, c proves the sorting.
TEST(SessionsList, ListsTopLevelSessionsByLabelWithTheirCounts) {
  Fixture f;
  auto b = f.record("b");
  auto a = f.record("a", std::nullopt, b->id);
  f.record("child", a->id);
  auto heavy = f.record("c");
  // Exactly the threshold, which is not yet heavy; the single byte published further down tips it
  // over.
  bus_publish(*heavy->output_bus, std::make_shared<const std::string>(heavy_output_bytes, 'x'));
  f.set_status(*b, SessionStatus::awaiting_input);

  auto list = sessions_list(*f.app, upper(b->id.to_string()));
  ASSERT_EQ(list.size(), 1u);
  const auto& sessions = list["sessions"];
  ASSERT_EQ(sessions.size(), 3u) << list.dump();
  EXPECT_EQ(sessions[0]["label"], "a");
  EXPECT_EQ(sessions[0]["spawnedBy"], b->id.to_string());
  EXPECT_EQ(sessions[0]["isSelf"], false);
  EXPECT_EQ(sessions[1]["id"], b->id.to_string());
  EXPECT_EQ(sessions[1]["isSelf"], true);
  EXPECT_EQ(sessions[1]["status"], "awaiting-input");
  EXPECT_EQ(sessions[2]["ptyBytes"], heavy_output_bytes);
  EXPECT_EQ(sessions[2]["heavy"], false);
  // Idle seconds depend on how long the machine took to get here.
  auto self = sessions[1];
  EXPECT_LE(self["idleSec"].get<uint64_t>(), 5u);
  self.erase("idleSec");
  // Comparing the whole text also catches a key that was added, renamed or changed from null to
  // absent.
  EXPECT_EQ(self.dump(),
            R"({"agent":"codex","cwd":"/w/b","heavy":false,"id":")" + b->id.to_string() +
                R"(","isSelf":true,"label":"b","ptyBytes":0,"spawnedBy":null,"status":"awaiting-input"})");

  bus_publish(*heavy->output_bus, std::make_shared<const std::string>("y"));
  EXPECT_EQ(sessions_list(*f.app, std::nullopt)["sessions"][2]["heavy"], true);
  auto anonymous = sessions_list(*f.app, std::nullopt);
  for (const auto& entry : anonymous["sessions"]) EXPECT_EQ(entry["isSelf"], false);
}

TEST(SessionRead, RendersTheScrollbackWithoutBlankLinesAround) {
  Fixture f;
  auto s = f.spawn("claude", "reader", ":print hello from the agent\n:prompt");
  // Two waits: the raw bytes show that the agent has printed, the rendered corner character that
  // its prompt box is complete. Reading earlier could catch a half-drawn screen.
  ASSERT_TRUE(wait_until([&] { return bus_subscribe(*s->output_bus).snapshot.find("hello") != std::string::npos; }));
  ASSERT_TRUE(wait_until([&] {
    auto read = session_read(*f.app, s->id.to_string());
    return read && read->at("screen").get<std::string>().find("\u2570") != std::string::npos;  // box drawn
  }));
  std::string id = upper(s->id.to_string());
  auto read = session_read(*f.app, id);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The id comes back as the caller wrote it, not in the registry's lower-case form.
  EXPECT_EQ((*read)["id"], id);
  EXPECT_EQ((*read)["agent"], "claude");
  EXPECT_EQ((*read)["label"], "reader");
  EXPECT_EQ((*read)["status"], "starting");
  std::string screen = (*read)["screen"];
  EXPECT_NE(screen.find("hello from the agent"), std::string::npos) << screen;
  EXPECT_NE(screen.front(), '\n');
  EXPECT_NE(screen.back(), '\n');

  auto blank = f.record("blank");
  // The ideographic space U+3000 counts as blank, so nothing is left of this screen.
  bus_publish(*blank->output_bus, std::make_shared<const std::string>("\r\n \u3000\r\n\t\r\n"));
  EXPECT_EQ((*session_read(*f.app, blank->id.to_string()))["screen"], "");

  // A malformed id and a well-formed one that is not registered give different errors.
  EXPECT_EQ(session_read(*f.app, "xyz").error(), "session id が不正です: xyz");
  EXPECT_EQ(session_read(*f.app, "00000000-0000-4000-8000-000000000000").error(),
            "そのセッションは居ません: 00000000-0000-4000-8000-000000000000");
}

TEST(SessionRead, KeepsInnerBlankLinesAndIndentation) {
  // The two blank lines in front and the no-break space line at the end go; the blank line between
  // a and b, the indentation and the spaces after b stay.
  EXPECT_EQ(trim_blank_lines("\n  \n  a\n\n b  \n\u00a0\n"), "  a\n\n b  ");
  EXPECT_EQ(trim_blank_lines("x\r\ny"), "x\ny");
  EXPECT_EQ(trim_blank_lines(" \n\u2003\n"), "");
}

TEST(SessionSend, TypesTheTextAndSubmitsAfterThePause) {
  Fixture f;
  auto s = f.spawn("codex", "target");
  // The real pause: the Enter comes at least 1.5 s after the text.
  auto started = std::chrono::steady_clock::now();
  auto sent = session_send(*f.app, upper(s->id.to_string()), "run the tests", true, std::nullopt);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(sent->dump(), R"({"id":")" + upper(s->id.to_string()) + R"(","ok":true,"submitted":true})");
  // The agent logs a "line" entry only once Enter arrives, so this proves the submit and not just
  // the typing.
  ASSERT_TRUE(wait_until([&] { return f.log_of("target").find("line run the tests\n") != std::string::npos; }))
      << f.log_of("target");
  EXPECT_EQ(s->state().input_origin, InputOrigin::agent);
}

TEST(SessionSend, WithoutSubmitOnlyTypes) {
  Fixture f;
  auto s = f.spawn("claude", "target");
  auto sent = session_send(*f.app, s->id.to_string(), "draft", false, std::nullopt, fast);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ((*sent)["submitted"], false);
  ASSERT_TRUE(wait_until([&] {
    return session_read(*f.app, s->id.to_string())->at("screen").get<std::string>().find("draft") !=
           std::string::npos;
  }));
  // Twice the submit pause of 50 ms, so an Enter sent by mistake would have reached the log by
  // now.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.log_of("target").find("line "), std::string::npos);
  // Typing alone does not claim the turn: the origin becomes agent only with a submit.
  EXPECT_EQ(s->state().input_origin, InputOrigin::system);
}

TEST(SessionSend, RefusesItselfEndedSessionsAndUnknownIds) {
  Fixture f;
  auto s = f.record("x");
  std::string id = s->id.to_string();
  EXPECT_EQ(session_send(*f.app, id, "t", true, upper(id), fast).error(),
            "自分自身には送れません (無限ループになります)");
  // "same" is no valid id, yet the self-send error comes back, so that check runs before the id is
  // parsed.
  EXPECT_EQ(session_send(*f.app, "same", "t", true, "same", fast).error(),
            "自分自身には送れません (無限ループになります)");
  f.set_status(*s, SessionStatus::exited);
  EXPECT_EQ(session_send(*f.app, id, "t", true, std::nullopt, fast).error(),
            "そのセッションは終了しています (status=Exited)");
  f.set_status(*s, SessionStatus::error);
  EXPECT_EQ(session_send(*f.app, id, "t", true, std::nullopt, fast).error(),
            "そのセッションは終了しています (status=Error)");
  EXPECT_EQ(session_send(*f.app, "nope", "t", true, std::nullopt, fast).error(), "session id が不正です: nope");
}

TEST(SessionWait, FinishesWhenTheSessionGoesAwaitingAndDropsItsWatchEntry) {
  Fixture f;
  auto s = f.spawn("claude", "worker", ":busy 1.2k");
  f.set_status(*s, SessionStatus::running);
  std::string id = upper(s->id.to_string());
  // session_wait blocks its caller, so a second thread has to look at the watch entry and change
  // the status meanwhile.
  std::thread later([&] {
    ASSERT_TRUE(wait_until([&] { return watch_list(f.app->watch).size() == 1; }));
    auto entries = watch_list(f.app->watch);
    EXPECT_EQ(entries[0].target, id);
    EXPECT_EQ(entries[0].watcher, std::optional<std::string>("caller"));
    // The caller asked for 1000 seconds; the entry shows the limit of 600.
    EXPECT_EQ(entries[0].timeout_secs, 600u);
    // The entry is made just before the wait's first reading; let that reading see the
    // session running before it changes.
    std::this_thread::sleep_for(100ms);
    // Set before the status, because the status change ends the wait and the answer reports the
    // origin.
    set_input_origin(*s, InputOrigin::human);
    f.set_status(*s, SessionStatus::awaiting_approval, "Bash");
  });
  auto waited = session_wait(f.app, id, 1000, "caller", fast);
  // Joined before the first ASSERT: returning early with a joinable thread would terminate the
  // program.
  later.join();
  ASSERT_TRUE(waited.has_value()) << waited.error();
  EXPECT_EQ((*waited)["status"], "awaiting-approval");
  EXPECT_EQ((*waited)["approvalTool"], "Bash");
  EXPECT_EQ((*waited)["inputOrigin"], "human");
  EXPECT_EQ((*waited)["everRan"], true);
  EXPECT_EQ((*waited)["timedOut"], false);
  EXPECT_EQ((*waited)["id"], id);
  EXPECT_EQ(waited->size(), 7u);
  EXPECT_TRUE(watch_list(f.app->watch).empty());
  EXPECT_FALSE(f.sink->payloads("watch://changed").empty());
  // The removal is announced too: the last event carries an empty list.
  EXPECT_EQ(f.sink->payloads("watch://changed").back(), "[]");
}

TEST(SessionWait, ReportsAnExitWithItsStatus) {
  Fixture f;
  // The exit code is not zero, which is why the wait ends with "error".
  auto s = f.spawn("codex", "ending", ":busy\n:sleep 300\n:exit 3");
  f.set_status(*s, SessionStatus::running);
  auto waited = session_wait(f.app, s->id.to_string(), 30, std::nullopt, fast);
  ASSERT_TRUE(waited.has_value()) << waited.error();
  EXPECT_EQ((*waited)["status"], "error");
  EXPECT_EQ((*waited)["timedOut"], false);
  EXPECT_EQ((*waited)["everRan"], true);
  EXPECT_EQ((*waited)["approvalTool"], nullptr);
}

TEST(SessionWait, TimesOutOnABusySessionWithTheShortAnswer) {
  Fixture f;
  auto s = f.spawn("claude", "busy", ":busy");
  f.set_status(*s, SessionStatus::running);
  auto started = std::chrono::steady_clock::now();
  auto waited = session_wait(f.app, s->id.to_string(), 1, std::nullopt, fast);
  ASSERT_TRUE(waited.has_value()) << waited.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ((*waited)["timedOut"], true);
  EXPECT_EQ((*waited)["status"], "running");
  EXPECT_EQ((*waited)["everRan"], true);
  EXPECT_GE((*waited)["waitedMs"].get<uint64_t>(), 1000u);
  // A timed-out answer has five keys, against the seven of a finished wait.
  EXPECT_EQ(waited->size(), 5u) << waited->dump();
  EXPECT_TRUE(watch_list(f.app->watch).empty());

  // A timeout of 0 reads the status once.
  auto at_once = session_wait(f.app, s->id.to_string(), 0, std::nullopt, fast);
  EXPECT_EQ((*at_once)["timedOut"], true);
}

TEST(SessionWait, ASessionStillWaitingAfterTheFirstPhaseAnswersAtOnce) {
  Fixture f;
  auto s = f.record("idle");
  f.set_status(*s, SessionStatus::awaiting_input);
  // With no time to wait, a session already awaiting input counts as finished, whereas the busy
  // one above counts as timed out.
  auto zero = session_wait(f.app, s->id.to_string(), 0, std::nullopt, fast);
  EXPECT_EQ((*zero)["timedOut"], false);
  EXPECT_EQ((*zero)["everRan"], false);

  auto started = std::chrono::steady_clock::now();
  auto waited = session_wait(f.app, s->id.to_string(), 60, std::nullopt, fast);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // An idle session gets the whole first phase, 300 ms here, to start running. As it does not, the
  // wait answers then instead of using up its 60 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - started, fast.first_phase);
  EXPECT_EQ((*waited)["status"], "awaiting-input");
  EXPECT_EQ((*waited)["everRan"], false);
  EXPECT_EQ((*waited)["timedOut"], false);

  EXPECT_EQ(session_wait(f.app, "bad", 5, std::nullopt, fast).error(), "session id が不正です: bad");
  EXPECT_TRUE(watch_list(f.app->watch).empty());
}

TEST(SessionCwd, AnswersTheFolderOrNothing) {
  Fixture f;
  auto s = f.record("x");
  EXPECT_EQ(session_cwd(*f.app, upper(s->id.to_string())), std::optional<std::string>("/w/x"));
  // Unlike the other calls, this one gives no error text: malformed and unknown ids both yield
  // nothing.
  EXPECT_EQ(session_cwd(*f.app, "bad"), std::nullopt);
  EXPECT_EQ(session_cwd(*f.app, Uuid::new_v4().to_string()), std::nullopt);
}

}  // namespace
}  // namespace korvane
