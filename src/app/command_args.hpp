#pragma once

// The argument forms of the interface's commands that no feature module owns: the
// rectangle of an embedded web view and maps of text to text. Each reads a value of the strict JSON reader's tree and fails with the reader's
// wording, which the dispatcher wraps with the key and the command.

#include <map>
#include <string>
#include <tuple>

#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// A web view's rectangle in the interface's logical pixels. Read from an object with
// exactly the one-letter members x, y, w, h (others skipped) or from an array of the
// four numbers; no range check here, the views apply their own limits.
struct Bounds {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  static constexpr std::string_view json_name = "Bounds";
  static constexpr auto json_fields() {
    return std::tuple{json_field("x", &Bounds::x), json_field("y", &Bounds::y), json_field("w", &Bounds::w),
                      json_field("h", &Bounds::h)};
  }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Member name to text; member order is not kept.
using StringMap = std::map<std::string, std::string>;
Status decode_json(JsonValue&& value, StringMap& out);

}  // namespace korvane
