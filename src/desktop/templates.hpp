#pragma once

// The library of learned image templates: small pictures of on-screen things that a
// user or an agent has named, kept as "<name>.png" in the templates folder and listed
// in its "library.json".
//
// Every change reads the library, changes it and writes it back under one lock held by
// the whole process, and the file is replaced through a temporary sibling, so neither a
// crash nor two writers lose entries. A library.json that exists but cannot be read or
// parsed reads as empty; before a change replaces it, it is moved aside (and the log
// says where), never overwritten.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvane {

struct TemplateMeta {
  std::string name;
  std::string file;  // the PNG's full path as text
  uint32_t w = 0;
  uint32_t h = 0;
  uint32_t hits = 0;  // completed searches, wrapping after 2^32 - 1
  std::optional<std::array<int64_t, 2>> last_center;
  std::optional<double> last_score;
};

// Ordered by the names' bytes.
struct Library {
  std::map<std::string, TemplateMeta> items;
};

inline constexpr std::string_view bad_template_name_message = "名前に / や .. は使えません";

// <home>/.config/korvane/desktop-templates; creates nothing.
std::filesystem::path templates_dir();

// Whether the name stays one plain file name inside the templates folder: no "/", ":",
// "..", backslash or NUL.
bool is_plain_template_name(std::string_view name);

// library.json as written: two-space indents, members in record order, no final newline.
std::string template_library_text(const Library& library);
// Reads library.json; extra members are ignored, anything else out of shape fails.
Result<Library> parse_template_library(std::string_view text);

// Never fails: a missing, unreadable or invalid library.json gives an empty library.
Library load_template_library();
// Writes the whole library (creating the folder first). Callers that read the library
// before changing it use `change_template_library` instead, which holds the lock.
Status save_template_library(const Library& library);

// Reads the library, lets `change` edit it and writes it back when `change` answers
// true, all under the process's library lock. An unreadable file is moved aside first.
Status change_template_library(const std::function<bool(Library&)>& change);

// Cuts (x, y, w, h) out of the image file and stores it under the name.
Result<nlohmann::json> save_learned_template(const std::string& name, const std::string& image_path,
                                             uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Learns the whole image file.
Result<nlohmann::json> learn_image_file(const std::string& name, const std::string& path);
// Learns a rectangle of the screen given in logical (scaled) pixels; the screenshot is
// taken into a file of its own beside "<dir>/korvane_screen_learn.png".
Result<nlohmann::json> screen_learn(const std::string& dir, const std::string& name, int32_t x, int32_t y,
                                    int32_t w, int32_t h);

// The entries keyed by name; never fails.
nlohmann::json vision_list_learned();
Result<nlohmann::json> vision_delete_learned(const std::string& name);
Result<nlohmann::json> vision_rename_learned(const std::string& from, const std::string& to);

// The entry as its library.json object would read (members in ascending key order).
nlohmann::json template_meta_json(const TemplateMeta& meta);

// A logical screen length in screenshot pixels: scaled, rounded half away from zero and
// held to 0 .. 2^32 - 1.
uint32_t logical_to_screen_pixels(int32_t value, double scale);

// The "scale" of a screenshot's record when it is a positive number, else 1.0.
double screenshot_scale(const nlohmann::json& info);

}  // namespace korvane
