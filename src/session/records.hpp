/*
 * Plain data types for a session, with the tables that tie them to JSON. Each enum has a JsonEnum
 * specialisation with its wire names, and each record pairs its members with their JSON keys in
 * json_fields(). session_snapshot() fills SessionInfo with a session's whole description, while
 * SessionStateEvent carries the changing part and goes out through session_state_event. Both are
 * copies, so altering one leaves the live session as it was.
 */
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
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// Order matters: the names below are listed in the same order, so an enumerator inserted here
// needs its name at the same index. For example, awaiting_approval has the value 3 and names[3] is
// "awaiting-approval".
enum class SessionStatus { starting, running, awaiting_input, awaiting_approval, error, exited };
enum class AgentKind { claude, codex };
enum class InputOrigin { human, agent, system };

template <>
struct JsonEnum<SessionStatus> {
  static constexpr std::string_view type_name = "SessionStatus";
  static constexpr std::array<std::string_view, 6> names = {"starting",          "running", "awaiting-input",
                                                            "awaiting-approval", "error",   "exited"};
};
template <>
struct JsonEnum<AgentKind> {
  static constexpr std::string_view type_name = "AgentKind";
  static constexpr std::array<std::string_view, 2> names = {"claude", "codex"};
};
template <>
struct JsonEnum<InputOrigin> {
  static constexpr std::string_view type_name = "InputOrigin";
  static constexpr std::array<std::string_view, 3> names = {"human", "agent", "system"};
};

// The function tests for codex alone, so a further enumerator would read "Claude" until it gets a
// case of its own.
std::string_view display_form(AgentKind kind);

// The terminal layer's unsigned exit code kept as signed: 2^31 and above go negative.
int32_t exit_code_from_os(uint32_t code);

struct SessionInfo {
  Uuid id;
  std::string label;
  std::string cwd;
  SessionStatus status = SessionStatus::starting;
  int64_t created_at = 0;
  // Empty until mark_session_exited() stores a code, and still empty afterwards when the exit came
  // without one, so an empty value does not prove that the program runs.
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

  static constexpr std::string_view json_name = "SessionInfo";
  // The keys are spelled out, not derived from the members: renaming a member leaves the JSON as
  // it is, and a new member stays out of it until listed here.
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &SessionInfo::id),
                      json_field("label", &SessionInfo::label),
                      json_field("cwd", &SessionInfo::cwd),
                      json_field("status", &SessionInfo::status),
                      json_field("createdAt", &SessionInfo::created_at),
                      json_field("exitCode", &SessionInfo::exit_code),
                      json_field("usesCic", &SessionInfo::uses_cic),
                      json_field("cicTabId", &SessionInfo::cic_tab_id),
                      json_field("lastCicAtMs", &SessionInfo::last_cic_at_ms),
                      json_field("tokens", &SessionInfo::tokens),
                      json_field("contextPct", &SessionInfo::context_pct),
                      json_field("parentId", &SessionInfo::parent_id),
                      json_field("agentKind", &SessionInfo::agent_kind),
                      json_field("spawnedBy", &SessionInfo::spawned_by),
                      json_field("inputOrigin", &SessionInfo::input_origin)};
  }
};

// Payload of "session://state": a session's state after a change.
struct SessionStateEvent {
  // state_event() fills this struct with designated initialisers, which must follow the
  // declaration order, so members moved here must be moved there too.
  Uuid id;
  SessionStatus status = SessionStatus::starting;
  std::optional<int32_t> exit_code;
  // Has no counterpart in SessionInfo. mark_session_exited() clears it, so the event of an exit
  // names no tool.
  std::optional<std::string> approval_tool;
  InputOrigin input_origin = InputOrigin::system;
  bool uses_cic = false;
  std::optional<std::string> cic_tab_id;
  std::optional<int64_t> last_cic_at_ms;
  std::optional<std::string> tokens;
  std::optional<uint32_t> context_pct;

  static constexpr std::string_view json_name = "SessionStateEvent";
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &SessionStateEvent::id),
                      json_field("status", &SessionStateEvent::status),
                      json_field("exitCode", &SessionStateEvent::exit_code),
                      json_field("approvalTool", &SessionStateEvent::approval_tool),
                      json_field("inputOrigin", &SessionStateEvent::input_origin),
                      json_field("usesCic", &SessionStateEvent::uses_cic),
                      json_field("cicTabId", &SessionStateEvent::cic_tab_id),
                      json_field("lastCicAtMs", &SessionStateEvent::last_cic_at_ms),
                      json_field("tokens", &SessionStateEvent::tokens),
                      json_field("contextPct", &SessionStateEvent::context_pct)};
  }
};
inline constexpr PageEvent<SessionStateEvent> session_state_event{"session://state"};

}  // namespace korvane
