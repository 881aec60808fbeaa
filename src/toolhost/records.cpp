#include "toolhost/records.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

// Larger than any socket-info file this program writes; a longer file is not ours.
constexpr size_t socket_info_read_limit = 65536;

std::optional<SocketInfo> parse_members(std::string_view text, bool pid_required) {
  auto value = parse_json(text);
  if (!value || value->kind() != JsonValue::Kind::object) return std::nullopt;
  SocketInfo info;
  auto field = [&](std::string_view name, auto& out) {
    const JsonValue* member = value->find(name);
    return member != nullptr && decode_json(JsonValue(*member), out).has_value();
  };
  if (!field("port", info.port) || !field("token", info.token) ||
      (pid_required && !field("pid", info.pid))) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

std::string socket_info_path() {
  const char* explicit_path = std::getenv("KORVANE_SOCKET_INFO");
  if (explicit_path != nullptr && *explicit_path != '\0') return explicit_path;
  return config_json_path("socket-info").string();
}

EnvPairs socket_info_env() {
  return {{"KORVANE_SOCKET_INFO", replace_invalid_utf8(socket_info_path())}};
}

EnvPairs session_id_env(std::string_view session_id) {
  return {{"KORVANE_SESSION_ID", std::string(session_id)}};
}

std::string tmp_dir() { return temp_dir_text(); }

std::string socket_info_text(const SocketInfo& info) {
  return "{\n  \"port\": " + std::to_string(info.port) + ",\n  \"token\": " +
         json_quoted(info.token) + ",\n  \"pid\": " + std::to_string(info.pid) + "\n}";
}

std::optional<SocketInfo> parse_socket_info(std::string_view text) {
  return parse_members(text, true);
}

std::optional<SocketInfo> read_socket_info(const std::string& path) {
  auto text = read_limited(path, socket_info_read_limit);
  if (!text) return std::nullopt;
  return parse_socket_info(*text);
}

std::optional<SocketInfo> read_socket_info_endpoint(const std::string& path) {
  auto text = read_limited(path, socket_info_read_limit);
  if (!text) return std::nullopt;
  return parse_members(*text, false);
}

Status write_socket_info(const std::string& path, const SocketInfo& info) {
  if (auto created = create_parent_folders(path); !created) return created;
  // Not through a temporary sibling: bridge programs may read the file at any time, and
  // it is written in place as the format has always been.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  // An older file may have been readable by others; the token must not be.
  if (::fchmod(fd.get(), 0600) != 0) return fail(errno_text(errno));
  return write_all(fd.get(), socket_info_text(info));
}

}  // namespace korvane
