#pragma once

// What agents (through the tool host) and the phone ask the page to do: start or end a
// session, open a pane, show a notification. The page carries each one out; these are
// the payloads of the "mcp://" events. Their members go in key order, as they always
// have.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "util/json_record.hpp"

namespace korvane {

// "mcp://open-markdown"
struct MarkdownRequest {
  std::string path;
  std::optional<std::string> session_id;

  static constexpr std::string_view json_name = "MarkdownRequest";
  static constexpr auto json_fields() {
    return std::tuple{json_field("path", &MarkdownRequest::path),
                      json_field("sessionId", &MarkdownRequest::session_id)};
  }
};
inline constexpr PageEvent<MarkdownRequest> open_markdown_event{"mcp://open-markdown"};

// "mcp://open-canvas"
struct CanvasRequest {
  std::optional<std::string> layout;
  std::string path;
  std::optional<std::string> session_id;

  static constexpr std::string_view json_name = "CanvasRequest";
  static constexpr auto json_fields() {
    return std::tuple{json_field("layout", &CanvasRequest::layout), json_field("path", &CanvasRequest::path),
                      json_field("sessionId", &CanvasRequest::session_id)};
  }
};
inline constexpr PageEvent<CanvasRequest> open_canvas_event{"mcp://open-canvas"};

// "mcp://open-dev-preview"
struct PreviewRequest {
  std::optional<std::string> layout;
  std::optional<std::string> session_id;
  std::string url;

  static constexpr std::string_view json_name = "PreviewRequest";
  static constexpr auto json_fields() {
    return std::tuple{json_field("layout", &PreviewRequest::layout),
                      json_field("sessionId", &PreviewRequest::session_id),
                      json_field("url", &PreviewRequest::url)};
  }
};
inline constexpr PageEvent<PreviewRequest> open_dev_preview_event{"mcp://open-dev-preview"};

// "mcp://notify"
struct NotifyRequest {
  std::string body;
  std::string title;

  static constexpr std::string_view json_name = "NotifyRequest";
  static constexpr auto json_fields() {
    return std::tuple{json_field("body", &NotifyRequest::body), json_field("title", &NotifyRequest::title)};
  }
};
inline constexpr PageEvent<NotifyRequest> notify_event{"mcp://notify"};

// "mcp://kill-session"
struct KillRequest {
  std::string id;

  static constexpr std::string_view json_name = "KillRequest";
  static constexpr auto json_fields() { return std::tuple{json_field("id", &KillRequest::id)}; }
};
inline constexpr PageEvent<KillRequest> kill_session_event{"mcp://kill-session"};

// "mcp://spawn-session": from an agent, or from the phone (no spawner, no access flag).
struct SpawnRequest {
  std::optional<std::string> agent;
  std::optional<bool> codex_full_access;
  std::optional<std::string> cwd;
  std::optional<std::string> label;
  std::optional<std::string> spawned_by;

  static constexpr std::string_view json_name = "SpawnRequest";
  static constexpr auto json_fields() {
    return std::tuple{json_field("agent", &SpawnRequest::agent),
                      json_field("codexFullAccess", &SpawnRequest::codex_full_access),
                      json_field("cwd", &SpawnRequest::cwd), json_field("label", &SpawnRequest::label),
                      json_field("spawnedBy", &SpawnRequest::spawned_by)};
  }
};
inline constexpr PageEvent<SpawnRequest> spawn_session_event{"mcp://spawn-session"};

}  // namespace korvane
