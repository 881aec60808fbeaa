#pragma once

// The bodies of the six terminal-session commands. Each is a plain function of the
// application handle and its decoded arguments, called on the thread that delivers
// the interface's call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "session/state_handle.hpp"
#include "session/registry.hpp"
#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

struct CreateSessionArgs {
  std::string cwd;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> label;
  std::vector<std::string> claude_args;
  std::optional<std::string> command;
  std::optional<AgentKind> agent_kind;
  std::optional<Uuid> spawned_by;
  std::optional<Uuid> parent_id;

  static constexpr std::string_view json_name = "CreateSessionArgs";
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &CreateSessionArgs::cwd),
                      json_field("cols", &CreateSessionArgs::cols),
                      json_field("rows", &CreateSessionArgs::rows),
                      json_field("label", &CreateSessionArgs::label),
                      json_field_or_default("claudeArgs", &CreateSessionArgs::claude_args),
                      json_field("command", &CreateSessionArgs::command),
                      json_field("agentKind", &CreateSessionArgs::agent_kind),
                      json_field("spawnedBy", &CreateSessionArgs::spawned_by),
                      json_field("parentId", &CreateSessionArgs::parent_id)};
  }
};

// One session's status files to read: its own `status-<id>.json` in `<cwd>/.korvane`
// and, when `shared` holds, the folder's `status.json` beside it.
struct StatusFileRequest {
  std::string cwd;
  std::string id;
  bool shared = false;

  static constexpr std::string_view json_name = "StatusFileRequest";
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &StatusFileRequest::cwd), json_field("id", &StatusFileRequest::id),
                      json_field_or_default("shared", &StatusFileRequest::shared)};
  }
};

// A status file larger than this is not an agent's progress note and reads as absent.
inline constexpr size_t max_status_file_bytes = 64 * 1024;

// The texts of many sessions' status files in one call, so the interface reads its
// whole rail at once: per request the own file's text and the shared file's text, each
// null when missing, not a regular file, over the limit, or not asked for. An id that
// is not a plain session id (letters, digits, '-') reads no own file.
struct StatusFileTexts {
  std::optional<std::string> own;
  std::optional<std::string> shared;
};
std::vector<StatusFileTexts> read_status_files(const std::vector<StatusFileRequest>& requests);

// The label a session gets from its folder when none is given: the last plain name
// of the path, else "claude".
std::string label_for_folder(const std::string& cwd);

Result<SessionInfo> session_create(const StateHandlePtr& app, CreateSessionArgs args);
Status session_attach(const StateHandlePtr& app, const Uuid& id, std::shared_ptr<OutputChannel> channel);
Status session_write(const StateHandlePtr& app, const Uuid& id, const std::string& data,
                     std::optional<InputOrigin> origin);
Status session_resize(const StateHandlePtr& app, const Uuid& id, uint16_t cols, uint16_t rows);
Status session_kill(const StateHandlePtr& app, const Uuid& id);
std::vector<SessionInfo> session_list(const StateHandlePtr& app);

// Marks `cwd` as trusted in the claude program's ~/.claude.json, so it starts without
// its trust dialog. Best effort: any failure leaves the file alone, silently.
void preaccept_claude_trust(const std::string& cwd);

}  // namespace korvane
