#pragma once

// Reads an agent's state from its terminal screen: approval menus, the busy line,
// recent input and output, Claude-in-Chrome tool use, the token counter and the
// context percentage.

#include <optional>
#include <string_view>

#include "session/detector_state.hpp"

namespace korvane {

class TerminalScreen;

// Decides the agent's state from the screen. Answers a verdict when anything differs
// from the previous verdict of the same screen, and nothing otherwise.
std::optional<DetectorVerdict> detect_session_state(TerminalScreen& screen);

// Feeds terminal output into the screen, then runs the detector and answers its
// verdict. Empty data changes nothing and answers none.
std::optional<DetectorVerdict> terminal_feed(TerminalScreen& screen, std::string_view data);

}  // namespace korvane
