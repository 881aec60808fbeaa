#pragma once

// Carries out one decoded tool-host request: session methods go to the orchestration
// operations, the approval method to the user, pane, notification, spawn and kill
// requests become events to the interface, and desktop methods go to the desktop
// automation. A plain function of the request and the app handle: no sockets here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/desktop_automation.hpp"
#include "session/orchestrate.hpp"
#include "toolhost/rpc_request.hpp"

namespace korvane {

struct StateHandle;
using StateHandlePtr = std::shared_ptr<StateHandle>;

// The body of every tool-host reply.
struct RpcResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<nlohmann::json> data;

  static RpcResponse success() { return {true, std::nullopt, std::nullopt}; }
  static RpcResponse success(nlohmann::json data) { return {true, std::nullopt, std::move(data)}; }
  static RpcResponse failure(std::string error) { return {false, std::move(error), std::nullopt}; }
};

// Compact text, members "ok", "error", "data" in that order, absent ones left out;
// "{}" should the encoding fail.
std::string rpc_response_text(const RpcResponse& response);

struct DispatchSettings {
  OrchestrateTimings orchestrate;
  uint64_t approval_timeout_secs = 300;
  std::shared_ptr<DesktopOps> desktop = desktop_automation();
};

RpcResponse dispatch_rpc(const RpcRequest& request, const StateHandlePtr& app,
                         const DispatchSettings& settings);

}  // namespace korvane
