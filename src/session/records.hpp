#pragma once

// The records of a session that the rest of the program reads and writes: its state,
// agent kind and input origin with their JSON forms, and the session's wire form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/ids.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace korvane {

enum class SessionStatus { starting, running, awaiting_input, awaiting_approval, error, exited };
enum class AgentKind { claude, codex };
enum class InputOrigin { human, agent, system };

std::string_view json_form(SessionStatus status);
std::string_view json_form(AgentKind kind);
std::string_view json_form(InputOrigin origin);
std::string_view display_form(AgentKind kind);

// Readers of the JSON forms, for argument decoding: only the exact lower-case names.
Status decode_json(JsonValue&& value, AgentKind& out);
Status decode_json(JsonValue&& value, InputOrigin& out);

// The terminal layer's unsigned exit code kept as signed: 2^31 and above go negative.
int32_t exit_code_from_os(uint32_t code);

struct SessionInfo {
  Uuid id;
  std::string label;
  std::string cwd;
  SessionStatus status = SessionStatus::starting;
  int64_t created_at = 0;
  std::optional<int32_t> exit_code;
  bool uses_cic = false;
  std::optional<std::string> cic_tab_id;
  std::optional<int64_t> last_cic_at_ms;
  std::optional<std::string> tokens;
  std::optional<uint32_t> context_pct;
  std::optional<Uuid> parent_id;
  AgentKind agent_kind = AgentKind::claude;
  std::optional<Uuid> spawned_by;
  InputOrigin input_origin = InputOrigin::system;
};

// Compact JSON text with the members in record order; a list as a JSON array.
std::string session_info_text(const SessionInfo& info);
std::string session_list_text(const std::vector<SessionInfo>& infos);
// The value form, for callers that add members of their own; written out, its
// members come in key order.
nlohmann::json session_info_to_json(const SessionInfo& info);

}  // namespace korvane
