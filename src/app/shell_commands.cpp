#include "app/shell_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/log.hpp"
#include "app/window_commands.hpp"

namespace korvane {

bool dev_sync_claude_md_allowed() {
  const char* value = std::getenv("KORVANE_SYNC_CLAUDE_MD");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool gpu_render_node(const std::string& dri_folder) {
  DIR* dir = ::opendir(dri_folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
    std::string path = dri_folder + "/" + entry->d_name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    ::close(fd);
    found = true;
  }
  ::closedir(dir);
  return found;
}

void register_shell_commands(CommandTable& table) {
  table.add_calling("app_channel", [] { return std::string("prod"); });
  table.add_calling("gpu_render_node", [] { return gpu_render_node(); });
  table.add_calling(
      "debug_log", [](std::string msg) { log_line("[front]", msg); }, arg<std::string>("msg"));
  table.add_calling(
      "toggle_maximize_no_anim", [](WindowControl& window) { return toggle_maximize_no_anim(window); },
      window_arg);
  // The page may not read the clipboard itself (the web view refuses it), so a paste
  // asks the window; on the pool, since the clipboard's owner may be slow to answer.
  // "primary" reads the primary selection, which the middle button pastes.
  table.add_pool(
      "read_clipboard_text", internal_error_prefix,
      [](WindowControl& window, std::optional<std::string> selection) -> Result<std::optional<std::string>> {
        auto which = text_selection_named(selection.value_or("clipboard"));
        if (!which) return fail(which.error());
        return window.read_clipboard_text(*which);
      },
      window_arg, arg<std::optional<std::string>>("selection"));
  table.add_calling(
      "snap_window", [](WindowControl& window, std::string mode) { return snap_window(window, mode); },
      window_arg, arg<std::string>("mode"));

  table.add_calling("dev_sync_claude_md_allowed", [] { return dev_sync_claude_md_allowed(); });
}

}  // namespace korvane
