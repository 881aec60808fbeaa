/*
 * Gives each method its own struct and joins the structs in one variant, so that the decoder's
 * result carries both the method and its arguments. A static json_fields() pairs JSON names with
 * member pointers for the decoder, and a struct without it is a method without arguments. The
 * position in the variant ties a struct to its entry in rpc_tags, so both lists must change
 * together.
 */
#pragma once

// The agent tool host's request: one JSON text naming a method by its snake_case tag
// and carrying that method's arguments. Decoding checks the shape only (tag, members,
// JSON types, integer widths); defaults and meanings belong to the dispatch.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace korvane {
namespace rpc {

struct OpenMarkdown {
  std::optional<std::string> session_id;
  std::string path;
  // The JSON name is a separate string, so renaming the C++ member does not change what callers
  // send.
  static constexpr auto json_fields() {
    return std::tuple{json_field("session_id", &OpenMarkdown::session_id),
                      json_field("path", &OpenMarkdown::path)};
  }
};

// The path is carried as text; nothing in this struct says whether it exists or is absolute.
struct OpenCanvas {
  std::optional<std::string> session_id;
  std::string path;
  // Plain text rather than an enum, so an unknown layout name passes decoding and is left to the
  // dispatch.
  std::optional<std::string> layout;
  static constexpr auto json_fields() {
    return std::tuple{json_field("session_id", &OpenCanvas::session_id),
                      json_field("path", &OpenCanvas::path), json_field("layout", &OpenCanvas::layout)};
  }
};

struct OpenDevPreview {
  std::optional<std::string> session_id;
  // Held as a string with no check of scheme or syntax at this stage.
  std::string url;
  std::optional<std::string> layout;
  static constexpr auto json_fields() {
    return std::tuple{json_field("session_id", &OpenDevPreview::session_id),
                      json_field("url", &OpenDevPreview::url), json_field("layout", &OpenDevPreview::layout)};
  }
};

// Neither text is optional, and nothing here sets an empty one apart from other text.
struct Notify {
  std::string title;
  std::string body;
  static constexpr auto json_fields() {
    return std::tuple{json_field("title", &Notify::title), json_field("body", &Notify::body)};
  }
};

struct ApprovalPrompt {
  std::string tool_name;
  nlohmann::json input;  // taken unchanged; null when absent
  // The input goes through json_field_or_default, which is what lets it be absent; the tool name
  // uses the ordinary json_field.
  static constexpr auto json_fields() {
    return std::tuple{json_field("tool_name", &ApprovalPrompt::tool_name),
                      json_field_or_default("input", &ApprovalPrompt::input)};
  }
};

// Having no json_fields(), it accepts "params" that are null or, in the object form, left out. An
// empty object {} is refused.
struct Ping {};

// Its one member is optional, yet json_fields() makes it a method with arguments: a request
// without "params" is refused, so callers must send an object.
struct SessionsList {
  std::optional<std::string> session_id;
  static constexpr auto json_fields() {
    return std::tuple{json_field("session_id", &SessionsList::session_id)};
  }
};

// Carries no session_id beside the id, unlike the send, wait and kill requests.
struct SessionRead {
  std::string id;
  static constexpr auto json_fields() { return std::tuple{json_field("id", &SessionRead::id)}; }
};

// The id and the optional session_id are separate members, and decoding does not compare them.
struct SessionSend {
  std::string id;
  std::string text;
  // Has three states: true, false and not given. The last one reaches the dispatch as an empty
  // optional, to be settled there.
  std::optional<bool> submit;
  std::optional<std::string> session_id;
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &SessionSend::id), json_field("text", &SessionSend::text),
                      json_field("submit", &SessionSend::submit),
                      json_field("session_id", &SessionSend::session_id)};
  }
};

// All five members are optional, so the dispatch must be ready for a request in which none of them
// is set.
struct SessionSpawn {
  std::optional<std::string> cwd;
  std::optional<std::string> agent;
  std::optional<std::string> label;
  // An unset flag stays distinct from an explicit false.
  std::optional<bool> codex_full_access;
  std::optional<std::string> session_id;
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &SessionSpawn::cwd), json_field("agent", &SessionSpawn::agent),
                      json_field("label", &SessionSpawn::label),
                      json_field("codex_full_access", &SessionSpawn::codex_full_access),
                      json_field("session_id", &SessionSpawn::session_id)};
  }
};

struct SessionWait {
  std::string id;
  // Unsigned, so a negative number does not fit. No upper limit is set here: converting to
  // milliseconds in 64 bits would overflow above 18446744073709551.
  std::optional<uint64_t> timeout_secs;
  std::optional<std::string> session_id;
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &SessionWait::id),
                      json_field("timeout_secs", &SessionWait::timeout_secs),
                      json_field("session_id", &SessionWait::session_id)};
  }
};

struct SessionKill {
  std::string id;
  std::optional<std::string> session_id;
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &SessionKill::id), json_field("session_id", &SessionKill::session_id)};
  }
};

// Empty structs are still distinct types, which lets a visitor on the variant tell these requests
// apart.
struct Screenshot {};
struct ScreenOcr {};

struct ScreenFindText {
  std::string query;
  static constexpr auto json_fields() { return std::tuple{json_field("query", &ScreenFindText::query)}; }
};

// The name is not checked for being empty or known at this stage.
struct ScreenFindLearned {
  std::string name;
  static constexpr auto json_fields() { return std::tuple{json_field("name", &ScreenFindLearned::name)}; }
};

struct ScreenLearn {
  std::string name;
  // Signed 32-bit values: zero and negative numbers decode, while 2147483648 does not fit. The
  // initial zeros keep a fresh struct from holding indeterminate values.
  int32_t x = 0, y = 0, w = 0, h = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("name", &ScreenLearn::name), json_field("x", &ScreenLearn::x),
                      json_field("y", &ScreenLearn::y), json_field("w", &ScreenLearn::w),
                      json_field("h", &ScreenLearn::h)};
  }
};

struct ListLearned {};

struct Click {
  int32_t x = 0, y = 0;
  // Any text decodes; which names are valid, and what an empty optional means, is decided by the
  // dispatch.
  std::optional<std::string> button;
  static constexpr auto json_fields() {
    return std::tuple{json_field("x", &Click::x), json_field("y", &Click::y),
                      json_field("button", &Click::button)};
  }
};

// Has no button member, unlike Click and Drag.
struct DoubleClick {
  int32_t x = 0, y = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("x", &DoubleClick::x), json_field("y", &DoubleClick::y)};
  }
};

struct MoveMouse {
  int32_t x = 0, y = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("x", &MoveMouse::x), json_field("y", &MoveMouse::y)};
  }
};

struct Drag {
  // The four share one type, so pairing a JSON name with the wrong member pointer below would
  // still compile.
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::optional<std::string> button;
  static constexpr auto json_fields() {
    return std::tuple{json_field("x1", &Drag::x1), json_field("y1", &Drag::y1), json_field("x2", &Drag::x2),
                      json_field("y2", &Drag::y2), json_field("button", &Drag::button)};
  }
};

struct TypeText {
  std::string text;
  static constexpr auto json_fields() { return std::tuple{json_field("text", &TypeText::text)}; }
};

// The combination stays one string here; splitting it into keys is left to later code.
struct KeyCombo {
  std::string combo;
  static constexpr auto json_fields() { return std::tuple{json_field("combo", &KeyCombo::combo)}; }
};

struct Scroll {
  // Negative values decode for these four members as well.
  int32_t x = 0, y = 0, dx = 0, dy = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("x", &Scroll::x), json_field("y", &Scroll::y), json_field("dx", &Scroll::dx),
                      json_field("dy", &Scroll::dy)};
  }
};

}  // namespace rpc

// The alternatives stand in the order of `rpc_tags`.
using RpcRequest =
    std::variant<rpc::OpenMarkdown, rpc::OpenCanvas, rpc::OpenDevPreview, rpc::Notify, rpc::ApprovalPrompt,
                 rpc::Ping, rpc::SessionsList, rpc::SessionRead, rpc::SessionSend, rpc::SessionSpawn,
                 rpc::SessionWait, rpc::SessionKill, rpc::Screenshot, rpc::ScreenOcr, rpc::ScreenFindText,
                 rpc::ScreenFindLearned, rpc::ScreenLearn, rpc::ListLearned, rpc::Click, rpc::DoubleClick,
                 rpc::MoveMouse, rpc::Drag, rpc::TypeText, rpc::KeyCombo, rpc::Scroll>;

// The position is the variant index: "click" stands at 18, and alternative 18 is rpc::Click.
// Swapping two entries would still compile but would decode a tag into another method's struct.
// The unknown-tag error is also given this list.
inline constexpr std::array<std::string_view, 25> rpc_tags = {"open_markdown",
                                                              "open_canvas",
                                                              "open_dev_preview",
                                                              "notify",
                                                              "approval_prompt",
                                                              "ping",
                                                              "sessions_list",
                                                              "session_read",
                                                              "session_send",
                                                              "session_spawn",
                                                              "session_wait",
                                                              "session_kill",
                                                              "screenshot",
                                                              "screen_ocr",
                                                              "screen_find_text",
                                                              "screen_find_learned",
                                                              "screen_learn",
                                                              "list_learned",
                                                              "click",
                                                              "double_click",
                                                              "move_mouse",
                                                              "drag",
                                                              "type_text",
                                                              "key_combo",
                                                              "scroll"};

// The body as sent (exactly the declared length; possibly empty): the request, or the
// reader's message ending in " at line L column C". Pure; safe on any thread.
Result<RpcRequest> decode_rpc_request(std::string_view body);

}  // namespace korvane
