/*
 * Gives agent kinds their display names and turns unsigned exit codes signed.
 */
#include "session/records.hpp"

namespace korvane {

std::string_view display_form(AgentKind kind) { return kind == AgentKind::codex ? "Codex" : "Claude"; }

int32_t exit_code_from_os(uint32_t code) { return static_cast<int32_t>(code); }

}  // namespace korvane
