#pragma once

// The phone protocol: one JSON text per WebSocket text frame. `ClientMsg` is read with
// the strict reader (object or positional form, texts of refusal with the reader's
// position where the value itself is at fault); every `ServerMsg` is written compactly
// with its members in ascending byte order of their keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/ids.hpp"
#include "util/result.hpp"

namespace korvane {

namespace client_msg {
struct Auth {
  std::string token;
};
struct List {};
struct Attach {
  Uuid session_id;
  std::optional<uint16_t> cols;
  std::optional<uint16_t> rows;
};
struct Input {
  std::string data;
};  // base64, checked when handled
struct Resize {
  uint16_t cols = 0;
  uint16_t rows = 0;
};
struct Detach {};
struct Ping {};
struct ReadFile {
  std::string path;
  std::optional<uint64_t> req_id;
};
struct WriteFile {
  std::string path;
  std::string contents;
  std::optional<uint64_t> req_id;
};
struct NewSession {
  std::optional<std::string> cwd;
  std::optional<std::string> label;
  std::optional<std::string> agent;
  std::optional<uint64_t> req_id;
};
struct CanvasList {};
struct WriteTo {
  Uuid session_id;
  std::string data;
  std::optional<uint64_t> req_id;
};
}  // namespace client_msg

using ClientMsg =
    std::variant<client_msg::Auth, client_msg::List, client_msg::Attach, client_msg::Input,
                 client_msg::Resize, client_msg::Detach, client_msg::Ping, client_msg::ReadFile,
                 client_msg::WriteFile, client_msg::NewSession, client_msg::CanvasList, client_msg::WriteTo>;

// The message, or why the text was refused (without the "parse: " that the reply adds).
Result<ClientMsg> parse_client_msg(std::string_view text);

// The description as a stranger (not yet authenticated) is told it: every value the peer
// sent is cut out, so that no reply carries the peer's input back; the field names, the
// expected kinds and the position are ours and stay.
std::string parse_error_for_stranger(std::string_view description);

// One "output" message: the bytes in padded base64.
std::string serialize_bridge_message(const Uuid& session_id, std::string_view bytes, bool history);

// Replies, each one JSON text. A request id of none is written as null.
std::string server_msg_text(const nlohmann::json& message);
std::string auth_ok_msg(uint16_t http_port);
std::string auth_err_msg(std::string_view message);
std::string error_msg(std::string_view message);
std::string error_msg(std::string_view message, std::optional<uint64_t> req_id);
std::string pong_msg();
std::string attached_msg(const Uuid& session_id);
std::string write_ok_msg(std::optional<uint64_t> req_id);
std::string read_file_ok_msg(std::string_view contents, std::optional<uint64_t> req_id);
std::string read_file_err_msg(std::string_view message, std::optional<uint64_t> req_id);
std::string new_session_ok_msg(bool ok, std::optional<uint64_t> req_id);
std::string sessions_msg(nlohmann::json entries);
std::string canvases_msg(nlohmann::json canvases);

}  // namespace korvane
