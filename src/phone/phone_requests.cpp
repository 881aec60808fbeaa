/*
 * Carries out phone requests and turns each outcome into reply text, keeping no state between
 * calls. File paths pass resolve_plugin_path first; a read then opens the file beneath the plugins
 * folder and checks size and encoding on what it opened. Terminal input finds its session in the
 * registry, marks the input's origin when the bytes end a line, and only then writes to the pty.
 */
#include "phone/phone_requests.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/confined.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "session/pty.hpp"
#include "util/base64.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"
#include "canvas/canvas.hpp"
#include "files/file_access.hpp"
#include "util/path_parts.hpp"
#include "plugins/plugins.hpp"

namespace korvane {

namespace {

// Activity files are a few hundred bytes; anything far larger is not one.
constexpr size_t activity_read_limit = 1024 * 1024;

// Either byte counts, since the Enter key in a terminal sends a carriage return, not a line feed.
bool has_line_end(std::string_view bytes) { return bytes.find_first_of("\r\n") != std::string_view::npos; }

Result<std::string> read_confined_text(const std::string& resolved) {
  // resolve_plugin_path checked the path by name; the read itself goes through the
  // plugins folder's descriptor, so a link swapped in afterwards cannot lead it out.
  std::error_code ec;
  // Both paths are made canonical before they are compared; otherwise a link in the home path
  // would make files inside look as if they were outside.
  auto root = std::filesystem::canonical(home_dir() / "korvane" / "plugins", ec);
  if (ec) return fail("stat: " + ec.message());
  // weakly_canonical accepts a path whose last parts do not exist, so a missing file is reported
  // by the open below.
  auto real = std::filesystem::weakly_canonical(resolved, ec);
  if (ec) return fail("stat: " + ec.message());
  auto relative = path_below(real.string(), root.string());
  if (!relative) return fail("path outside plugins root");
  auto opened = open_file_beneath(root, *relative, O_RDONLY);
  if (!opened) return fail("stat: " + errno_text(opened.error));
  struct stat st {};
  // The size is taken from the open descriptor, so it belongs to the very file that is read.
  if (::fstat(opened.fd.get(), &st) != 0) return fail("stat: " + errno_text(errno));
  if (static_cast<uint64_t>(st.st_size) > phone_read_limit) return fail("file too large");
  // One byte more than the limit shows growth after the size check: 4,194,304 bytes pass, while
  // 4,194,305 are refused instead of being cut short.
  auto bytes = read_at_most(opened.fd.get(), phone_read_limit + 1);
  if (!bytes) return fail("read: " + bytes.error());
  if (bytes->size() > phone_read_limit) return fail("file too large");
  // The contents travel inside a JSON string, which must be UTF-8.
  if (!is_valid_utf8(*bytes)) return fail("read: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

nlohmann::json session_json_for_mobile(const SessionInfo& info) {
  nlohmann::json entry = encode_json<nlohmann::json>(info);
  auto path = std::filesystem::path(info.cwd) / ".korvane" / ("status-" + info.id.to_string() + ".json");
  auto text = read_limited(path.string(), activity_read_limit);
  // A missing, unreadable or malformed activity file is no error: the session is listed with its
  // plain record.
  if (!text) return entry;
  auto parsed = parse_json(*text);
  if (!parsed || parsed->kind() != JsonValue::Kind::object) return entry;
  // Only these four members are taken over, and each replaces a member of the same name in the
  // record. A null leaves the record as it was.
  for (std::string_view name : {"scope", "activity", "phase", "waiting"}) {
    const JsonValue* value = parsed->find(name);
    if (value != nullptr && !value->is_null()) entry[std::string(name)] = to_nlohmann(*value);
  }
  return entry;
}

nlohmann::json mobile_session_list(const std::vector<std::shared_ptr<Session>>& sessions) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& session : sessions) entries.push_back(session_json_for_mobile(session_snapshot(*session)));
  return entries;
}

std::string phone_read_file(const client_msg::ReadFile& request) {
  auto resolved = resolve_plugin_path(request.path);
  if (!resolved) return read_file_err_msg(resolved.error(), request.req_id);
  auto text = read_confined_text(*resolved);
  if (!text) return read_file_err_msg(text.error(), request.req_id);
  return read_file_ok_msg(*text, request.req_id);
}

std::string phone_write_file(const client_msg::WriteFile& request) {
  auto resolved = resolve_plugin_path(request.path);
  // Failures go out as the general error reply with the request id; reads have a failure reply of
  // their own.
  if (!resolved) return error_msg(resolved.error(), request.req_id);
  if (auto written = write_file_atomically(*resolved, request.contents); !written)
    return error_msg(written.error(), request.req_id);
  return write_ok_msg(request.req_id);
}

std::string phone_canvas_list() {
  return canvases_msg(encode_json<nlohmann::json>(canvas_list(canvases_dir())));
}

std::optional<std::string> phone_input(const Registry& registry, const std::optional<Uuid>& attached,
                                       const std::string& data_b64) {
  // Decoding comes first, so bad base64 is reported even when nothing is attached. Good input
  // without an attached or still registered session is dropped without a reply.
  auto bytes = base64_decode(data_b64);
  if (!bytes) return error_msg("b64: " + bytes.error());
  if (!attached) return std::nullopt;
  auto session = registry_get(registry, *attached);
  if (!session) return std::nullopt;
  // Set before the write, so that the origin is in place when the program reacts to the line. "ls"
  // alone leaves the origin untouched; "ls\r" sets it.
  if (has_line_end(*bytes)) set_input_origin(*session, InputOrigin::system);
  if (auto written = pty_write(session->pty_handle, *bytes); !written) return error_msg(written.error());
  return std::nullopt;
}

// Unlike phone_input, this takes the data as plain text, not base64, names its session itself, and
// answers success as well as an unknown session.
std::string phone_write_to(const Registry& registry, const client_msg::WriteTo& request) {
  auto session = registry_get(registry, request.session_id);
  if (!session) return error_msg("session not found", request.req_id);
  if (has_line_end(request.data)) set_input_origin(*session, InputOrigin::system);
  if (auto written = pty_write(session->pty_handle, request.data); !written)
    return error_msg(written.error(), request.req_id);
  return write_ok_msg(request.req_id);
}

// The request id is not carried over, so a reply that needs it must take it from the original
// request.
SpawnRequest spawn_session_request(const client_msg::NewSession& request) {
  return SpawnRequest{.agent = request.agent, .cwd = request.cwd, .label = request.label};
}

}  // namespace korvane
