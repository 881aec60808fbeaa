#pragma once

// What an agent in one session does with the others: list them, read a session's
// screen, type into it, and wait until it needs attention. Each call runs on the tool
// host's connection thread of its request and answers a free JSON value (members in
// key order) or the error text the agent will read.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvane {

struct StateHandle;
class Session;

// Output above this many bytes marks a session "heavy" in the list.
inline constexpr uint64_t heavy_output_bytes = 31'457'280;

struct OrchestrateTimings {
  // Between the text of `session_send` and its Enter, so the agent's input box takes
  // the text as typed rather than as one pasted block.
  std::chrono::milliseconds submit_pause{1500};
  std::chrono::milliseconds poll{300};
  // How long `session_wait` gives a waiting session to start running.
  std::chrono::milliseconds first_phase{10'000};
  uint64_t max_wait_secs = 600;
};

// True when the two texts name the same session: equal as written, or parsed to the
// same UUID (so "ABC…" and "abc…" are one session).
bool same_session_id(const std::string& a, const std::string& b);

Result<std::shared_ptr<Session>> resolve_session(const StateHandle& app, const std::string& id);

nlohmann::json sessions_list(const StateHandle& app, const std::optional<std::string>& caller);
Result<nlohmann::json> session_read(const StateHandle& app, const std::string& id);
Result<nlohmann::json> session_send(const StateHandle& app, const std::string& id, const std::string& text,
                                    bool submit, const std::optional<std::string>& caller,
                                    const OrchestrateTimings& timings = {});
Result<nlohmann::json> session_wait(const std::shared_ptr<StateHandle>& app, const std::string& id,
                                    uint64_t timeout_secs, const std::optional<std::string>& caller,
                                    const OrchestrateTimings& timings = {});
std::optional<std::string> session_cwd(const StateHandle& app, const std::string& id);

// The screen text without the blank lines above and below what is shown.
std::string trim_blank_lines(std::string_view rendering);

}  // namespace korvane
