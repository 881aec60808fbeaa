#pragma once

// The commands of the shell itself and those whose bodies stand in their glue.

#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace korvane {

void register_shell_commands(CommandTable& table);

// Whether `dri_folder` holds a render node ("renderD…") that this user can open: the
// sign that the web view's WebGL runs on a graphics processor. Without one Mesa draws
// WebGL on the processor, and the interface keeps its terminals' default renderer.
bool gpu_render_node(const std::string& dri_folder = "/dev/dri");

// True only when KORVANE_SYNC_CLAUDE_MD is exactly "1"; read at every call.
bool dev_sync_claude_md_allowed();

}  // namespace korvane
