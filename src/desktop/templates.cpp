/*
 * Keeps named pictures and a JSON index of them in one folder under the home directory. Learning,
 * deleting and renaming go through `change_with_answer`, which runs an edit on a freshly read
 * library under the process lock and saves only if the edit succeeds. The edit does its picture
 * work itself, so that work happens before the index is written. Reading is strict: one bad entry
 * rejects the whole index, and the loader then hands out an empty library with a flag. The screen
 * path takes a screenshot, converts logical lengths to pixels and ends in the same save as the
 * file path.
 */
#include "desktop/templates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "desktop/capture.hpp"
#include "image/image.hpp"
#include "platform/atomic_file.hpp"
#include "platform/confined.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/ids.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view library_file_name = "library.json";

// Held over every read-change-write of library.json, so that two changes at once (an
// interface command and an agent's request) never drop each other's entry.
std::mutex& library_lock() {
  // Created on first use, which C++ makes thread-safe. The mutex is not recursive, so code already
  // holding it must not ask for it again.
  static std::mutex lock;
  return lock;
}

Failure not_learned(std::string_view name) { return fail("未学習: " + std::string(name)); }

std::string path_text(const fs::path& path) { return path.string(); }

// ---- reading --------------------------------------------------------------------------

Status refuse_repeated_members(const JsonObject& object) {
  // The views point into the object's own keys, so the set must not outlive `object` and the keys
  // must not change while it is in use.
  std::set<std::string_view> seen;
  for (const auto& member : object)
    if (!seen.insert(member.key).second) return json_duplicate_field(member.key);
  return {};
}

// Fills `meta` member by member and stops at the first error, so after a failure `meta` may be
// half filled and must be dropped. Unknown keys are passed over, but a repeated key fails even
// when it is unknown, because repeats are checked first.
Status decode_template(JsonValue&& value, TemplateMeta& meta) {
  if (value.kind() != JsonValue::Kind::object) return json_invalid_type(value, "struct TemplateMeta");
  auto& object = value.object();
  if (auto repeated = refuse_repeated_members(object); !repeated) return repeated;
  bool has_name = false, has_file = false, has_w = false, has_h = false, has_hits = false;
  for (auto& member : object) {
    Status status;
    if (member.key == "name") {
      status = decode_json(std::move(member.value), meta.name), has_name = true;
    } else if (member.key == "file") {
      status = decode_json(std::move(member.value), meta.file), has_file = true;
    } else if (member.key == "w") {
      status = decode_json(std::move(member.value), meta.w), has_w = true;
    } else if (member.key == "h") {
      status = decode_json(std::move(member.value), meta.h), has_h = true;
    } else if (member.key == "hits") {
      status = decode_json(std::move(member.value), meta.hits), has_hits = true;
    } else if (member.key == "last_center") {
      // Decoded as a list of free length first, so that an array of one or three numbers gets a
      // length error before `[1]` is read. An absent value leaves `last_center` unset.
      std::optional<std::vector<int64_t>> pair;
      status = decode_json(std::move(member.value), pair);
      if (status && pair && pair->size() != 2)
        status = json_invalid_length(pair->size(), "an array of 2 integers");
      if (status && pair) meta.last_center = std::array<int64_t, 2>{(*pair)[0], (*pair)[1]};
    } else if (member.key == "last_score") {
      status = decode_json(std::move(member.value), meta.last_score);
    }
    if (!status) return status;
  }
  // The report follows this fixed order and not the file's: an entry lacking both "hits" and "w"
  // is reported as missing "w". `last_center` and `last_score` may be absent.
  for (auto [present, key] :
       {std::pair{has_name, "name"}, {has_file, "file"}, {has_w, "w"}, {has_h, "h"}, {has_hits, "hits"}})
    if (!present) return json_missing_field(key);
  return {};
}

// Tells an absent file from a broken one. Both give an empty library, but only the broken one sets
// the flag that makes `change_library_locked` move the file away before writing.
struct LoadedLibrary {
  Library library;
  bool unreadable = false;  // the file exists but could not be read or parsed
};

LoadedLibrary load_library_from(const fs::path& folder) {
  LoadedLibrary loaded;
  // Our own file: a link or a FIFO in its place is unreadable, never followed or waited on.
  auto read = read_regular_file(folder / library_file_name, settings_file_limit);
  // Must come before the general failure case: a first run has no file yet, and that is not an
  // unreadable one.
  if (read.error == ENOENT) return loaded;
  auto library = read ? parse_template_library(read.bytes) : Result<Library>(fail(read.text));
  if (library) {
    loaded.library = std::move(*library);
  } else {
    loaded.unreadable = true;
  }
  return loaded;
}

// ---- writing --------------------------------------------------------------------------

void append_indent(std::string& out, int level) { out.append(size_t(level) * 2, ' '); }

// Writes the seven members at indent level 3, six spaces. `last_score` has to stay the final call,
// since it alone passes `last` and so gets no trailing comma.
void append_template(std::string& out, const TemplateMeta& meta) {
  auto member = [&](std::string_view key, const std::string& value, bool last = false) {
    append_indent(out, 3);
    out.append("\"").append(key).append("\": ").append(value).append(last ? "\n" : ",\n");
  };
  member("name", json_quoted(meta.name));
  member("file", json_quoted(meta.file));
  member("w", std::to_string(meta.w));
  member("h", std::to_string(meta.h));
  member("hits", std::to_string(meta.hits));
  if (meta.last_center) {
    // The pair is laid out one number per line: 10 and 20 become "[", then 10 and 20 at eight
    // spaces each, then "]" at six.
    std::string pair = "[\n";
    append_indent(pair, 4);
    pair.append(std::to_string((*meta.last_center)[0])).append(",\n");
    append_indent(pair, 4);
    pair.append(std::to_string((*meta.last_center)[1])).append("\n");
    append_indent(pair, 3);
    member("last_center", pair + "]");
  } else {
    member("last_center", "null");
  }
  // JSON has no NaN or infinity, so such a score is written as null and the file stays parseable.
  bool finite = meta.last_score && std::isfinite(*meta.last_score);
  member("last_score", finite ? json_float_text(*meta.last_score) : "null", true);
}

// Moves an unreadable library.json out of the way of the next write, to the first free
// name "library.json.unreadable", "library.json.unreadable.1", ...
Result<fs::path> keep_unreadable_aside(const fs::path& folder) {
  fs::path file = folder / library_file_name;
  // Tries 1001 names at most: the bare ".unreadable" for 0, then ".unreadable.1" up to
  // ".unreadable.1000".
  for (unsigned n = 0; n <= 1000; ++n) {
    fs::path aside =
        folder / (std::string(library_file_name) + ".unreadable" + (n == 0 ? "" : "." + std::to_string(n)));
    // RENAME_NOREPLACE makes the test for a free name and the move one step, so an earlier kept
    // copy cannot be replaced. EEXIST moves on to the next number.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    // The library file itself is gone, so there is nothing to keep. The empty path tells the
    // caller to write on without logging a move.
    if (errno == ENOENT) return fs::path();
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail("no free name to keep the unreadable library aside");
}

Status create_templates_dir(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("mkdir: " + ec.message());
  return {};
}

// Takes no lock itself; both callers hold `library_lock` around it.
Status write_library(const fs::path& folder, const Library& library) {
  if (auto made = create_templates_dir(folder); !made) return made;
  std::string text = template_library_text(library);
  // Replaced inside the folder: a link at its name is replaced, never written through.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail("write: " + errno_text(errno));
  if (auto failure = replace_file_at(
          dir.get(), std::string(library_file_name), [&](int fd) { return write_all(fd, text); },
          TempSiblingNames::unguessable(".korvane.tmp")))
    return fail("write: " + (failure->text.empty() ? std::string("no free temporary name") : failure->text));
  return {};
}

Status change_library_locked(const fs::path& folder, const std::function<bool(Library&)>& change) {
  LoadedLibrary loaded = load_library_from(folder);
  // A declined change ends here, before anything on disk is touched, so an unreadable file also
  // stays where it is.
  if (!change(loaded.library)) return {};
  if (loaded.unreadable) {
    // Has to succeed before the write below. If the move fails, the change is given up and the
    // unreadable file remains in place.
    auto aside = keep_unreadable_aside(folder);
    if (!aside) return fail("write: " + aside.error());
    if (!aside->empty())
      log_line("[korvane]", "library.json could not be read; kept aside as " + aside->string());
  }
  return write_library(folder, loaded.library);
}

// The answer of a library change that also reports its own refusal.
template <class Body>
Result<nlohmann::json> change_with_answer(Body body) {
  // A refusal makes the callback return false, which `change_template_library` treats as success
  // without a write. The reason is therefore carried out here and checked before `saved`.
  std::optional<Failure> refused;
  nlohmann::json answer;
  auto saved = change_template_library([&](Library& library) {
    auto outcome = body(library);
    if (!outcome) {
      refused = fail(outcome.error());
      return false;
    }
    answer = std::move(*outcome);
    return true;
  });
  if (refused) return *refused;
  if (!saved) return fail(saved.error());
  return answer;
}

}  // namespace

fs::path templates_dir() { return home_dir() / ".config" / "korvane" / "desktop-templates"; }

bool is_plain_template_name(std::string_view name) {
  // The length 4 is given explicitly because the set ends in a NUL; built from the bare literal,
  // the view would stop there and hold three characters. "a.b" passes, "a..b" does not.
  return name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::string template_library_text(const Library& library) {
  if (library.items.empty()) return "{\n  \"items\": {}\n}";
  std::string out = "{\n  \"items\": {\n";
  // Counts down to find the last entry, which takes no comma: with two entries it drops to 1 and
  // writes "},", then to 0 and writes "}".
  size_t left = library.items.size();
  for (const auto& [name, meta] : library.items) {
    append_indent(out, 2);
    out.append(json_quoted(name)).append(": {\n");
    append_template(out, meta);
    append_indent(out, 2);
    out.append(--left == 0 ? "}\n" : "},\n");
  }
  out.append("  }\n}");
  return out;
}

// All or nothing: any entry that fails to decode fails the whole text. An object without "items"
// is valid and gives an empty library.
Result<Library> parse_template_library(std::string_view text) {
  auto tree = parse_json(text);
  if (!tree) return fail(tree.error());
  if (tree->kind() != JsonValue::Kind::object) return json_invalid_type(*tree, "struct Library");
  auto& top = tree->object();
  if (auto repeated = refuse_repeated_members(top); !repeated) return fail(repeated.error());
  Library library;
  for (auto& member : top) {
    if (member.key != "items") continue;
    if (member.value.kind() != JsonValue::Kind::object) return json_invalid_type(member.value, "a map");
    auto& items = member.value.object();
    if (auto repeated = refuse_repeated_members(items); !repeated) return fail(repeated.error());
    for (auto& item : items) {
      TemplateMeta meta;
      if (auto decoded = decode_template(std::move(item.value), meta); !decoded) return fail(decoded.error());
      library.items.emplace(item.key, std::move(meta));
    }
  }
  return library;
}

Library load_template_library() { return load_library_from(templates_dir()).library; }

Status save_template_library(const Library& library) {
  std::lock_guard hold(library_lock());
  return write_library(templates_dir(), library);
}

Status change_template_library(const std::function<bool(Library&)>& change) {
  // Held while `change` runs, so the callback must not call this function or
  // `save_template_library`; either would wait on its own thread.
  std::lock_guard hold(library_lock());
  return change_library_locked(templates_dir(), change);
}

nlohmann::json template_meta_json(const TemplateMeta& meta) {
  nlohmann::json out;
  out["name"] = meta.name;
  out["file"] = meta.file;
  out["w"] = meta.w;
  out["h"] = meta.h;
  out["hits"] = meta.hits;
  out["last_center"] = meta.last_center ? nlohmann::json(*meta.last_center) : nlohmann::json(nullptr);
  bool finite = meta.last_score && std::isfinite(*meta.last_score);
  out["last_score"] = finite ? nlohmann::json(*meta.last_score) : nlohmann::json(nullptr);
  return out;
}

Result<nlohmann::json> save_learned_template(const std::string& name, const std::string& image_path,
                                             uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!is_plain_template_name(name)) return fail(std::string(bad_template_name_message));
  auto image = read_image_file(image_path);
  if (!image) return fail("画像読込: " + image.error());
  // Added in 64 bits because a 32-bit sum could wrap: x = 4294967295 with w = 2 would come out as
  // 1 and pass. A cut ending exactly at the edge is allowed, such as x = 90, w = 10 in a width of
  // 100.
  if (uint64_t(x) + w > image->width || uint64_t(y) + h > image->height) return fail("切り出し範囲が画像外");
  RgbaImage cut = crop_image(*image, x, y, w, h);
  fs::path folder = templates_dir();
  // The picture is written before `write_library` would create the folder, so it has to exist by
  // now.
  if (auto made = create_templates_dir(folder); !made) return fail(made.error());
  std::string file = path_text(folder / (name + ".png"));
  // The picture is written under the library's lock too, so that two learns of one name
  // at once leave the picture and the entry of the same one.
  return change_with_answer([&](Library& library) -> Result<nlohmann::json> {
    // Picture first, entry second: if the picture cannot be written, the refusal leaves the index
    // as it was.
    if (auto written = write_image_file(file, cut); !written) return fail("保存: " + written.error());
    // Learning a name again replaces its entry, so the hit count returns to 0 and the last match
    // is forgotten.
    library.items[name] = TemplateMeta{name, file, w, h, 0, std::nullopt, std::nullopt};
    return nlohmann::json{{"file", file}, {"h", h}, {"learned", name}, {"w", w}};
  });
}

Result<nlohmann::json> learn_image_file(const std::string& name, const std::string& path) {
  // Decoded here only for its size; `save_learned_template` reads the file again and checks the
  // range against that second reading.
  auto image = read_image_file(path);
  if (!image) return fail("読込: " + image.error());
  return save_learned_template(name, path, 0, 0, image->width, image->height);
}

uint32_t logical_to_screen_pixels(int32_t value, double scale) {
  double scaled = std::round(double(value) * scale);  // halves away from zero
  // Written as a negated test so that NaN, which fails every comparison, ends up as 0 along with
  // negative lengths.
  if (!(scaled > 0)) return 0;
  // Converting a double beyond the target's range is undefined, so it is capped first: 2147483647
  // at scale 3 is 6442450941 and becomes 4294967295.
  return static_cast<uint32_t>(std::min(scaled, double(std::numeric_limits<uint32_t>::max())));
}

Result<nlohmann::json> screen_learn(const std::string& dir, const std::string& name, int32_t x, int32_t y,
                                    int32_t w, int32_t h) {
  WorkingScreenshot shot(dir, "korvane_screen_learn");
  auto info = shot.take();
  if (!info) return fail(info.error());
  double scale = screenshot_scale(*info);
  // Position and size are rounded separately: at scale 1.5, x = 3 gives 4.5 and so 5, and w = 5
  // gives 7.5 and so 8.
  return save_learned_template(name, shot.own_path(), logical_to_screen_pixels(x, scale),
                               logical_to_screen_pixels(y, scale), logical_to_screen_pixels(w, scale),
                               logical_to_screen_pixels(h, scale));
}

double screenshot_scale(const nlohmann::json& info) {
  auto scale = info.find("scale");
  // `find` on JSON that is not an object returns `end()`, so a record of another shape also gives
  // 1.0. The number check keeps `get<double>` from throwing.
  if (scale == info.end() || !scale->is_number()) return 1.0;
  double value = scale->get<double>();
  return std::isfinite(value) && value > 0 ? value : 1.0;
}

nlohmann::json vision_list_learned() {
  // Set to an object explicitly, since a default-made value would be null when nothing has been
  // learned.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, meta] : load_template_library().items) out[name] = template_meta_json(meta);
  return out;
}

Result<nlohmann::json> vision_delete_learned(const std::string& name) {
  fs::path folder = templates_dir();
  return change_with_answer([&](Library& library) -> Result<nlohmann::json> {
    if (library.items.erase(name) == 0) return not_learned(name);
    // Only the template's own file in the folder, whatever path the entry names: the
    // library file is outside input, and a path in it must not choose what gets deleted.
    if (is_plain_template_name(name)) {
      Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // The result is ignored, so an entry whose picture is already gone can still be deleted.
      if (dir) ::unlinkat(dir.get(), (name + ".png").c_str(), 0);
    }
    return nlohmann::json{{"deleted", name}};
  });
}

Result<nlohmann::json> vision_rename_learned(const std::string& from, const std::string& to) {
  // Only the new name is trimmed; `from` must match its entry exactly.
  std::string new_name(trim_white_space(to));
  if (new_name.empty()) return fail("新しい名前が空です");
  if (!is_plain_template_name(new_name)) return fail(std::string(bad_template_name_message));
  fs::path folder = templates_dir();
  return change_with_answer([&](Library& library) -> Result<nlohmann::json> {
    // Checked before the picture moves, because `renameat` would replace the other template's
    // file. Renaming an entry to its own name is refused here as well.
    if (library.items.contains(new_name)) return fail("その名前は既に存在します: " + new_name);
    auto entry = library.items.find(from);
    if (entry == library.items.end()) return not_learned(from);
    // The file moved is the template's own in the folder, as for deleting.
    if (!is_plain_template_name(from)) return fail(std::string(bad_template_name_message));
    std::string new_file = path_text(folder / (new_name + ".png"));
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail("ファイル改名失敗: " + errno_text(errno));
    // The entry is still untouched at this point, so a failed move leaves both the library and the
    // picture under the old name.
    if (::renameat(dir.get(), (from + ".png").c_str(), dir.get(), (new_name + ".png").c_str()) != 0)
      return fail("ファイル改名失敗: " + errno_text(errno));
    // Moved out before the erase, which destroys the entry and invalidates the iterator. Size,
    // hits and last match carry over to the new name.
    TemplateMeta meta = std::move(entry->second);
    library.items.erase(entry);
    meta.name = new_name;
    meta.file = new_file;
    library.items.emplace(new_name, std::move(meta));
    return nlohmann::json{{"renamed", new_name}};
  });
}

}  // namespace korvane
