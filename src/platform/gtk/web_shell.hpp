#pragma once

// korvane's window on GTK 3 and WebKitGTK: the main window with its menu and close
// handling, the embedded interface served under the app's own scheme, and the bridge
// that carries the page's calls to the dispatcher and events and channel bytes back.

#include <vector>

#include "app/command_call.hpp"
#include "app/setup.hpp"
#include "util/runtime.hpp"

namespace korvane {

struct ShellOptions {
  // Lets WebKitWebDriver drive the main view; only when the program is started for it.
  bool automation = false;
  // The program's one async runtime, shared through the application handle.
  std::shared_ptr<Runtime> runtime;
  CommandDispatcher dispatcher;
  std::vector<SetupStep> setup_steps;
};

// The whole start-up: managed state, menu, close handling, setup step and dispatcher,
// the context built on a thread with an 8 MiB stack, then the event loop. Answers the
// exit status once the last window is gone.
int run(ShellOptions options);

}  // namespace korvane
