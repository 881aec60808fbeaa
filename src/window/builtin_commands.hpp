#pragma once

// The window's own commands that the page calls as "plugin:<module>|<command>":
// window, events, app, clipboard, process, dialogs, updater and paths. One table maps
// each name to its handler; the page bridge checks the permission table before it looks
// a name up, so a granted name without a handler answers "not available".

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/native_window.hpp"
#include "util/command_answer.hpp"
#include "util/json_reader.hpp"
#include "util/sinks.hpp"
#include "window/app_config.hpp"

namespace korvane {

// Events the page listens to: event name to the page's handler ids.
using EventListeners = std::map<std::string, std::set<uint64_t>, std::less<>>;

// What a built-in command acts on. Handlers run on the window's own thread.
struct BuiltinScope {
  NativeWindow& window;
  const AppConfig& config;
  EventListeners& listeners;
  EventSink& sink;
};

// Answers exactly once through `respond`, at once or later (dialogs, the updater).
using BuiltinHandler =
    std::function<void(BuiltinScope& scope, const JsonValue& args, CommandResponder respond)>;
using BuiltinCommands = std::map<std::string, BuiltinHandler, std::less<>>;

const BuiltinCommands& builtin_commands();

// Runs the handler of `key`; "<key> is not available on this platform" when there is
// none.
void run_builtin_command(BuiltinScope& scope, std::string_view key, const JsonValue& args,
                         CommandResponder respond);

}  // namespace korvane
