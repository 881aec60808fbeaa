#include "phone/mobile_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/json_reader.hpp"

namespace korvane {

namespace {

// Far above any file of ours; keeps a planted huge file or a FIFO from hurting the read.
constexpr size_t settings_read_limit = 64 * 1024;

std::optional<uint16_t> port_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->kind() != JsonValue::Kind::number) return std::nullopt;
  const JsonNumber& n = value->number();
  if (n.kind != JsonNumber::Kind::unsigned_int || n.u > 65535) return std::nullopt;
  return static_cast<uint16_t>(n.u);
}

// The settings folder must be ours and closed to others, since the file holds the token.
Status secure_settings_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder.string() + ": not a folder");
  if (st.st_uid != ::geteuid()) return fail(folder.string() + ": not owned by this user");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail(errno_text(errno));
  return {};
}

struct BindAllCell {
  std::once_flag once;
  std::atomic<int> value{-1};
};

BindAllCell& bind_all_cell() {
  static BindAllCell cell;
  return cell;
}

}  // namespace

std::filesystem::path mobile_info_path() {
  const char* env = std::getenv("KORVANE_MOBILE_INFO");
  if (env != nullptr && *env != '\0') return env;
  return config_json_path("mobile-info");
}

std::string mobile_info_text(const MobileInfo& info) {
  nlohmann::ordered_json j;
  j["port"] = info.port;
  j["http_port"] = info.http_port;
  j["token"] = info.token;
  j["pid"] = info.pid;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<MobileInfo> parse_saved_mobile_info(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || parsed->kind() != JsonValue::Kind::object) return std::nullopt;
  const JsonValue* token = parsed->find("token");
  if (token == nullptr || token->kind() != JsonValue::Kind::string || token->string().size() < 16)
    return std::nullopt;
  auto port = port_member(*parsed, "port");
  auto http_port = port_member(*parsed, "http_port");
  if (!port || !http_port) return std::nullopt;
  return MobileInfo{*port, *http_port, token->string(), 0};
}

Status write_mobile_info_file(const std::filesystem::path& path, const MobileInfo& info) {
  // A missing folder is created 0700; an existing one is checked and tightened.
  (void)create_parent_folders(path);
  auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (auto secured = secure_settings_folder(folder); !secured) return secured;
  // The replacement keeps the target's mode: make sure there is a 0600 target to keep.
  {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        (void)::fchmod(fd.get(), 0600);
    }
  }
  TempSiblingNames names{[](const std::filesystem::path& real, unsigned attempt) {
    std::string first = "." + real.filename().string() + ".korvane.tmp";
    if (attempt == 0) return std::optional(first);
    if (attempt > 1000) return std::optional<std::string>();
    return std::optional(first + "." + std::to_string(attempt));
  }};
  auto failure = replace_file(path, mobile_info_text(info), names);
  if (!failure) return {};
  if (failure->step == ReplaceStep::pick_name) return fail("could not pick a temporary file name");
  return fail(failure->text);
}

bool mobile_lan_allowed() {
  auto text = read_limited(config_json_path("mobile-lan").string(), settings_read_limit);
  if (!text) return false;
  auto parsed = parse_json(*text);
  if (!parsed || parsed->kind() != JsonValue::Kind::object) return false;
  const JsonValue* allow = parsed->find("allowLan");
  return allow != nullptr && allow->kind() == JsonValue::Kind::boolean && allow->as_bool();
}

std::string ws_bind_address() {
  if (const char* env = std::getenv("KORVANE_WS_BIND")) {
    std::string_view value(env);
    if (value == "all" || value == "0.0.0.0") return "0.0.0.0:0";
    if (value == "local" || value == "loopback" || value == "127.0.0.1") return "127.0.0.1:0";
  }
  return mobile_lan_allowed() ? "0.0.0.0:0" : "127.0.0.1:0";
}

std::optional<bool> ws_bind_all() {
  int v = bind_all_cell().value.load();
  if (v < 0) return std::nullopt;
  return v == 1;
}

void set_ws_bind_all(bool all) {
  auto& cell = bind_all_cell();
  std::call_once(cell.once, [&] { cell.value.store(all ? 1 : 0); });
}

}  // namespace korvane
