#pragma once

// What the session state keeps of the headless runs: each run's process and standard
// input, and the approval requests that wait for the user's answer.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/fd.hpp"

namespace korvane {

struct ApprovalAnswer {
  bool allow = false;
  std::optional<std::string> message;

  friend bool operator==(const ApprovalAnswer&, const ApprovalAnswer&) = default;
};

// The one answer a pending approval request can receive; later answers are dropped.
class ApprovalSlot {
 public:
  void send(ApprovalAnswer answer);
  std::optional<ApprovalAnswer> wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<ApprovalAnswer> answer_;
};

// The writing end of a run's standard input, shared by the writers of the moment.
struct AgentUiInput {
  std::mutex lock;  // held across one whole line, so two writers never interleave
  Fd pipe;
};

// A headless run as the state keeps it: the process and its standard input. The
// output pipes belong to the reader threads.
struct AgentUiRun {
  pid_t pid = -1;
  std::shared_ptr<AgentUiInput> input;
};

// Each map has its own lock, and no path holds both. Neither is held across a write,
// a kill or a wait: what a call needs is taken out under the lock first.
struct AgentUiState {
  std::mutex runs_lock;
  std::unordered_map<std::string, AgentUiRun> runs;

  std::mutex pending_lock;
  std::unordered_map<std::string, std::shared_ptr<ApprovalSlot>> pending;
};

}  // namespace korvane
