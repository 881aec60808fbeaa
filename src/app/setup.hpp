#pragma once

// The setup step: runs once, after the main window exists, and starts the background
// services in order. Each module that has a service adds its start to `setup_steps`.

#include <functional>
#include <string>
#include <vector>

#include "session/state_handle.hpp"

namespace korvane {

struct SetupStep {
  std::string name;
  // Handles and logs its own failures; start-up goes on whatever it does.
  std::function<void(const StateHandlePtr&)> start;
};

// The services in their start order: canvas templates, the two usage pollers, the
// agent tool host (`start_mcp_host`), the removal of unfinished update downloads, the
// phone bridge. Only those built so far are listed.
std::vector<SetupStep> setup_steps();

// Runs every step in order; an exception from one is logged and the next still runs.
void setup_app(const StateHandlePtr& app, const std::vector<SetupStep>& steps);

}  // namespace korvane
