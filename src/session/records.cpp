#include "session/records.hpp"

#include "util/json_write.hpp"

namespace korvane {

std::string_view json_form(SessionStatus status) {
  switch (status) {
    case SessionStatus::starting: return "starting";
    case SessionStatus::running: return "running";
    case SessionStatus::awaiting_input: return "awaiting-input";
    case SessionStatus::awaiting_approval: return "awaiting-approval";
    case SessionStatus::error: return "error";
    case SessionStatus::exited: return "exited";
  }
  return "error";
}

std::string_view json_form(AgentKind kind) { return kind == AgentKind::codex ? "codex" : "claude"; }

std::string_view display_form(AgentKind kind) {
  return kind == AgentKind::codex ? "Codex" : "Claude";
}

std::string_view json_form(InputOrigin origin) {
  switch (origin) {
    case InputOrigin::human: return "human";
    case InputOrigin::agent: return "agent";
    case InputOrigin::system: return "system";
  }
  return "system";
}

Status decode_json(JsonValue&& value, AgentKind& out) {
  static constexpr std::string_view names[] = {"claude", "codex"};
  auto index = decode_json_enum(std::move(value), names);
  if (!index) return fail(index.error());
  out = static_cast<AgentKind>(*index);
  return {};
}

Status decode_json(JsonValue&& value, InputOrigin& out) {
  static constexpr std::string_view names[] = {"human", "agent", "system"};
  auto index = decode_json_enum(std::move(value), names);
  if (!index) return fail(index.error());
  out = static_cast<InputOrigin>(*index);
  return {};
}

int32_t exit_code_from_os(uint32_t code) { return static_cast<int32_t>(code); }

namespace {

template <class Json>
Json session_info_value(const SessionInfo& info) {
  auto uuid = [](const Uuid& id) { return id.to_string(); };
  Json j = Json::object();
  j["id"] = info.id.to_string();
  j["label"] = info.label;
  j["cwd"] = info.cwd;
  j["status"] = std::string(json_form(info.status));
  j["createdAt"] = info.created_at;
  j["exitCode"] = json_or_null<Json>(info.exit_code);
  j["usesCic"] = info.uses_cic;
  j["cicTabId"] = json_or_null<Json>(info.cic_tab_id);
  j["lastCicAtMs"] = json_or_null<Json>(info.last_cic_at_ms);
  j["tokens"] = json_or_null<Json>(info.tokens);
  j["contextPct"] = json_or_null<Json>(info.context_pct);
  j["parentId"] = json_or_null<Json>(info.parent_id.transform(uuid));
  j["agentKind"] = std::string(json_form(info.agent_kind));
  j["spawnedBy"] = json_or_null<Json>(info.spawned_by.transform(uuid));
  j["inputOrigin"] = std::string(json_form(info.input_origin));
  return j;
}

}  // namespace

std::string session_info_text(const SessionInfo& info) {
  return to_compact_text(session_info_value<nlohmann::ordered_json>(info));
}

std::string session_list_text(const std::vector<SessionInfo>& infos) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& info : infos) list.push_back(session_info_value<nlohmann::ordered_json>(info));
  return to_compact_text(list);
}

nlohmann::json session_info_to_json(const SessionInfo& info) {
  return session_info_value<nlohmann::json>(info);
}

}  // namespace korvane
