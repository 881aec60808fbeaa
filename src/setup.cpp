#include "setup.hpp"

#include <exception>

#include "util/log.hpp"

namespace korvane {

std::vector<SetupStep> setup_steps() {
  std::vector<SetupStep> steps;
  // The agent tool host's `start_mcp_host` goes here, after the canvas templates and
  // the usage pollers and before the phone bridge's `start_ws_bridge`.
  return steps;
}

void setup_app(const AppHandle& app, const std::vector<SetupStep>& steps) {
  for (const auto& step : steps) {
    try {
      step.start(app);
    } catch (const std::exception& error) {
      log_line("[setup] ", step.name + " failed: " + error.what());
    } catch (...) {
      log_line("[setup] ", step.name + " failed");
    }
  }
}

}  // namespace korvane
