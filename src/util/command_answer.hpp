#pragma once

// How a call of the page is answered, whoever handles it: the dispatcher's command
// bodies, the window's own commands and the shell that carries the answer back.

#include <functional>
#include <string>

namespace korvane {

// Exactly one answer per call: the JSON text of the value, or an error text.
struct CommandAnswer {
  bool ok = true;
  std::string text;

  static CommandAnswer value(std::string json) { return {true, std::move(json)}; }
  static CommandAnswer error(std::string message) { return {false, std::move(message)}; }
};
using CommandResponder = std::move_only_function<void(CommandAnswer)>;

}  // namespace korvane
