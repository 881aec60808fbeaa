/*
 * Runs the session commands against real child processes, with fixture programs in place of the
 * agents. The SessionCommands fixture gives each test its own folders, runtime and app state.
 * Tests act through the commands and then wait for events in the recording sink or for bytes in a
 * view, because the session's threads deliver both later. Of the two views, RecordingChannel
 * records at once and can be told to fail, while PagedView takes bytes at a set pace and reports
 * them, which drives the tests of holding a program back. Plain tests cover status files, labels
 * and argument decoding.
 */
#include "session/session_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <thread>

#include "platform/fd.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::wait_until;
using testing::write_file;

class RecordingChannel : public OutputChannel {
 public:
  // With -1 send does not fail; 0 refuses the first send, and 1 takes one send and refuses the
  // next.
  explicit RecordingChannel(int fail_after = -1) : fail_after_(fail_after) {}
  Status send(std::string bytes) override {
    std::lock_guard lock(mutex_);
    // A refused send is neither counted nor recorded, so sends() and received() tell what got
    // through.
    if (fail_after_ >= 0 && sends_ >= fail_after_) return fail("view gone");
    ++sends_;
    received_ += bytes;
    return {};
  }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }

 private:
  mutable std::mutex mutex_;
  int fail_after_;
  int sends_ = 0;
  std::string received_;
};

// A view that takes what it is sent the way the page does: later, on a thread of its
// own, in steps at a given rate. It can stop taking, and close.
class PagedView : public OutputChannel {
 public:
  explicit PagedView(uint64_t bytes_per_second, bool taking = true)
      : rate_(bytes_per_second), taking_(taking), taker_([this](std::stop_token stop) { take(stop); }) {}
  // Joins the thread while the members it uses are still alive. The stop request also wakes the
  // wait in take.
  ~PagedView() override {
    taker_.request_stop();
    taker_.join();
  }

  // Receiving and taking are separate steps: received_ grows here at once, even for a view that
  // takes nothing, and taken_ follows in take. The difference between them is what the view has
  // not yet reported.
  Status send(std::string bytes) override {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("view closed");
    received_ += bytes;
    changed_.notify_all();
    return {};
  }
  // Keeps the callbacks that take and close call. They have to be set before the first byte is
  // taken or the view is closed, since calling an empty std::function throws.
  bool report_to(ViewReceipts receipts) override {
    std::lock_guard lock(mutex_);
    receipts_ = std::move(receipts);
    return true;
  }
  void close() {
    std::function<void()> gone;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // Copied under the lock and called after its release, so a callback that comes back into
      // this view does not wait for a lock its own thread holds.
      gone = receipts_.gone;
    }
    gone();
  }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void take(std::stop_token stop) {
    constexpr uint64_t step = 16 << 10;
    for (;;) {
      uint64_t size;
      std::function<void(uint64_t)> taken;
      {
        std::unique_lock lock(mutex_);
        // The wait returns the value of the condition, even after a stop request. So a stop ends
        // the loop at once when nothing is left or taking is off, and otherwise after the received
        // bytes have been taken.
        if (!changed_.wait(lock, stop, [&] { return taking_ && taken_ < received_.size(); })) return;
        // At most one step at a time: 40 KiB are reported as 16, 16 and 8.
        size = std::min<uint64_t>(step, received_.size() - taken_);
        taken_ += size;
        taken = receipts_.taken;
      }
      // Called without the lock, as in close, and before the pause, so the sender can go on
      // sending while this thread sleeps.
      taken(size);
      // At 4 MiB per second a full step of 16,384 bytes gives a pause of 3,906 microseconds.
      std::this_thread::sleep_for(std::chrono::microseconds(size * 1'000'000 / rate_));
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  const uint64_t rate_;
  bool taking_;
  bool closed_ = false;
  uint64_t taken_ = 0;
  std::string received_;
  ViewReceipts receipts_;
  // Declared last, so that the thread starts when the other members are built; take uses them
  // straight away.
  std::jthread taker_;
};

// The numbers of `seq` output as the terminal shows it; empty when a line is not the
// next number: no gap and no duplicate.
bool counts_up_to(const std::string& text, int last) {
  int expected = 1;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    if (text.substr(start, end - start) != std::to_string(expected)) return false;
    ++expected;
  }
  // For "1\r\n2\r\n" and last 2 the loop ends with start at 6 and expected at 3. The first
  // condition refuses text after the final line end, the second a run that stops too soon or goes
  // on too long.
  return start == text.size() && expected == last + 1;
}

class SessionCommands : public ::testing::Test {
 protected:
  // Runs before a session is created, so that the commands and their child processes see these
  // values. HOME points into a temporary folder to keep the tests off the user's own files. The
  // variables belong to the whole process, so each test sets them again for its own folders.
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("KORVANE_CLAUDE_BIN", testing::fixture("claude").c_str(), 1);
    ::setenv("KORVANE_CODEX_BIN", testing::fixture("codex").c_str(), 1);
    ::setenv("KORVANE_SOCKET_INFO", (home.path() / "socket-info.json").c_str(), 1);
  }

  // Without a command the session starts the agent, here a fixture program. With one, argv becomes
  // the arguments of that command.
  CreateSessionArgs args(std::optional<std::string> command = std::nullopt,
                         std::vector<std::string> argv = {}) {
    CreateSessionArgs a;
    a.cwd = work.path().string();
    a.cols = 120;
    a.rows = 40;
    a.command = std::move(command);
    a.claude_args = std::move(argv);
    return a;
  }

  // `seq 1 100000`, started only on cue. Output printed before a view attaches reaches
  // it as scrollback, all of it backlog at once, and how much that is would depend on
  // the machine's speed; started after the views attach, all of it comes live.
  static constexpr uint64_t counted_bytes = 2 + 688'895;  // the echoed cue, then the numbers
  // The numbers have 9 + 2 * 90 + 3 * 900 + 4 * 9,000 + 5 * 90,000 + 6 = 488,895 digits. The
  // terminal ends each of the 100,000 lines with CR LF, another 200,000 bytes, which makes the
  // 688,895 above.
  CreateSessionArgs counting_on_cue() { return args("sh", {"-c", "read cue; exec seq 1 100000"}); }
  // The terminal turns the CR into the line end that read waits for, and echoes it as CR LF, the 2
  // in counted_bytes. Views have to be attached before this call if they are to get the output
  // live.
  void cue(const Uuid& id) { ASSERT_TRUE(session_write(app, id, "\r", std::nullopt).has_value()); }

  // Whether a "session://state" event of this session that holds `fragment` has come.
  bool has_event(const Uuid& id, const std::string& fragment) {
    // Id and fragment must stand in the same payload, since an event of another session can hold
    // the same status.
    for (const auto& payload : sink->payloads("session://state"))
      if (payload.find(id.to_string()) != std::string::npos &&
          payload.find(fragment) != std::string::npos)
        return true;
    return false;
  }
  bool event_with(const Uuid& id, const std::string& fragment) {
    return wait_until([&] { return has_event(id, fragment); });
  }

  testing::TempDir home;
  testing::TempDir work;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  // Declared before the app so it ends last, taking the session tasks with it.
  Runtime runtime{2, 8};
  StateHandlePtr app = std::make_shared<StateHandle>(sink, &runtime);
};

TEST(StatusFiles, ReadsOwnAndSharedTextsAndRefusesWhatIsNoSmallRegularFile) {
  testing::TempDir dir;
  fs::path folder = dir.path() / ".korvane";
  fs::create_directories(folder);
  write_file(folder / "status-a1.json", R"({"task":"t"})");
  write_file(folder / "status.json", R"({"task":"shared"})");
  // One byte over the largest size that is read.
  write_file(folder / "status-big.json", std::string(max_status_file_bytes + 1, 'x'));
  // An ordinary open of a FIFO for reading waits for a writer, and none comes here; the read has
  // to return all the same.
  ASSERT_EQ(::mkfifo((folder / "status-fifo.json").c_str(), 0600), 0);
  fs::create_directories(folder / "status-dir.json");
  std::string cwd = dir.path().string() + "/";
  // A request holds the folder, the part of the file name after "status-", and whether the shared
  // status.json is wanted too. Answers come back in the order of the requests.
  auto texts = read_status_files({{cwd, "a1", true},
                                  {cwd, "a1", false},
                                  {cwd, "missing", true},
                                  {cwd, "big", false},
                                  {cwd, "fifo", false},
                                  {cwd, "dir", false},
                                  {cwd, "../status", false},
                                  {(dir.path() / "nowhere").string(), "a1", true}});
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0].own, R"({"task":"t"})");
  EXPECT_EQ(texts[0].shared, R"({"task":"shared"})");
  EXPECT_EQ(texts[1].own, R"({"task":"t"})");
  EXPECT_EQ(texts[1].shared, std::nullopt);
  EXPECT_EQ(texts[2].own, std::nullopt);
  EXPECT_EQ(texts[2].shared, R"({"task":"shared"})");
  // Too big, a FIFO, a folder, a name with path parts, and a working folder that does not exist.
  // They give no text, and they do not spoil the answers to the other requests.
  for (size_t i = 3; i < 8; ++i) EXPECT_EQ(texts[i].own, std::nullopt) << i;
  EXPECT_EQ(texts[7].shared, std::nullopt);
}

TEST(SessionLabel, LastPlainNameOfTheFolder) {
  struct Case {
    const char* cwd;
    const char* label;
  } cases[] = {{"/home/me/proj", "proj"}, {"/home/me/proj/", "proj"}, {"/", "claude"},
               {"", "claude"},           {"/a/..", "claude"},         {"/a/.", "a"},
               {".", "claude"},          {"rel/x", "x"},              {"C:\\w\\p", "C:\\w\\p"}};
  // A trailing slash or "." is passed over, so "/a/." gives "a". Where no plain name is left, the
  // label falls back to "claude". A backslash is an ordinary character, not a separator.
  for (const auto& c : cases) EXPECT_EQ(label_for_folder(c.cwd), c.label) << c.cwd;
}

TEST(CreateSessionArgsDecoding, ObjectAndArrayFormsAndRefusals) {
  auto decode = [](const std::string& text) -> Result<CreateSessionArgs> {
    auto value = parse_json(text);
    if (!value) return fail(value.error());
    return decode_struct<CreateSessionArgs>(std::move(*value), "CreateSessionArgs");
  };
  // The unknown member is passed over, and an id without hyphens is accepted and printed with
  // them.
  auto full = decode(R"({"cwd":"/w","cols":80,"rows":24,"agentKind":"codex","extra":1,)"
                     R"("spawnedBy":"0f8fad5bd9cb469fa16570867728950e","claudeArgs":["-c"]})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->agent_kind, AgentKind::codex);
  EXPECT_EQ(full->spawned_by->to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(full->claude_args, std::vector<std::string>{"-c"});

  // The array form gives the fields by position and needs nine of them. Optional ones may be null,
  // but the argument list has to be [], as null is refused for it in the object form below.
  auto array = decode(R"(["/w",80,24,null,[],null,null,null,null])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_TRUE(array->claude_args.empty());

  struct Refusal {
    const char* text;
    const char* message;
  } refusals[] = {
      {R"({"cols":80,"rows":24})", "missing field `cwd`"},
      {R"({"cwd":"/w","cols":80,"cols":81,"rows":24})", "duplicate field `cols`"},
      {R"({"cwd":"/w","cols":80,"rows":24,"agentKind":"Codex"})",
       "unknown variant `Codex`, expected `claude` or `codex`"},
      {R"({"cwd":"/w","cols":80,"rows":24,"claudeArgs":null})", "invalid type: null"},
      {R"({"cwd":"/w","cols":70000,"rows":24})", "invalid value: integer `70000`"},
      {R"({"cwd":"/w","cols":80,"rows":24,"parentId":"nope"})", "UUID"},
      {R"(["/w",80,24])", "invalid length 3, expected struct CreateSessionArgs with 9 elements"},
  };
  for (const auto& r : refusals) {
    auto decoded = decode(r.text);
    ASSERT_FALSE(decoded.has_value()) << r.text;
    // Searches for the telling part of the message, so the wording around it is free to change.
    EXPECT_NE(decoded.error().find(r.message), std::string::npos) << decoded.error();
  }
}

TEST_F(SessionCommands, ClaudeSessionWalksThroughEveryStateOnceAndEndsOnKill) {
  auto log = home.path() / "agent.log";
  ::setenv("KORVANE_FAKE_AGENT_LOG", log.c_str(), 1);
  ::setenv("KORVANE_FAKE_AGENT_SCRIPT", ":busy 1.2k\n:sleep 300\n:prompt", 1);
  // The agent gets its script and log path through the environment, so both are set before the
  // start. The script is taken away again afterwards so that it does not reach later sessions.
  auto created = session_create(app, args());
  ::unsetenv("KORVANE_FAKE_AGENT_SCRIPT");
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->label, work.path().filename().string());
  EXPECT_EQ(created->agent_kind, AgentKind::claude);
  const Uuid id = created->id;

  ASSERT_TRUE(event_with(id, R"("status":"running")"));
  ASSERT_TRUE(event_with(id, R"("status":"awaiting-input")"));  // 3 s after the busy line went
  ASSERT_TRUE(session_write(app, id, ":approval Bash\r", InputOrigin::human).has_value());
  ASSERT_TRUE(event_with(id, R"("status":"awaiting-approval","exitCode":null,"approvalTool":"Bash","inputOrigin":"human")"));

  ASSERT_EQ(session_list(app).size(), 1u);
  // The kill takes the session off the list before it returns, which is why the second kill below
  // finds nothing.
  ASSERT_TRUE(session_kill(app, id).has_value());
  EXPECT_TRUE(session_list(app).empty());
  // The removed session's monitor still reports the exit.
  ASSERT_TRUE(event_with(id, R"("status":"exited","exitCode":0,"approvalTool":null)"));
  auto again = session_kill(app, id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "session not found");

  std::vector<std::string> statuses;
  for (const auto& payload : sink->payloads("session://state")) {
    // The text "status":" is 10 characters long, so at stands on the first letter of the value,
    // and the next quote ends it.
    auto at = payload.find(R"("status":")") + 10;
    statuses.push_back(payload.substr(at, payload.find('"', at) - at));
  }
  // The typed line end counts as fresh input, which reads as running unless the menu
  // is already drawn when the monitor takes the input; either order is one event each.
  if (statuses.size() == 5 && statuses[2] == "running") statuses.erase(statuses.begin() + 2);
  // Comparing the whole list also catches a state reported twice, which the waits above would let
  // pass.
  EXPECT_EQ(statuses, (std::vector<std::string>{"running", "awaiting-input", "awaiting-approval", "exited"}));
  std::string agent_log = read_file(log);
  size_t interrupts = 0;
  for (size_t at = agent_log.find("interrupt"); at != std::string::npos; at = agent_log.find("interrupt", at + 1))
    ++interrupts;
  // The agent logs its interrupts. One entry means that neither the first kill nor the refused
  // second one repeated it.
  EXPECT_EQ(interrupts, 1u) << agent_log;
  ::unsetenv("KORVANE_FAKE_AGENT_LOG");
}

TEST_F(SessionCommands, ExplicitCommandGetsTheSessionEnvironmentAndItsExitCode) {
  auto created = session_create(
      app, args("sh", {"-c", "echo \"sid=$KORVANE_SESSION_ID info=$KORVANE_SOCKET_INFO\"; exit 2"}));
  ASSERT_TRUE(created.has_value()) << created.error();
  // A nonzero exit code gives the status "error" and is passed on, while a code of 0 gives
  // "exited" in the other tests.
  EXPECT_TRUE(event_with(created->id, R"("status":"error","exitCode":2)"));
  auto session = registry_get(app->registry, created->id);
  ASSERT_NE(session, nullptr);  // exiting does not remove it
  // The output may reach the bus after the exit report: they come from two threads.
  std::string expected =
      "sid=" + created->id.to_string() + " info=" + (home.path() / "socket-info.json").string();
  // Subscribes anew on each try, because a snapshot is the output up to that moment and does not
  // grow.
  EXPECT_TRUE(wait_until(
      [&] { return bus_subscribe(*session->output_bus).snapshot.find(expected) != std::string::npos; }));
  EXPECT_EQ(session_snapshot(*session).status, SessionStatus::error);
}

TEST_F(SessionCommands, StartFailureAnswersTheSixLineMessage) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  // PATH is quoted in the message, so it is set to a known value before the call.
  auto created = session_create(app, args("korvane-no-such-program"));
  ASSERT_FALSE(created.has_value());
  std::string error = created.error();
  EXPECT_EQ(error.rfind("korvane-no-such-program を起動できませんでした: spawn: ", 0), 0u) << error;
  EXPECT_NE(error.find("\n\nkorvane が見ている PATH: /usr/bin:/bin\n\n対処: ターミナルで `which "
                       "korvane-no-such-program` の結果のパスを\n`~/.zprofile` や `~/.bash_profile` "
                       "の PATH に入れて、korvane を再起動してください。"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.back(), '\x82' - 256 + 256);  // ends with "。", no line end
  // A session that could not start leaves no entry in the list.
  EXPECT_TRUE(session_list(app).empty());
}

TEST_F(SessionCommands, ClaudeTrustIsPreAcceptedOnlyWhereNeeded) {
  auto claude_json = home.path() / ".claude.json";
  std::string cwd = work.path().string();

  write_file(claude_json, R"({"z":1,"projects":{")" + cwd +
                              R"(":{"hasTrustDialogAccepted":false,"allowedTools":["Bash"]}},"a":true})");
  auto created = session_create(app, args());
  ASSERT_TRUE(created.has_value()) << created.error();
  // Trust becomes true and the count is added, while allowedTools, a and z keep their values. The
  // keys come back sorted and the text is compact, because the file is parsed and written anew.
  EXPECT_EQ(read_file(claude_json),
            R"({"a":true,"projects":{")" + cwd +
                R"(":{"allowedTools":["Bash"],"hasTrustDialogAccepted":true,"projectOnboardingSeenCount":0}},"z":1})");
  // A temporary file of this name must not be left beside the real one.
  EXPECT_FALSE(fs::exists(home.path() / ".claude.json.korvane.tmp"));

  // Already accepted: byte for byte as it was.
  std::string accepted = "{ \"projects\" : { \"" + cwd + "\" : { \"hasTrustDialogAccepted\" : true } } }";
  // The odd spacing is the probe: parsing the file and writing it back would lose it, even with
  // the same values.
  write_file(claude_json, accepted);
  ASSERT_TRUE(session_create(app, args()).has_value());
  EXPECT_EQ(read_file(claude_json), accepted);

  // An explicit command touches nothing, even for codex.
  std::string untouched = R"({"projects":{}})";
  write_file(claude_json, untouched);
  auto explicit_args = args("sh", {"-c", "sleep 1"});
  // The kind is codex but the program is sh. The session is reported as codex, yet neither agent's
  // settings may be changed, and no .codex folder may appear.
  explicit_args.agent_kind = AgentKind::codex;
  auto codex = session_create(app, explicit_args);
  ASSERT_TRUE(codex.has_value());
  EXPECT_EQ(codex->agent_kind, AgentKind::codex);
  EXPECT_EQ(read_file(claude_json), untouched);
  EXPECT_FALSE(fs::exists(home.path() / ".codex"));

  // Missing file: not created; a root that is not an object: left alone.
  fs::remove(claude_json);
  ASSERT_TRUE(session_create(app, args()).has_value());
  EXPECT_FALSE(fs::exists(claude_json));
  // A member that is there but not an object, null included, is left alone too.
  for (const std::string& text : {std::string("[1]"), std::string(R"({"projects":null,"a":1})"),
                                  R"({"projects":{")" + cwd + R"(":null}})"}) {
    // The three texts put the wrong type at the root, at "projects" and at the folder's own entry.
    // In each case the session has to start and the file has to keep its bytes.
    write_file(claude_json, text);
    ASSERT_TRUE(session_create(app, args()).has_value());
    EXPECT_EQ(read_file(claude_json), text);
  }
}

TEST_F(SessionCommands, ASpecialFileAtClaudeJsonNeitherHangsNorStopsTheSession) {
  auto claude_json = home.path() / ".claude.json";
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(claude_json.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", claude_json); }},
  };
  for (const auto& c : cases) {
    c.make();
    // Runs on another thread, so that a create stuck on the special file is noticed after 10
    // seconds instead of blocking the test here.
    auto created = std::async(std::launch::async, [&] { return session_create(app, args()); });
    if (created.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the hung open return before failing, so the test can end.
      Fd writer(::open(claude_json.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << c.name << ": session_create hangs";
      created.wait();
    }
    auto info = created.get();
    EXPECT_TRUE(info.has_value()) << c.name;
    // is_regular_file follows links, so this notices both a FIFO and a link that were replaced by
    // a plain file. The remove below takes away the link itself and not its target.
    EXPECT_FALSE(fs::is_regular_file(claude_json)) << c.name << ": left as it was";
    fs::remove(claude_json);
  }
}

TEST_F(SessionCommands, WriteRecordsTheOriginOnlyForLineEnds) {
  auto created = session_create(app, args("cat"));
  ASSERT_TRUE(created.has_value());
  auto session = registry_get(app->registry, created->id);
  auto origin = [&] { return session->state().input_origin; };
  ASSERT_TRUE(session_write(app, created->id, "x\r", InputOrigin::human).has_value());
  EXPECT_EQ(origin(), InputOrigin::human);
  // Without a line end the text is not a finished input, so the origin stays human although an
  // agent wrote it. The "\n" below has a line end but no origin given, which counts as system.
  ASSERT_TRUE(session_write(app, created->id, "ls", InputOrigin::agent).has_value());
  EXPECT_EQ(origin(), InputOrigin::human);
  ASSERT_TRUE(session_write(app, created->id, "\n", std::nullopt).has_value());
  EXPECT_EQ(origin(), InputOrigin::system);
  ASSERT_TRUE(session_resize(app, created->id, 100, 30).has_value());

  // A fresh random id that belongs to no session; write, resize and attach must refuse it with the
  // same message.
  Uuid unknown = Uuid::new_v4();
  EXPECT_EQ(session_write(app, unknown, "x", std::nullopt).error(), "session not found");
  EXPECT_EQ(session_resize(app, unknown, 1, 1).error(), "session not found");
  EXPECT_EQ(session_attach(app, unknown, std::make_shared<RecordingChannel>()).error(),
            "session not found");
  (void)session_kill(app, created->id);
}

TEST_F(SessionCommands, AttachedViewsGetScrollbackThenEveryLiveChunkOnce) {
  // cat prints back a line the terminal has already echoed, so one typed line appears twice:
  // "first\r\nfirst\r\n".
  auto created = session_create(app, args("cat"));
  ASSERT_TRUE(created.has_value());
  auto empty_view = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(session_attach(app, created->id, empty_view).has_value());
  EXPECT_EQ(empty_view->sends(), 0);  // nothing printed yet: no scrollback message

  ASSERT_TRUE(session_write(app, created->id, "first\r", std::nullopt).has_value());
  ASSERT_TRUE(wait_until([&] { return empty_view->received().find("first\r\nfirst") != std::string::npos; }));

  auto second = std::make_shared<RecordingChannel>();
  auto gone = std::make_shared<RecordingChannel>(/*fail_after=*/0);
  ASSERT_TRUE(session_attach(app, created->id, second).has_value());
  ASSERT_TRUE(session_attach(app, created->id, gone).has_value());  // a failed send is not reported
  // Compared straight after attaching, without a wait, so the scrollback has to be sent before
  // session_attach returns.
  EXPECT_EQ(second->received(), bus_subscribe(*registry_get(app->registry, created->id)->output_bus).snapshot);

  ASSERT_TRUE(session_write(app, created->id, "second\r", std::nullopt).has_value());
  ASSERT_TRUE(wait_until([&] { return second->received().find("second\r\nsecond\r\n") != std::string::npos; }));
  ASSERT_TRUE(wait_until([&] { return empty_view->received().find("second\r\nsecond\r\n") != std::string::npos; }));
  // One view got everything live, the other the first part as scrollback and the rest live. Equal
  // texts mean that nothing was lost or doubled where the two parts meet.
  EXPECT_EQ(empty_view->received(), second->received());
  EXPECT_EQ(gone->sends(), 0);

  // A view that goes away mid-stream ends only its own forwarder.
  auto leaving = std::make_shared<RecordingChannel>(/*fail_after=*/1);
  ASSERT_TRUE(session_attach(app, created->id, leaving).has_value());
  ASSERT_TRUE(session_write(app, created->id, "third\r", std::nullopt).has_value());
  ASSERT_TRUE(wait_until([&] { return second->received().find("third\r\nthird\r\n") != std::string::npos; }));
  // A further line, typed after the third one was delivered, shows that the program and the other
  // views go on without the failed one.
  ASSERT_TRUE(session_write(app, created->id, "fourth\r", std::nullopt).has_value());
  ASSERT_TRUE(wait_until([&] { return second->received().find("fourth\r\nfourth\r\n") != std::string::npos; }));
  // Waits because the views are served separately, and one may be ahead of the other.
  ASSERT_TRUE(wait_until([&] { return empty_view->received() == second->received(); }));
  EXPECT_EQ(leaving->sends(), 1);
  (void)session_kill(app, created->id);
}

// A slow view holds a fast program back instead of losing its output: numbered lines
// ten times the high watermark arrive whole, in order, with the view's backlog never
// more than the watermark and one read.
TEST_F(SessionCommands, ASlowViewGetsEveryLineWhileTheProgramWaitsForIt) {
  // Set before the session is created. The 688,895 bytes are more than ten times the 65,536 of the
  // high watermark, so the program has to be held back on the way. The hour keeps the view from
  // being given up as stalled.
  app->view_limits = {64 << 10, 32 << 10, std::chrono::hours(1)};
  auto created = session_create(app, counting_on_cue());
  ASSERT_TRUE(created.has_value()) << created.error();
  auto session = registry_get(app->registry, created->id);
  auto view = std::make_shared<PagedView>(/*bytes_per_second=*/4 << 20);
  ASSERT_TRUE(session_attach(app, created->id, view).has_value());
  cue(created->id);
  uint64_t most = 0;
  ASSERT_TRUE(wait_until([&] {
    // The backlog is sampled when the condition is checked, so most may miss the true peak but
    // cannot exceed it.
    for (uint64_t backlog : session->output_bus->view_backlogs()) most = std::max(most, backlog);
    return view->received().size() == counted_bytes;
  }, std::chrono::seconds(30))) << view->received().size();
  // The echoed cue comes first and is no number, so it is cut off before counting.
  EXPECT_EQ(view->received().substr(0, 2), "\r\n");
  EXPECT_TRUE(counts_up_to(view->received().substr(2), 100000));
  EXPECT_TRUE(event_with(created->id, R"("status":"exited","exitCode":0)"));
  // Makes sure that a backlog was seen at all; without it the bound below could pass on samples
  // that were all zero.
  EXPECT_GT(most, 0u);
  // The bound is 65,536 + 8,192 = 73,728, as a read may begin just under the watermark and carry
  // the backlog over it.
  EXPECT_LE(most, (64u << 10) + 8192);
}

TEST_F(SessionCommands, AFullViewHoldsTheProgramUntilItClosesOrStallsAndHoldsNoOtherSession) {
  app->view_limits = {64 << 10, 32 << 10, std::chrono::hours(1)};
  auto held = session_create(app, counting_on_cue());
  ASSERT_TRUE(held.has_value()) << held.error();
  auto bus = registry_get(app->registry, held->id)->output_bus;
  // Receives but takes nothing, so its backlog can only grow until the program is held.
  auto full_view = std::make_shared<PagedView>(4 << 20, /*taking=*/false);
  ASSERT_TRUE(session_attach(app, held->id, full_view).has_value());
  cue(held->id);
  ASSERT_TRUE(wait_until([&] { return bus->view_backlogs().at(0) > (64u << 10); }));
  uint64_t stopped_at = bus->total();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The total stays put for 100 ms while most of the output is still to come. A program that ran
  // on would have raised it.
  EXPECT_EQ(bus->total(), stopped_at);  // the program waits in its write
  EXPECT_LT(stopped_at, counted_bytes);

  // Another session's echo is not held up by it.
  auto typing = session_create(app, args("cat"));
  ASSERT_TRUE(typing.has_value()) << typing.error();
  auto echo_view = std::make_shared<PagedView>(4 << 20);
  ASSERT_TRUE(session_attach(app, typing->id, echo_view).has_value());
  ASSERT_TRUE(session_write(app, typing->id, "ping\r", std::nullopt).has_value());
  EXPECT_TRUE(wait_until([&] { return echo_view->received().find("ping\r\n") != std::string::npos; }));
  // The first program is still held after the second session has answered, so the echo did not
  // come from a general release.
  EXPECT_FALSE(has_event(held->id, R"("status":"exited")"));

  // Closing runs the gone callback, which frees the program although the view has taken none of
  // its bytes.
  full_view->close();  // the program goes on at once
  EXPECT_TRUE(event_with(held->id, R"("status":"exited","exitCode":0)"));
  // The rest of the output is still read into the bus, with no view left to take it.
  EXPECT_TRUE(wait_until([&] { return bus->total() == counted_bytes; }));

  // A view that takes nothing for the stall time is demoted: the program runs to its
  // end, and the view skips what it has no room for.
  app->view_limits.stall = std::chrono::milliseconds(200);
  // A new session under the shorter stall time. Its view stays open and takes nothing, so the 200
  // ms are what frees the program this time.
  auto stalled = session_create(app, counting_on_cue());
  ASSERT_TRUE(stalled.has_value()) << stalled.error();
  auto stalled_bus = registry_get(app->registry, stalled->id)->output_bus;
  auto stalled_view = std::make_shared<PagedView>(4 << 20, /*taking=*/false);
  ASSERT_TRUE(session_attach(app, stalled->id, stalled_view).has_value());
  cue(stalled->id);
  EXPECT_TRUE(event_with(stalled->id, R"("status":"exited","exitCode":0)"));
  EXPECT_TRUE(wait_until([&] { return stalled_bus->total() == counted_bytes; }));
  // The program wrote 688,895 bytes, but the view may have been sent at most 73,728: what it had
  // before it was demoted, and nothing beyond its room.
  EXPECT_LE(stalled_view->received().size(), (64u << 10) + 8192);
  (void)session_kill(app, typing->id);
}

}  // namespace
}  // namespace korvane
