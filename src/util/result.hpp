#pragma once

#include <expected>
#include <string>

namespace korvane {

// Service and platform calls answer a value or the error text that the user will see.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace korvane
