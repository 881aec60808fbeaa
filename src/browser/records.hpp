#pragma once

// Records of the Chrome commands that the desktop's window capture answers too.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/base64.hpp"
#include "util/json_record.hpp"

namespace korvane {

// A picture of a window or a tab.
struct ImageSnapshot {
  std::string data_url;
  uint32_t width = 0;
  uint32_t height = 0;

  static constexpr std::string_view json_name = "ImageSnapshot";
  static constexpr auto json_fields() {
    return std::tuple{json_field("dataUrl", &ImageSnapshot::data_url),
                      json_field("width", &ImageSnapshot::width),
                      json_field("height", &ImageSnapshot::height)};
  }
};

// An ImageSnapshot of JPEG bytes, in its members' order, the data URL
// "data:image/jpeg;base64," and the bytes in standard base64. Written straight into
// the answer (it needs no escaping), so a large picture is encoded once and not copied.
inline RecordText<ImageSnapshot> jpeg_snapshot_json(std::string_view jpeg, uint32_t width, uint32_t height) {
  static constexpr std::string_view head = "{\"dataUrl\":\"data:image/jpeg;base64,";
  std::string tail = "\",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
  std::string text(head.size() + base64_encoded_size(jpeg.size()) + tail.size(), '\0');
  head.copy(text.data(), head.size());
  base64_encode_into(jpeg, text.data() + head.size());
  tail.copy(text.data() + head.size() + base64_encoded_size(jpeg.size()), tail.size());
  return {std::move(text)};
}

}  // namespace korvane
