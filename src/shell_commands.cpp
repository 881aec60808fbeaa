/*
 * Fills the command table: each entry pairs a name with a lambda and with descriptors that follow
 * the lambda's parameters in order. The lambdas keep no state of their own; the audio ones work on
 * the shared audio state under its lock, and the watch one on the registry in the app handle.
 */
#include "shell_commands.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "audio_io.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "watch.hpp"
#include "window_commands.hpp"

namespace korvane {

// Only the exact text "1" answers true; unset, empty, "true" and "01" all answer false.
bool dev_sync_claude_md_allowed() {
  const char* value = std::getenv("KORVANE_SYNC_CLAUDE_MD");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void register_shell_commands(CommandTable& table) {
  table.add_calling("app_channel", [] { return std::string("prod"); });
  table.add_calling("debug_log", [](std::string msg) { log_line("[front]", msg); },
                    arg<std::string>("msg"));
  // Without a sink the description is dropped and the command still succeeds.
  table.add_calling(
      "devview_picked",
      [](const AppHandle& app, nlohmann::json info) {
        // The picker's description goes out as it came; a failed emit is not the
        // picker's concern.
        if (app->sink) (void)app->sink->emit("devview://picked", to_compact_text(info));
      },
      app_arg, arg<nlohmann::json>("info"));

  table.add_calling(
      "toggle_maximize_no_anim", [](WindowControl& window) { return toggle_maximize_no_anim(window); },
      window_arg);
  table.add_calling(
      "snap_window",
      [](WindowControl& window, std::string mode) { return snap_window(window, mode); },
      window_arg, arg<std::string>("mode"));

  table.add_calling("mcp_server_name", [] { return std::string("korvane"); });
  table.add_calling("dev_sync_claude_md_allowed", [] { return dev_sync_claude_md_allowed(); });
  // Both arguments are declared but ignored; the handler fails every call with the fixed refusal
  // text.
  table.add_pool(
      "read_pdf_pages", "join error: ",
      [](const std::string&, const std::optional<uint64_t>&) -> Status {
        return fail(std::string(pdf_pages_refusal));
      },
      arg<std::string>("path"), arg<std::optional<uint64_t>>("maxPages"));

  table.add_calling(
      "audio_set_gain",
      [](float gain) {
        auto& state = audio_state();
        std::lock_guard lock(state.lock);
        state.shared.gain = clamp_gain(gain);
      },
      arg<float>("gain"));
  table.add_calling("audio_level", [] {
    auto& state = audio_state();
    std::lock_guard lock(state.lock);
    // Returned by value, so the level is copied while the lock is still held.
    return state.shared.level;
  });

  // Reading the list also deletes expired entries, but unlike watch_add and watch_remove it
  // announces nothing.
  table.add_calling(
      "watch_list",
      [](const AppHandle& app) { return JsonText{watch_entries_text(watch_list(app->watch))}; },
      app_arg);
}

}  // namespace korvane
