#pragma once

// Canvas documents: copies of the HTML pages that agents show, kept in the canvases
// folder (<home>/korvane/canvases) with an index, "index.json", that records each one;
// old records are pruned at every save. The folder also holds two starter templates
// that agents copy, rewritten at start-up when their content differs.
//
// Every function takes the folder, so that tests work in one of their own; the commands
// pass `canvases_dir()`. Nothing is held in memory between calls.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

struct CanvasMeta {
  std::string id;  // random version-4 UUID; never changes
  std::string title;
  std::string file;         // the stored copy: <folder>/<id>.html
  std::string source_path;  // the path saved from, unchanged; identifies the record
  std::string created_at;   // local RFC 3339 times
  std::string updated_at;
  std::optional<std::string> session_label;

  static constexpr std::string_view json_name = "CanvasMeta";
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &CanvasMeta::id),
                      json_field("title", &CanvasMeta::title),
                      json_field("file", &CanvasMeta::file),
                      json_field("source_path", &CanvasMeta::source_path),
                      json_field("created_at", &CanvasMeta::created_at),
                      json_field("updated_at", &CanvasMeta::updated_at),
                      json_field("session_label", &CanvasMeta::session_label)};
  }
  friend bool operator==(const CanvasMeta&, const CanvasMeta&) = default;
};

std::filesystem::path canvases_dir();

// Stores a copy of the page at `path` (again, under the same record, when that path was
// saved before), prunes the index and answers the record.
Result<CanvasMeta> canvas_save(const std::filesystem::path& folder, const std::string& path,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& session_label);
// The records whose copies exist, newest first. The index is not rewritten.
std::vector<CanvasMeta> canvas_list(const std::filesystem::path& folder);
// Removes the record and, when it lies inside the folder, its copy; an unknown id is no
// error.
Status canvas_delete(const std::filesystem::path& folder, const std::string& id);

// The records of "index.json"; a missing or unreadable index gives none, and an entry that
// is not a record is skipped (their count logged, once a read).
std::vector<CanvasMeta> load_canvas_index(const std::filesystem::path& folder);
// Replaces "index.json" with the records, followed by the first 100 entries of the index
// that were skipped as not records (the rest are dropped). An index that exists but could not be read or is not a list is
// moved aside to "index.json.bak" (".1", ".2", ... when taken) first, not overwritten.
Status save_canvas_index(const std::filesystem::path& folder, const std::vector<CanvasMeta>& records);
// Drops the records of labels whose newest save is over 30 days old, and beyond the 100
// newest records all but each label's newest; deletes the dropped copies inside `folder`.
void prune_canvas_index(const std::filesystem::path& folder, std::vector<CanvasMeta>& records);

// Writes each template whose file differs from the built-in page; a failure is logged.
void write_canvas_templates(const std::filesystem::path& folder);
// The templates rewritten as above, then the path of "_template.html".
std::string canvas_template_path(const std::filesystem::path& folder);

// The built-in pages: the slide deck ("_template.html") and the one-page default
// ("_template_1page.html").
const std::string& canvas_slides_template();
const std::string& canvas_one_page_template();

// Local time as RFC 3339 with the local offset (never "Z") and the shortest exact
// fraction of 3, 6 or 9 digits (none when whole).
std::string rfc3339_local(std::chrono::system_clock::time_point when);
std::string now_rfc3339();

// The index's text: pretty, two-space indent, fields in record order, no final newline;
// `skipped` entries follow the records.
std::string canvas_index_text(const std::vector<CanvasMeta>& records,
                              const std::vector<JsonValue>& skipped = {});

}  // namespace korvane
