#include "session/monitor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <future>

#include "session_support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// A session without a program: the test publishes its output and sends its exit.
struct FakeSession {
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  Runtime runtime{1, 2};
  StateHandlePtr app = std::make_shared<StateHandle>(sink, &runtime);
  std::shared_ptr<SessionBus> bus = bus_new();
  std::optional<QueueSender<ExitReport>> exit;
  std::shared_ptr<Session> session;

  explicit FakeSession(std::chrono::milliseconds tick) {
    auto [exit_tx, exit_rx] = make_one_slot<ExitReport>();
    exit.emplace(std::move(exit_tx));
    PtyHandle handle;
    handle.exit = std::make_shared<ExitSlot>();
    handle.exit->receiver.emplace(std::move(exit_rx));
    auto [input_tx, input_rx] = make_unbounded<InputOrigin>();
    session = session_new(Uuid::new_v4(), "l", "/", std::nullopt, AgentKind::claude, std::nullopt,
                          std::move(handle), bus, std::move(input_tx));
    asio::co_spawn(runtime.executor(), monitor_session(app, session, std::move(input_rx), tick),
                   asio::detached);
  }

  std::vector<std::string> events() const { return sink->payloads("session://state"); }
  bool saw(const std::string& fragment) const {
    return wait_until([&] {
      for (const auto& e : events())
        if (e.find(fragment) != std::string::npos) return true;
      return false;
    });
  }
};

TEST(Monitor, QuietStartSendsNothingAndInputRunsTheDetectorAtOnce) {
  FakeSession f(1h);  // one immediate tick, then none during the test
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(f.events().empty());  // still the starting state

  bus_publish(*f.bus, std::make_shared<const std::string>("$ "));
  ASSERT_TRUE(f.saw(R"("status":"awaiting-input")"));

  // An input line end makes the detector run now, with the input just seen.
  set_input_origin(*f.session, InputOrigin::agent);
  ASSERT_TRUE(f.saw(R"("status":"running","exitCode":null,"approvalTool":null,"inputOrigin":"agent")"));
}

TEST(Monitor, ExitWithoutACodeEndsAsExitedWithNull) {
  FakeSession f(1h);
  ASSERT_TRUE(f.exit->blocking_send(std::nullopt));
  ASSERT_TRUE(f.saw(R"("status":"exited","exitCode":null)"));
  // Output after the exit report is not fed: the exit stays the last event.
  bus_publish(*f.bus, std::make_shared<const std::string>("late output"));
  std::this_thread::sleep_for(50ms);
  EXPECT_NE(f.events().back().find(R"("status":"exited")"), std::string::npos);
}

TEST(Monitor, ExitChannelClosedWithoutReportCountsAsExit) {
  FakeSession f(1h);
  f.exit.reset();
  ASSERT_TRUE(f.saw(R"("status":"exited","exitCode":null)"));
}

// A monitor held up while more chunks come than the bus keeps skips the lost ones, says
// so in the log, and goes on with the rest.
TEST(Monitor, OutputItFellTooFarBehindOnIsSkippedAndLogged) {
  FakeSession f(1h);
  testing::StderrCapture log;
  bus_publish(*f.bus, std::make_shared<const std::string>("$ "));
  ASSERT_TRUE(f.saw(R"("status":"awaiting-input")"));  // the monitor has subscribed
  std::promise<void> holding, release;
  asio::post(f.runtime.executor(), [&, done = release.get_future()] {
    holding.set_value();
    done.wait();
  });
  holding.get_future().wait();  // the runtime's one worker is busy
  for (int i = 0; i < 300; ++i) bus_publish(*f.bus, std::make_shared<const std::string>("x"));
  release.set_value();
  EXPECT_TRUE(wait_until([&] {
    return log.text().find("the monitor missed 44 chunks of output") != std::string::npos;
  })) << log.text();
  ASSERT_TRUE(f.exit->blocking_send(uint32_t{0}));  // still watching
  EXPECT_TRUE(f.saw(R"("status":"exited","exitCode":0)"));
}

TEST(Monitor, BusyOutputGivesWayToTicksAndTheExit) {
  FakeSession f(10ms);
  std::atomic<bool> stop = false;
  std::jthread flood([&] {
    while (!stop) bus_publish(*f.bus, std::make_shared<const std::string>(std::string(512, 'x')));
  });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(f.exit->blocking_send(uint32_t{3}));
  EXPECT_TRUE(f.saw(R"("status":"error","exitCode":3)"));
  stop = true;
}

}  // namespace
}  // namespace korvane
