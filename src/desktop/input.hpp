#pragma once

// Mouse and keyboard input for the agents: each operation opens its own input
// connection, sends its events, closes the connection (which lets go of anything it
// still holds) and answers a small JSON object or an error text.
//
// Positions are logical screen coordinates, the space in which on-screen search
// reports click positions: screenshot pixels of the primary monitor divided by its
// scale factor, with (0, 0) at that monitor's top-left corner. The X server takes
// physical root-window pixels, so each position becomes
// monitor origin + round(position x scale).
//
// Keys are sent by keysym, so a combination names the character the current keyboard
// layout produces, not a key position.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x11/input.hpp"
#include "util/result.hpp"

namespace korvane {

struct InputSettings {
  InputOptions x11;
  std::chrono::milliseconds drag_pause{8};
  // X has no wheel delta: each notch is a button click, so a huge amount is capped
  // rather than taking minutes of events.
  int32_t max_wheel_notches = 1000;
};

Result<nlohmann::json> move_mouse(int32_t x, int32_t y, const InputSettings& settings = {});
Result<nlohmann::json> click(int32_t x, int32_t y, const std::string& button,
                             const InputSettings& settings = {});
Result<nlohmann::json> double_click(int32_t x, int32_t y, const InputSettings& settings = {});
Result<nlohmann::json> drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button,
                            const InputSettings& settings = {});
Result<nlohmann::json> scroll(int32_t x, int32_t y, int32_t dx, int32_t dy,
                              const InputSettings& settings = {});
Result<nlohmann::json> type_text(const std::string& text, const InputSettings& settings = {});
Result<nlohmann::json> key_combo(const std::string& combo, const InputSettings& settings = {});
// The pointer's logical position {"x", "y"}; only the desktop check program asks.
Result<nlohmann::json> cursor_location(const InputSettings& settings = {});

// The parts of a combination: split at "+", each trimmed of Unicode white space and
// lower-cased; empty parts stay.
std::vector<std::string> combo_parts(std::string_view combo);
// The intermediate points of a drag, the last one the end point.
std::vector<std::pair<int32_t, int32_t>> drag_points(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

}  // namespace korvane
