/*
 * Turns the bridge's ports and token into JSON text and back, and settles which host the bridge
 * binds. Saved text yields a whole record or nothing, never a half-filled one. The bind choice
 * looks at the environment first and then at the LAN setting file, afresh on each call. Whether
 * the bridge listens on all interfaces is a separate process-wide value, written once.
 */
#include "phone/mobile_info.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/json_reader.hpp"

namespace korvane {

namespace {

// Far above any file of ours; keeps a planted huge file or a FIFO from hurting the read.
constexpr size_t settings_read_limit = 64 * 1024;

// The range test comes before the cast, which would otherwise wrap 65536 to 0.
std::optional<uint16_t> port_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->kind() != JsonValue::Kind::number) return std::nullopt;
  const JsonNumber& n = value->number();
  if (n.kind != JsonNumber::Kind::unsigned_int || n.u > 65535) return std::nullopt;
  return static_cast<uint16_t>(n.u);
}

// -1 means not settled yet, 0 not on all interfaces, 1 on all of them. The flag lets the first
// writer win; the atomic lets readers look without passing through the flag.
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
  // With `replace`, token bytes that are not valid UTF-8 become U+FFFD instead of making dump
  // throw.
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
  // The saved pid is not read: a record written back unchanged would say pid 0.
  return MobileInfo{*port, *http_port, token->string(), 0};
}

Status write_mobile_info_file(const std::filesystem::path& path, const MobileInfo& info) {
  // The file holds the token: 0600 in a folder of this user closed to others. Only our
  // own settings folder is made so; a folder that KORVANE_MOBILE_INFO names is the
  // user's, and when others may enter it the file is not written there.
  auto own = config_json_path("mobile-info").parent_path().lexically_normal();
  // Both sides are normalised as text only, so links are not followed: our folder reached under
  // another name counts as foreign and gets `refuse`.
  auto folder = path.parent_path().lexically_normal();
  return replace_secret_file(path, mobile_info_text(info),
                             folder == own ? OpenFolder::tighten : OpenFolder::refuse);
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
    // Port 0 lets the system pick a free port. Any other word, or an empty value, falls through to
    // the setting file instead of failing.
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
  // Later calls change nothing: after `true`, a call with `false` still leaves 1.
  std::call_once(cell.once, [&] { cell.value.store(all ? 1 : 0); });
}

}  // namespace korvane
