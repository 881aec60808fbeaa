#pragma once

// Synthetic calls of interface commands and a responder that records the answers, for
// driving the dispatcher without a window.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_call.hpp"
#include "app/commands.hpp"

namespace korvane::testing {

class AnswerLog {
 public:
  CommandResponder responder() {
    return [this](CommandAnswer answer) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      changed_.notify_all();
    };
  }
  // The answers once there are at least `count`, or what there is after `timeout`.
  std::vector<CommandAnswer> wait_for(size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
    return answers_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CommandAnswer> answers_;
};

inline CommandCall json_call(const std::string& name, const std::string& args, AnswerLog& log,
                             std::shared_ptr<WindowControl> window = nullptr) {
  CommandCall call;
  call.name = name;
  call.payload = JsonArgs{args};
  call.view = CallingView{"main", window ? "main" : "korvane-devview", std::move(window)};
  call.respond = log.responder();
  return call;
}

// Dispatches one call as the window does: a name not taken is rejected with
// "Command <name> not found"; otherwise waits for the one answer.
inline CommandAnswer call_once(CommandDispatch& dispatch, const StateHandlePtr& app, CommandCall call) {
  AnswerLog log;
  call.respond = log.responder();
  if (!dispatch.dispatch_command(call, app)) return CommandAnswer::error("Command " + call.name + " not found");
  auto answers = log.wait_for(1);
  if (answers.empty()) return CommandAnswer::error("(no answer)");
  return answers.front();
}

inline CommandAnswer call_json(CommandDispatch& dispatch, const StateHandlePtr& app,
                               const std::string& name, const std::string& args = "{}") {
  AnswerLog unused;
  return call_once(dispatch, app, json_call(name, args, unused));
}

}  // namespace korvane::testing
