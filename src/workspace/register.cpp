#include "workspace/register.hpp"

#include "app/commands.hpp"
#include "workspace/audio_io.hpp"
#include "workspace/git_panel.hpp"

namespace korvane {

namespace {

void register_git_commands(CommandTable& table) {
  table.add_pool(
      "git_info", internal_error_prefix,
      [](const std::string& cwd) -> std::optional<nlohmann::ordered_json> {
        auto info = git_info(cwd);
        if (!info) return std::nullopt;
        return to_json(*info);
      },
      arg<std::string>("cwd"));
  table.add_pool(
      "git_status_files", internal_error_prefix,
      [](const std::string& cwd) -> Result<nlohmann::ordered_json> {
        auto entries = git_status_files(cwd);
        if (!entries) return fail(entries.error());
        auto list = nlohmann::ordered_json::array();
        for (const auto& entry : *entries) list.push_back(to_json(entry));
        return list;
      },
      arg<std::string>("cwd"));
  table.add_pool(
      "git_add", internal_error_prefix,
      [](const std::string& cwd, const std::vector<std::string>& paths) {
        return git_add(cwd, paths);
      },
      arg<std::string>("cwd"), arg<std::vector<std::string>>("paths"));
  table.add_pool(
      "git_reset", internal_error_prefix,
      [](const std::string& cwd, const std::vector<std::string>& paths) {
        return git_reset(cwd, paths);
      },
      arg<std::string>("cwd"), arg<std::vector<std::string>>("paths"));
  table.add_pool(
      "git_commit", internal_error_prefix,
      [](const std::string& cwd, const std::string& message) { return git_commit(cwd, message); },
      arg<std::string>("cwd"), arg<std::string>("message"));
  table.add_pool(
      "git_checkout", internal_error_prefix,
      [](const std::string& cwd, const std::string& branch) { return git_checkout(cwd, branch); },
      arg<std::string>("cwd"), arg<std::string>("branch"));
}

void register_audio_commands(CommandTable& table) {
  table.add_calling("audio_input_devices", [] {
    std::vector<nlohmann::ordered_json> devices;
    for (const auto& device : audio_engine().input_devices()) devices.push_back(to_json(device));
    return devices;
  });
  table.add_calling(
      "audio_start",
      [](const std::optional<std::string>& device,
         uint32_t buffer_frames) -> Result<nlohmann::ordered_json> {
        auto info = audio_engine().start(device, buffer_frames);
        if (!info) return fail(info.error());
        return to_json(*info);
      },
      arg<std::optional<std::string>>("device"), arg<uint32_t>("bufferFrames"));
  table.add_calling("audio_stop", [] { audio_engine().stop(); });
  table.add_calling(
      "audio_set_monitor", [](bool on) { audio_engine().set_monitor(on); }, arg<bool>("on"));
  table.add_calling(
      "audio_set_gain", [](float gain) { audio_engine().set_gain(gain); }, arg<float>("gain"));
  table.add_calling("audio_level", [] { return audio_engine().level(); });
  table.add_calling("audio_rec_start", [] { audio_engine().rec_start(); });
  table.add_calling(
      "audio_rec_stop", [](const std::string& path) { return audio_engine().rec_stop(path); },
      arg<std::string>("path"));
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  register_git_commands(table);
  register_audio_commands(table);
}

}  // namespace korvane
