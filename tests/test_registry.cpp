#include "session/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "session/state_handle.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

// A session with no program behind it: its terminal handle is default-built and its bus is new, so
// state changes can be tested alone. app is built from sink, so sink must be declared first.
struct Fixture {
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  StateHandle app{sink};
  QueueReceiver<InputOrigin> inputs;
  std::shared_ptr<Session> session;

  // inputs needs a value before the body runs, so it first takes the receiver of a throwaway
  // channel. The body then makes the real pair: the receiver stays here and the sender moves into
  // the session, which is how a test sees changes of the input origin.
  explicit Fixture(std::optional<Uuid> parent = std::nullopt)
      : inputs(make_unbounded<InputOrigin>().second) {
    auto [tx, rx] = make_unbounded<InputOrigin>();
    inputs = std::move(rx);
    session = session_new(Uuid::new_v4(), "label", "/work", parent, AgentKind::codex, std::nullopt,
                          PtyHandle{}, bus_new(), std::move(tx));
  }

  // Hands over a whole verdict in which the members not named keep their defaults, so two calls
  // with the same arguments carry equal verdicts.
  void update(SessionStatus status, std::optional<int64_t> last_cic = std::nullopt) {
    update_session_state(*session, app.sink.get(), {.status = status, .last_cic_at_ms = last_cic});
  }
};

TEST(SessionInfo, TextFormHasEveryMemberInRecordOrder) {
  SessionInfo info;
  // Given in capitals, expected in lower case: the text form is normalised, not an echo of the
  // input.
  info.id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  info.label = "ラベル \"q\"";
  info.cwd = "/home/u/p";
  info.status = SessionStatus::awaiting_approval;
  info.created_at = 1700000000123;
  info.exit_code = -2;
  info.uses_cic = true;
  info.cic_tab_id = "12";
  info.tokens = "1.2k";
  info.context_pct = 40;
  // spawned_by is set while parent_id stays empty, so mixing up the two ids would show in the
  // text.
  info.spawned_by = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  info.input_origin = InputOrigin::agent;
  // Unset members are written as null instead of being left out, and agentKind shows its default
  // because nothing above sets it.
  EXPECT_EQ(record_text(info),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","label":"ラベル \"q\"","cwd":"/home/u/p",)"
            R"("status":"awaiting-approval","createdAt":1700000000123,"exitCode":-2,"usesCic":true,)"
            R"("cicTabId":"12","lastCicAtMs":null,"tokens":"1.2k","contextPct":40,"parentId":null,)"
            R"("agentKind":"claude","spawnedBy":"00000000-0000-4000-8000-000000000001",)"
            R"("inputOrigin":"agent"})");
  EXPECT_EQ(record_text(std::vector<SessionInfo>{}), "[]");

  // nlohmann::json sorts its keys, so the same record starts with agentKind here, while
  // record_text keeps id first. Both forms must carry the same 15 members.
  auto value = encode_json<nlohmann::json>(info).dump();
  EXPECT_EQ(value.rfind(R"({"agentKind":"claude","cicTabId":"12","contextPct":40,"createdAt":)", 0), 0u)
      << value;
  EXPECT_EQ(encode_json<nlohmann::json>(info).size(), 15u);
}

TEST(Session, NewSessionStartsWithTheCreationValues) {
  auto parent = Uuid::new_v4();
  Fixture f(parent);
  auto info = session_snapshot(*f.session);
  EXPECT_EQ(info.status, SessionStatus::starting);
  EXPECT_EQ(info.input_origin, InputOrigin::system);
  EXPECT_FALSE(info.uses_cic);
  // These are optionals, so the test is for presence: an exit code of 0 would fail it just as 3
  // would.
  EXPECT_FALSE(info.exit_code || info.cic_tab_id || info.last_cic_at_ms || info.tokens ||
               info.context_pct || info.spawned_by);
  EXPECT_EQ(info.parent_id, parent);
  // The bound is in milliseconds and lies in 2020. A clock value in seconds, about 1.7 billion,
  // would fall far below it.
  EXPECT_GT(info.created_at, 1'600'000'000'000);
  std::string text = record_text(info);
  EXPECT_NE(text.find(R"("exitCode":null,"usesCic":false,"cicTabId":null,"lastCicAtMs":null,"tokens":null,"contextPct":null)"),
            std::string::npos);
}

// The first update goes from starting to running and is announced; the second changes nothing and
// must stay silent.
TEST(Session, OnlyChangesAreAnnouncedAndEachChangeOnce) {
  Fixture f;
  f.update(SessionStatus::running);
  f.update(SessionStatus::running);
  EXPECT_EQ(f.sink->payloads("session://state").size(), 1u);

  set_input_origin(*f.session, InputOrigin::agent);  // the origin alone sends nothing
  EXPECT_EQ(f.sink->payloads("session://state").size(), 1u);
  EXPECT_EQ(f.inputs.try_recv().value, InputOrigin::agent);  // but wakes the monitor

  f.update(SessionStatus::running, 1234);  // only the last use of the browser changed
  auto events = f.sink->payloads("session://state");
  ASSERT_EQ(events.size(), 2u);
  // The payload is the full state, not the difference: it also carries the agent origin, which was
  // stored earlier without an event of its own.
  EXPECT_EQ(events[1], R"({"id":")" + f.session->id.to_string() +
                           R"(","status":"running","exitCode":null,"approvalTool":null,)"
                           R"("inputOrigin":"agent","usesCic":false,"cicTabId":null,)"
                           R"("lastCicAtMs":1234,"tokens":null,"contextPct":null})");
}

TEST(Session, ApprovalToolIsStoredAndClearedByTheExit) {
  Fixture f;
  update_session_state(*f.session, f.app.sink.get(),
                       {.status = SessionStatus::awaiting_approval,
                        .approval_tool = "Bash",
                        .uses_cic = true,
                        .cic_tab_id = "7",
                        .last_cic_at_ms = 99,
                        .tokens = "3k",
                        .context_pct = 12});
  mark_session_exited(*f.session, f.app.sink.get(), 0);
  auto events = f.sink->payloads("session://state");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("approvalTool":"Bash")"), std::string::npos);
  EXPECT_NE(events[1].find(R"("status":"exited","exitCode":0,"approvalTool":null)"), std::string::npos)
      << events[1];
  // The readings of the last verdict stay.
  EXPECT_NE(events[1].find(R"("usesCic":true,"cicTabId":"7","lastCicAtMs":99,"tokens":"3k","contextPct":12)"),
            std::string::npos);
  // A null in the event does not prove that the stored verdict was cleared, so the state is read
  // directly too.
  EXPECT_FALSE(f.session->state().verdict.approval_tool.has_value());
}

// No code at all counts as a normal end, like 0; the other codes here give error. The 32 bits from
// the system are read as a signed number: 0x7fffffff stays 2147483647, 0x80000000 becomes
// -2147483648 and 0xffffffff becomes -1.
TEST(Session, ExitCodeDecidesBetweenExitedAndError) {
  struct Case {
    std::optional<uint32_t> os_code;
    const char* status;
    const char* exit_json;
  } cases[] = {
      {std::nullopt, "exited", "null"},
      {0u, "exited", "0"},
      {1u, "error", "1"},
      {143u, "error", "143"},
      {0x7fffffffu, "error", "2147483647"},
      {0x80000000u, "error", "-2147483648"},
      {0xffffffffu, "error", "-1"},
  };
  for (const auto& c : cases) {
    // A new session for each case, since exactly one event is expected and an earlier exit would
    // add to the count.
    Fixture f;
    std::optional<int32_t> code;
    if (c.os_code) code = exit_code_from_os(*c.os_code);
    mark_session_exited(*f.session, f.app.sink.get(), code);
    auto events = f.sink->payloads("session://state");
    ASSERT_EQ(events.size(), 1u);
    std::string expected = std::string(R"("status":")") + c.status + R"(","exitCode":)" + c.exit_json +
                           R"(,"approvalTool":null)";
    EXPECT_NE(events[0].find(expected), std::string::npos) << events[0];
    EXPECT_NE(record_text(session_snapshot(*f.session)).find(std::string(R"("exitCode":)") + c.exit_json),
              std::string::npos);
  }
}

// Two verdicts whose every value tells which one it came from.
DetectorVerdict marked_verdict(bool first) {
  return {.status = first ? SessionStatus::running : SessionStatus::awaiting_approval,
          .approval_tool = first ? "A" : "B",
          .uses_cic = first,
          .cic_tab_id = first ? "1" : "2",
          .last_cic_at_ms = first ? 1 : 2,
          .tokens = first ? "1k" : "2k",
          .context_pct = first ? 1u : 2u};
}

// Which verdict a snapshot shows, or "mixed" when its values come from both.
std::string verdict_seen(const SessionInfo& info) {
  // The status picks the side and the other values must agree with it: running together with tab
  // "2" is mixed. The approval tool is not part of SessionInfo, so the race test checks it in the
  // events instead.
  bool first = info.status == SessionStatus::running;
  bool all_first = info.uses_cic && info.cic_tab_id == "1" && info.last_cic_at_ms == 1 &&
                   info.tokens == "1k" && info.context_pct == 1u;
  bool all_second = !info.uses_cic && info.cic_tab_id == "2" && info.last_cic_at_ms == 2 &&
                    info.tokens == "2k" && info.context_pct == 2u;
  if (first && all_first) return "first";
  if (!first && all_second) return "second";
  return "mixed";
}

TEST(Session, SnapshotsAndEventsShowOneMomentWhileUpdatesRace) {
  Fixture f;
  // Must come before the reader starts. A new session is starting with no tab id, which fits
  // neither verdict and would be counted as mixed.
  update_session_state(*f.session, f.app.sink.get(), marked_verdict(true));
  constexpr int rounds = 20000;
  std::atomic<bool> done = false;
  std::atomic<int> mixed = 0, seen = 0;
  std::thread reader([&] {
    while (!done) {
      if (verdict_seen(session_snapshot(*f.session)) == "mixed") ++mixed;
      ++seen;
    }
  });
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&, writer] {
      // The writers are out of step: at i = 0 writer 0 sends the first verdict and writer 1 the
      // second, so they keep pulling the state in opposite directions.
      for (int i = 0; i < rounds; ++i)
        update_session_state(*f.session, f.app.sink.get(), marked_verdict((i + writer) % 2 == 0));
    });
  }
  // The writers are joined before done is set, so the reader keeps taking snapshots for as long as
  // updates can happen.
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0) << "of " << seen << " snapshots";

  // Every event is one whole verdict, and the last one leaves the state as it stands.
  auto events = f.sink->payloads("session://state");
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    bool first = e.find(R"("approvalTool":"A","inputOrigin":"system","usesCic":true,"cicTabId":"1",)"
                        R"("lastCicAtMs":1,"tokens":"1k","contextPct":1})") != std::string::npos;
    bool second = e.find(R"("approvalTool":"B","inputOrigin":"system","usesCic":false,"cicTabId":"2",)"
                         R"("lastCicAtMs":2,"tokens":"2k","contextPct":2})") != std::string::npos;
    // Exactly one pattern must match. An event that matches neither has values from both verdicts.
    ASSERT_TRUE(first != second) << e;
  }
  // If events could overtake each other, the last one might describe an older state and leave a
  // listener showing it for good.
  std::string last = verdict_seen(session_snapshot(*f.session));
  EXPECT_NE(events.back().find(last == "first" ? R"("approvalTool":"A")" : R"("approvalTool":"B")"),
            std::string::npos);
  // The writers often send the verdict that already stands. That is no change, so with two
  // possible verdicts the events must alternate.
  for (size_t i = 1; i < events.size(); ++i) ASSERT_NE(events[i], events[i - 1]) << "a change announced twice";
}

// A listener that reads the session, and changes it, from inside the event.
class ReenteringSink : public EventSink {
 public:
  Status emit(std::string_view, std::string payload) override {
    // The mutex is recursive because the update below can bring the same thread back into emit
    // while it is held.
    std::lock_guard lock(mutex);
    payloads.push_back(std::move(payload));
    statuses.push_back(session_snapshot(*session).status);
    // The payload and status are recorded before this nested change, which keeps both lists in
    // event order. The size test limits it to the first event, so the later exit is not
    // overwritten by awaiting_input.
    if (payloads.size() == 1) update_session_state(*session, this, {.status = SessionStatus::awaiting_input});
    return {};
  }
  std::recursive_mutex mutex;
  std::shared_ptr<Session> session;
  std::vector<std::string> payloads;
  std::vector<SessionStatus> statuses;
};

TEST(Session, EventsLeaveOutsideTheLockAndInTheOrderOfTheChanges) {
  Fixture f;
  auto sink = std::make_shared<ReenteringSink>();
  sink->session = f.session;
  // A listener that waited for the session's lock would never return: the update runs
  // on a thread of its own so the test can fail instead of hanging.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  // The thread is detached and owns everything it uses through shared pointers, so it can outlive
  // a test that gave up waiting.
  std::thread([session = f.session, sink, finished] {
    update_session_state(*session, sink.get(), {.status = SessionStatus::running});
    mark_session_exited(*session, sink.get(), 3);
    finished->set_value();
  }).detach();
  // This has to stop the test before the lock below, which a stuck listener could still be
  // holding.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "deadlock";

  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->payloads.size(), 3u);
  EXPECT_NE(sink->payloads[0].find(R"("status":"running")"), std::string::npos);
  EXPECT_NE(sink->payloads[1].find(R"("status":"awaiting-input")"), std::string::npos);
  EXPECT_NE(sink->payloads[2].find(R"("status":"error","exitCode":3)"), std::string::npos);
  // Each change is stored before its event leaves, and the nested one after the first.
  EXPECT_EQ(sink->statuses, (std::vector<SessionStatus>{SessionStatus::running, SessionStatus::awaiting_input,
                                                        SessionStatus::error}));
}

TEST(Registry, LooksUpExactlyAndForgetsRemovedSessions) {
  Fixture a, b;
  Registry registry;
  registry_insert(registry, a.session);
  registry_insert(registry, b.session);
  // Compares pointers: the registry must hand out the very session that was inserted, not an equal
  // copy.
  EXPECT_EQ(registry_get(registry, a.session->id), a.session);
  EXPECT_EQ(registry.all().size(), 2u);
  auto removed = registry.remove(a.session->id);
  EXPECT_EQ(removed, a.session);
  EXPECT_EQ(registry_get(registry, a.session->id), nullptr);
  // A removed session lives on with its other holders and still reports.
  mark_session_exited(*removed, a.app.sink.get(), 0);
  EXPECT_EQ(a.sink->payloads("session://state").size(), 1u);
  EXPECT_EQ(registry_get(registry, Uuid::new_v4()), nullptr);
}

}  // namespace
}  // namespace korvane
