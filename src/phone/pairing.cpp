/*
 * Finds the addresses at which this machine can be reached, by running the Tailscale programs and
 * ifconfig and by reading the route table, then joins them with the saved port and token. A lookup
 * that finds nothing gives an empty result, so only an unusable mobile-info file makes the pairing
 * fail. The tailnet lookups share one program list, and the time limit holds for each program, so
 * their waits add up.
 */
#include "phone/pairing.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "phone/http_server.hpp"
#include "phone/mobile_info.hpp"
#include "platform/atomic_file.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "files/file_access.hpp"

namespace korvane {

namespace {

// Without a line feed, find gives npos and substr keeps the whole text.
std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return trim(line);
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// The second dot-separated part of a word that starts "100." is a decimal from 64 to
// 127: the carrier-grade NAT range that tailnets use.
bool tailnet_word(const std::string& word) {
  if (!word.starts_with("100.")) return false;
  std::string_view rest = std::string_view(word).substr(4);
  std::string_view part = rest.substr(0, rest.find('.'));
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  int value = std::stoi(std::string(part));
  return value >= 64 && value <= 127;
}

// Picks the interface of the default route with the lowest metric. Columns used: 0 interface, 1
// destination, 3 flags in hex, 6 metric, 7 mask.
std::optional<std::string> default_route_interface(const std::string& route_file) {
  auto text = read_limited(route_file, 1024 * 1024);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  std::getline(in, line);  // the column names
  std::optional<std::string> best;
  unsigned long best_metric = 0;
  while (std::getline(in, line)) {
    auto cols = words_of(line);
    if (cols.size() < 8) continue;
    unsigned long flags = std::strtoul(cols[3].c_str(), nullptr, 16);
    unsigned long metric = std::strtoul(cols[6].c_str(), nullptr, 10);
    bool up = (flags & 0x1) != 0;
    // A default route has both destination and mask zero. Flags 0003 have the lowest bit set, so
    // that route is up.
    if (!up || cols[1] != "00000000" || cols[7] != "00000000") continue;
    // With eth0 at metric 100 and wlan0 at 600, eth0 is kept; on equal metrics the earlier row
    // stays.
    if (!best || metric < best_metric) {
      best = cols[0];
      best_metric = metric;
    }
  }
  return best;
}

std::optional<std::string> interface_ipv4(const std::string& name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    // The list can hold several entries for one interface, one per address, and ifa_addr may be
    // null. The loop ends by its condition, not by a return, so the list is still freed below.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || name != it->ifa_name) continue;
    char text[INET_ADDRSTRLEN];
    auto* addr = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

std::optional<std::string> capture_stdout(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit) {
  std::string path = program;
  // A bare name is looked up on PATH; anything with a slash is used as given.
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return std::nullopt;
    path = *found;
  }
  ChildLaunch launch;
  launch.program = path;
  launch.args = args;
  launch.env = Environment::current();
  auto run = run_child(std::move(launch), limit);
  // Failure to start, a timeout and a non-zero exit all look the same to the caller, which then
  // simply tries its next source.
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  std::string out = trim(replace_invalid_utf8(run->out));
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// The Tailscale programs to try, in order, each with the arguments before its command.
std::vector<std::pair<std::string, std::vector<std::string>>> tailscale_programs() {
  // The same program is listed with this socket and without it, so a daemon listening at either
  // place can be found.
  std::string sock = (home_dir() / ".config/tailscale/tailscaled.sock").string();
  return {
      {"tailscale", {}},
      {"/usr/local/bin/tailscale", {"--socket=" + sock}},
      {"/usr/local/bin/tailscale", {}},
      {"/opt/homebrew/bin/tailscale", {}},
      {"/Applications/Tailscale.app/Contents/MacOS/Tailscale", {}},
  };
}

}  // namespace

std::optional<std::string> tailnet_address(const PairingSources& sources) {
  // The pair is a copy, so the command words can be appended after the program's own options:
  // `--socket=... ip -4`.
  for (auto [program, args] : tailscale_programs()) {
    args.insert(args.end(), {"ip", "-4"});
    auto out = capture_stdout(program, args, sources.program_limit);
    if (!out) continue;
    std::string line = first_line(*out);
    if (line.starts_with("100.")) return line;
  }
  auto out = capture_stdout(sources.ifconfig, {}, sources.program_limit);
  if (!out) return std::nullopt;
  for (const auto& word : words_of(*out))
    if (tailnet_word(word)) return word;
  return std::nullopt;
}

std::optional<std::string> tailnet_host_name(const PairingSources& sources) {
  for (auto [program, args] : tailscale_programs()) {
    args.insert(args.end(), {"status", "--json"});
    auto out = capture_stdout(program, args, sources.program_limit);
    if (!out) continue;
    auto status = parse_json(*out);
    if (!status || status->kind() != JsonValue::Kind::object) continue;
    const JsonValue* self = status->find("Self");
    const JsonValue* name =
        self != nullptr && self->kind() == JsonValue::Kind::object ? self->find("DNSName") : nullptr;
    if (name == nullptr || name->kind() != JsonValue::Kind::string) continue;
    std::string text = name->string();
    // A name of just "." becomes empty here, and the next program is tried.
    if (text.ends_with('.')) text.pop_back();
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

void learn_tailnet_host_name(const PairingSources& sources) {
  // When no name is found the setter is not called, so a name learned earlier stays in force.
  if (auto name = tailnet_host_name(sources)) set_tailnet_host_name(*name);
}

std::optional<std::string> lan_address(const PairingSources& sources) {
  // Where the route file cannot be read, as on a system without /proc, there is no LAN address.
  auto name = default_route_interface(sources.proc_net_route);
  if (!name) return std::nullopt;
  return interface_ipv4(*name);
}

Result<MobilePairing> mobile_pairing(const PairingSources& sources) {
  auto text = read_file_if_exists(mobile_info_path());
  // Two levels: an error means the read failed, while success with an empty optional means there
  // is no file, which is reported with the ENOENT text.
  if (!text) return fail("mobile-info: " + text.error());
  if (!*text) return fail("mobile-info: " + errno_text(ENOENT));
  auto parsed = parse_json(**text);
  if (!parsed) return fail("mobile-info: " + parsed.error());
  MobilePairing pairing;
  // A document that is not an object is reported as lacking the port. Past this check it is known
  // to be an object, so the token lookup needs no such test.
  const JsonValue* port = parsed->kind() == JsonValue::Kind::object ? parsed->find("port") : nullptr;
  if (port == nullptr || port->kind() != JsonValue::Kind::number ||
      port->number().kind != JsonNumber::Kind::unsigned_int || port->number().u > 65535)
    return fail("mobile-info に port が無い");
  pairing.port = static_cast<uint16_t>(port->number().u);
  const JsonValue* token = parsed->find("token");
  if (token == nullptr || token->kind() != JsonValue::Kind::string)
    return fail("mobile-info に token が無い");
  pairing.token = token->string();
  // Hosts are added in the order tailnet, LAN, loopback, and only the tailnet one is marked as
  // roaming. The host name is looked up only once an address was found, which spares a machine
  // without a tailnet a second round of programs.
  if (auto tailnet = tailnet_address(sources)) {
    pairing.hosts.push_back({"出先でも (Tailscale)", *tailnet, true});
    // A phone on the tailnet may come by the machine's tailnet name too.
    learn_tailnet_host_name(sources);
  }
  if (auto lan = lan_address(sources)) pairing.hosts.push_back({"同じ Wi-Fi", *lan, false});
  pairing.hosts.push_back({"シミュレータ", "127.0.0.1", false});
  // What the bridge really listens on wins over the setting: after the setting is switched on, a
  // bridge bound to loopback still reports false until it is restarted. The file counts only
  // before the listeners are settled.
  pairing.lan_allowed = ws_bind_all().value_or(mobile_lan_allowed());
  return pairing;
}

// Changes only the file. The running bridge keeps its listeners, and ws_bind_address reads the
// setting only when KORVANE_WS_BIND holds no known word.
Status set_mobile_lan_allowed(bool allowed) {
  auto path = config_json_path("mobile-lan");
  if (auto created = create_parent_folders(path); !created) return fail("mkdir: " + created.error());
  nlohmann::ordered_json setting;
  setting["allowLan"] = allowed;
  return write_file_atomically(path.string(),
                               setting.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace korvane
