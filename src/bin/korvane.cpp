// korvane: the desktop workbench's main program.

#include <cstring>

#include "platform/gtk/web_shell.hpp"
#include "setup.hpp"
#include "shell_dispatch.hpp"
#include "util/runtime.hpp"

int main(int argc, char** argv) {
  korvane::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  // The program's one async runtime; it lives until the process ends.
  static korvane::Runtime runtime;
  options.dispatcher = korvane::shell_dispatcher(runtime);
  options.setup_steps = korvane::setup_steps();
  return korvane::run(std::move(options));
}
