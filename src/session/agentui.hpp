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
#include "util/result.hpp"

namespace korvane {

struct App;
using AppHandle = std::shared_ptr<App>;

struct StartArgs {
  std::string id;
  std::string cwd;
  std::optional<std::string> prompt;
  std::optional<std::string> resume;
  std::optional<std::string> permission_mode;

  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &StartArgs::id), json_field("cwd", &StartArgs::cwd),
                      json_field("prompt", &StartArgs::prompt),
                      json_field("resume", &StartArgs::resume),
                      json_field("permissionMode", &StartArgs::permission_mode)};
  }
};

// The argument vector of a headless run, after the program.
std::vector<std::string> agentui_args(const StartArgs& args);

Status agentui_start(const AppHandle& app, AgentUiState& state, const StartArgs& args);
Status agentui_send(AgentUiState& state, const std::string& id, std::string_view text);
Status agentui_stop(App& app, AgentUiState& state, const std::string& id);
std::string agentui_user_message(std::string_view text);
Status agentui_write_stdin(AgentUiState& state, const std::string& id, std::string_view line);

inline constexpr std::string_view approval_timeout_message = "時間切れのため実行しませんでした";

ApprovalAnswer approval_prompt(App& app, AgentUiState& state, std::string tool_name,
                               nlohmann::json input, uint64_t timeout_secs);
Status agentui_answer(AgentUiState& state, const std::string& req_id, bool allow,
                      std::optional<std::string> message);

}  // namespace korvane
