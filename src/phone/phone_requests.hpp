#pragma once

// What a phone's requests do, apart from the socket: the session list with each
// agent's activity file, file reads and writes confined to the plugins folder, the
// canvas list, terminal input. Each answers the reply text to queue, if any.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "phone/messages.hpp"
#include "session/page_requests.hpp"
#include "session/registry.hpp"

namespace korvane {

// The session record with `scope`, `activity`, `phase` and `waiting` copied from
// <cwd>/.korvane/status-<id>.json when they are present and not null.
nlohmann::json session_json_for_mobile(const SessionInfo& info);
nlohmann::json mobile_session_list(const std::vector<std::shared_ptr<Session>>& sessions);

// Files above this size are not read for the phone.
inline constexpr size_t phone_read_limit = 4'194'304;

std::string phone_read_file(const client_msg::ReadFile& request);
std::string phone_write_file(const client_msg::WriteFile& request);
std::string phone_canvas_list();

// "input" for the attached session: a reply only on failure.
std::optional<std::string> phone_input(const Registry& registry, const std::optional<Uuid>& attached,
                                       const std::string& data_b64);
std::string phone_write_to(const Registry& registry, const client_msg::WriteTo& request);

// The spawn request that "new_session" hands to the interface.
SpawnRequest spawn_session_request(const client_msg::NewSession& request);

}  // namespace korvane
