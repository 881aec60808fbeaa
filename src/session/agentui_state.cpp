/*
 * Passes an approval answer between threads, with a time limit on the wait.
 */
#include "session/agentui_state.hpp"

namespace korvane {

void ApprovalSlot::send(ApprovalAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(answer);
  }
  cv_.notify_all();
}

std::optional<ApprovalAnswer> ApprovalSlot::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also catches an answer sent before this wait began.
  cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
  return answer_;
}

}  // namespace korvane
