#pragma once

// Test helpers over the session state: an event sink that records, and stand-in agents
// on real pseudo terminals.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "session/state_handle.hpp"
#include "support.hpp"

namespace korvane::testing {

// Keeps every emitted event, in order.
class RecordingSink : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload_json) override;
  std::vector<std::pair<std::string, std::string>> events() const;
  // Payloads of the events with this name.
  std::vector<std::string> payloads(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Stand-in agents on real pseudo terminals, registered in an app, each exit recorded as
// the session monitor records it. On destruction every registered session is sent one
// interrupt and its exit awaited.
class StandInSessions {
 public:
  StandInSessions(StateHandlePtr app, std::filesystem::path log_dir)
      : app_(std::move(app)), log_dir_(std::move(log_dir)) {}
  ~StandInSessions();

  // The program logs to <log_dir>/<label>.log; `env` comes on top.
  std::shared_ptr<Session> spawn(const std::string& program, const std::string& label,
                                 std::vector<std::pair<std::string, std::string>> env = {});

 private:
  StateHandlePtr app_;
  std::filesystem::path log_dir_;
  std::vector<std::thread> exit_watchers_;
};

}  // namespace korvane::testing
