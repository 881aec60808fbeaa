#pragma once

// Headless `claude` runs that speak stream-json over pipes, and the approval requests
// that such a run's permission-prompt tool puts to the user through the tool host.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/agentui_state.hpp"
#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

struct StateHandle;
using StateHandlePtr = std::shared_ptr<StateHandle>;

struct StartArgs {
  std::string id;
  std::string cwd;
  std::optional<std::string> prompt;
  std::optional<std::string> resume;
  std::optional<std::string> permission_mode;

  static constexpr std::string_view json_name = "StartArgs";
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &StartArgs::id), json_field("cwd", &StartArgs::cwd),
                      json_field("prompt", &StartArgs::prompt), json_field("resume", &StartArgs::resume),
                      json_field("permissionMode", &StartArgs::permission_mode)};
  }
};

// Payload of "agentui://line" and "agentui://stderr": one line of a run's output.
struct AgentUiLine {
  std::string id;
  std::string line;

  static constexpr std::string_view json_name = "AgentUiLine";
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &AgentUiLine::id), json_field("line", &AgentUiLine::line)};
  }
};
inline constexpr PageEvent<AgentUiLine> agentui_line_event{"agentui://line"};
inline constexpr PageEvent<AgentUiLine> agentui_stderr_event{"agentui://stderr"};

// Payload of "agentui://exit".
struct AgentUiExit {
  std::string id;
  std::optional<int32_t> code;

  static constexpr std::string_view json_name = "AgentUiExit";
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &AgentUiExit::id), json_field("code", &AgentUiExit::code)};
  }
};
inline constexpr PageEvent<AgentUiExit> agentui_exit_event{"agentui://exit"};

// Payload of "agentui://approval": a tool that waits for the user's answer. Members
// in key order, as they always went.
struct ApprovalRequest {
  nlohmann::json input;
  std::string req_id;
  std::string tool_name;

  static constexpr std::string_view json_name = "ApprovalRequest";
  static constexpr auto json_fields() {
    return std::tuple{json_field("input", &ApprovalRequest::input),
                      json_field("reqId", &ApprovalRequest::req_id),
                      json_field("toolName", &ApprovalRequest::tool_name)};
  }
};
inline constexpr PageEvent<ApprovalRequest> agentui_approval_event{"agentui://approval"};

// Payload of "agentui://approval-done".
struct ApprovalDone {
  std::string req_id;

  static constexpr std::string_view json_name = "ApprovalDone";
  static constexpr auto json_fields() { return std::tuple{json_field("reqId", &ApprovalDone::req_id)}; }
};
inline constexpr PageEvent<ApprovalDone> agentui_approval_done_event{"agentui://approval-done"};

// The argument vector of a headless run, after the program.
std::vector<std::string> agentui_args(const StartArgs& args);

Status agentui_start(const StateHandlePtr& app, AgentUiState& state, const StartArgs& args);
Status agentui_send(AgentUiState& state, const std::string& id, std::string_view text);
Status agentui_stop(StateHandle& app, AgentUiState& state, const std::string& id);
std::string agentui_user_message(std::string_view text);
Status agentui_write_stdin(AgentUiState& state, const std::string& id, std::string_view line);

inline constexpr std::string_view approval_timeout_message = "時間切れのため実行しませんでした";

ApprovalAnswer approval_prompt(StateHandle& app, AgentUiState& state, std::string tool_name,
                               nlohmann::json input, uint64_t timeout_secs);
Status agentui_answer(AgentUiState& state, const std::string& req_id, bool allow,
                      std::optional<std::string> message);

}  // namespace korvane
