#include "app/setup.hpp"

#include <exception>
#include <filesystem>
#include <string>

#include "phone/ws_bridge.hpp"
#include "agent_records/codex_usage.hpp"
#include "agent_records/usage_poller.hpp"
#include "toolhost/mcp_host.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"
#include "canvas/canvas.hpp"
#include "window/updater.hpp"

namespace korvane {

namespace {

// A step whose work runs on a thread of its own, made by `work` from the app handle; when
// no thread can be started the step is logged as failed and start-up goes on.
template <class MakeWork>
SetupStep thread_step(std::string name, MakeWork work) {
  return {name, [name, work](const StateHandlePtr& app) {
            if (auto started = start_detached(work(app)); !started)
              log_line("[setup]", name + " failed: " + started.error());
          }};
}

}  // namespace

std::vector<SetupStep> setup_steps() {
  std::vector<SetupStep> steps;
  // Logs its own failures and never stops start-up.
  steps.push_back(
      {"write_canvas_templates", [](const StateHandlePtr&) { write_canvas_templates(canvases_dir()); }});
  // The two usage pollers run for the life of the process, each on a thread of its own:
  // their waits block, and they reach the interface only through the app's sink.
  steps.push_back(thread_step("start_usage_poller", [](const StateHandlePtr& app) {
    return [sink = app->sink] { usage_poller(sink); };
  }));
  steps.push_back(thread_step("start_codex_usage_poller", [](const StateHandlePtr& app) {
    return [sink = app->sink] { codex_usage_poller(sink); };
  }));
  // The agent tool host writes the socket-info file; whatever it meets, start-up goes on.
  // Its own thread: probing an earlier instance can take most of a second, which the
  // window's thread must not wait for.
  steps.push_back(thread_step(
      "start_mcp_host", [](const StateHandlePtr& app) { return [app] { (void)start_mcp_host(app); }; }));
  // What a download of a release killed midway left beside the programs, or in the
  // temporary folder, where it goes when theirs is not writable.
  steps.push_back(thread_step("remove_stale_update_downloads", [](const StateHandlePtr&) {
    return [] {
      std::error_code ec;
      auto temporary = std::filesystem::temp_directory_path(ec);
      size_t removed =
          remove_stale_downloads(program_folder()) + (ec ? 0 : remove_stale_downloads(temporary));
      if (removed > 0) log_line("[updater]", "removed " + std::to_string(removed) + " unfinished downloads");
    };
  }));
  // Reads the mobile-info file and spawns the bridge; the bridge logs its own failures.
  steps.push_back({"start_ws_bridge", [](const StateHandlePtr& app) { start_ws_bridge(app); }});
  return steps;
}

void setup_app(const StateHandlePtr& app, const std::vector<SetupStep>& steps) {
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
