#include "app/setup.hpp"

#include <exception>
#include <thread>

#include "records/codex_usage.hpp"
#include "records/usage_poller.hpp"
#include "toolhost/mcp_host.hpp"
#include "util/log.hpp"
#include "workspace/canvas.hpp"

namespace korvane {

std::vector<SetupStep> setup_steps() {
  std::vector<SetupStep> steps;
  // Logs its own failures and never stops start-up.
  steps.push_back({"write_canvas_templates",
                   [](const AppHandle&) { write_canvas_templates(canvases_dir()); }});
  // The two usage pollers run for the life of the process, each on a thread of its own:
  // their waits block, and they reach the interface only through the app's sink.
  steps.push_back({"start_usage_poller", [](const AppHandle& app) {
                     std::thread([sink = app->sink] { usage_poller(sink); }).detach();
                   }});
  steps.push_back({"start_codex_usage_poller", [](const AppHandle& app) {
                     std::thread([sink = app->sink] { codex_usage_poller(sink); }).detach();
                   }});
  // The agent tool host writes the socket-info file; whatever it meets, start-up goes on.
  // Its own thread: probing an earlier instance can take most of a second, which the
  // window's thread must not wait for.
  steps.push_back({"start_mcp_host", [](const AppHandle& app) {
                     std::thread([app] { (void)start_mcp_host(app); }).detach();
                   }});
  return steps;
}

void setup_app(const AppHandle& app, const std::vector<SetupStep>& steps) {
  for (const auto& step : steps) {
    try {
      step.start(app);
    } catch (const std::exception& error) {
      log_line("[setup]", step.name + " failed: " + error.what());
    } catch (...) {
      log_line("[setup]", step.name + " failed");
    }
  }
}

}  // namespace korvane
