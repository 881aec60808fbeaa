#pragma once

// The window's own small dispatcher, until the command table takes over: the shell
// commands and the session commands that open, list and mirror a terminal session.
// Calls run in call order on one strand of the runtime, never on the window's thread.

#include "command_call.hpp"
#include "util/runtime.hpp"

namespace korvane {

CommandDispatcher shell_dispatcher(Runtime& runtime);

}  // namespace korvane
