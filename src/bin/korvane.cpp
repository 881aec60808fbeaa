// korvane: the desktop workbench's main program.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gtk/web_shell.hpp"
#include "app/setup.hpp"
#include "app/commands.hpp"
#include "util/runtime.hpp"

int main(int argc, char** argv) {
  korvane::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  // The program's one async runtime; it lives until the process ends.
  options.runtime = std::make_shared<korvane::Runtime>();
  options.dispatcher = korvane::command_dispatcher(
      std::make_shared<korvane::CommandDispatch>(korvane::command_table()));
  options.setup_steps = korvane::setup_steps();
  int status = korvane::run(std::move(options));
  // The process ends with its last window; sessions, forwarders and services are not
  // stopped one by one.
  std::fflush(nullptr);
  std::_Exit(status);
}
