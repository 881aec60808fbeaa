/*
 * Collects the embedded PNG data for each requested name, in the order asked; unmatched names add
 * nothing.
 */
#include "window/window_icons.hpp"

namespace korvane {

std::vector<std::string_view> window_icon_images(std::span<const std::string> icons) {
  std::vector<std::string_view> images;
  for (const auto& name : icons) {
    for (const auto& icon : embedded_icons()) {
      if (icon.path == name) images.push_back(icon.png);
    }
  }
  return images;
}

}  // namespace korvane
