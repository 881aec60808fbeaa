/*
 * Finds, reads and writes the small JSON file that leads bridge programs to the running instance.
 * Both readers go through read_checked, which opens the folder first and then reads the file by
 * name relative to that open folder, so the folder that was checked is the one read from. They
 * differ in whether the pid is required and in whether a refused folder is reported.
 */
#include "socket_info/socket_info.hpp"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

// Far larger than any socket-info file this program writes; a longer file is not ours.
constexpr size_t socket_info_read_limit = 4096;

std::optional<SocketInfo> parse_members(std::string_view text, bool pid_required) {
  auto value = parse_json(text);
  if (!value || value->kind() != JsonValue::Kind::object) return std::nullopt;
  SocketInfo info;
  auto field = [&](std::string_view name, auto& out) {
    const JsonValue* member = value->find(name);
    return member != nullptr && decode_json(JsonValue(*member), out).has_value();
  };
  // With pid_required false the test stops before the pid, so even an ill-typed pid does not spoil
  // the result.
  if (!field("port", info.port) || !field("token", info.token) || (pid_required && !field("pid", info.pid))) {
    return std::nullopt;
  }
  return info;
}

struct FolderAndName {
  std::filesystem::path folder;
  std::string name;
};

// "/a/b.json" splits into "/a" and "b.json"; a bare "b.json" has no parent, so its folder becomes
// ".".
FolderAndName split_path(const std::string& path) {
  std::filesystem::path full(path);
  std::filesystem::path folder = full.parent_path();
  return {folder.empty() ? std::filesystem::path(".") : folder, full.filename().string()};
}

// Only a folder that fails to open is an error. No folder handle, an unreadable file and text that
// does not parse all give an empty optional.
Result<std::optional<SocketInfo>> read_checked(const std::string& path, bool pid_required) {
  auto [folder, name] = split_path(path);
  auto opened = open_private_folder(folder);
  if (!opened) return fail(opened.error());
  if (!*opened) return std::optional<SocketInfo>();
  auto text = read_own_file_at((*opened)->get(), name, socket_info_read_limit);
  if (!text) return std::optional<SocketInfo>();
  return parse_members(*text, pid_required);
}

}  // namespace

std::string socket_info_path() {
  const char* explicit_path = std::getenv("KORVANE_SOCKET_INFO");
  if (explicit_path != nullptr && *explicit_path != '\0') return explicit_path;
  return config_json_path("socket-info").string();
}

EnvPairs socket_info_env() { return {{"KORVANE_SOCKET_INFO", replace_invalid_utf8(socket_info_path())}}; }

EnvPairs session_id_env(std::string_view session_id) {
  return {{"KORVANE_SESSION_ID", std::string(session_id)}};
}

std::string tmp_dir() { return temp_dir_text(); }

std::string socket_info_text(const SocketInfo& info) {
  // The token is the only text member, so it alone needs quoting and escaping.
  return "{\n  \"port\": " + std::to_string(info.port) + ",\n  \"token\": " + json_quoted(info.token) +
         ",\n  \"pid\": " + std::to_string(info.pid) + "\n}";
}

std::optional<SocketInfo> parse_socket_info(std::string_view text) { return parse_members(text, true); }

std::optional<SocketInfo> read_socket_info(const std::string& path) {
  auto read = read_checked(path, true);
  return read ? *read : std::nullopt;
}

Result<std::optional<SocketInfo>> read_socket_info_endpoint(const std::string& path) {
  return read_checked(path, false);
}

Status write_socket_info(const std::string& path, const SocketInfo& info) {
  return replace_secret_file(path, socket_info_text(info));
}

}  // namespace korvane
