#pragma once

// What a phone needs to pair: the bridge's port and token, the addresses under which
// this machine can be reached, and whether the bridge listens beyond loopback.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

struct LanHost {
  std::string label;
  std::string addr;
  bool roams = false;

  static constexpr std::string_view json_name = "LanHost";
  static constexpr auto json_fields() {
    return std::tuple{json_field("label", &LanHost::label), json_field("addr", &LanHost::addr),
                      json_field("roams", &LanHost::roams)};
  }
};

struct MobilePairing {
  uint16_t port = 0;
  std::string token;
  std::vector<LanHost> hosts;
  bool lan_allowed = false;

  static constexpr std::string_view json_name = "MobilePairing";
  static constexpr auto json_fields() {
    return std::tuple{json_field("port", &MobilePairing::port), json_field("token", &MobilePairing::token),
                      json_field("hosts", &MobilePairing::hosts),
                      json_field("lanAllowed", &MobilePairing::lan_allowed)};
  }
};

// Where the addresses come from; tests point these at stand-ins.
struct PairingSources {
  std::string ifconfig = "/sbin/ifconfig";
  // Linux's form of the default route's interface and its address.
  std::string proc_net_route = "/proc/net/route";
  // Each program is killed when it runs longer, so a hung one cannot hold the command.
  std::chrono::milliseconds program_limit = std::chrono::seconds(3);
};

// The program's standard output, trimmed, when it ran, ended with 0 and printed
// something; standard error is dropped.
std::optional<std::string> capture_stdout(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit);

std::optional<std::string> tailnet_address(const PairingSources& sources);
// The machine's DNS name on the tailnet, as `tailscale status` gives it, without its
// final dot; and the same handed to the phone servers' host checks.
std::optional<std::string> tailnet_host_name(const PairingSources& sources);
void learn_tailnet_host_name(const PairingSources& sources);
// The IPv4 address of the interface that carries the default route.
std::optional<std::string> lan_address(const PairingSources& sources);

Result<MobilePairing> mobile_pairing(const PairingSources& sources = {});

Status set_mobile_lan_allowed(bool allowed);

}  // namespace korvane
