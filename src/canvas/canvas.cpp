#include "canvas/canvas.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "platform/atomic_file.hpp"
#include "platform/confined.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/path_parts.hpp"

namespace korvane {

namespace {

constexpr std::string_view kIndexName = "index.json";
constexpr int64_t kStaleAfterSeconds = 30 * 24 * 3600;
constexpr size_t kKeptRecords = 100;

// A point in time: seconds since the epoch and the nanoseconds within that second.
using Instant = std::pair<int64_t, int64_t>;

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// An RFC 3339 date-time ("T", "t" or a blank between date and time; "Z", "z" or an
// offset); nothing when the text is not one.
std::optional<Instant> parse_rfc3339(std::string_view text) {
  size_t i = 0;
  auto digits = [&](size_t count, int64_t& out) {
    if (i + count > text.size()) return false;
    out = 0;
    for (size_t k = 0; k < count; ++k) {
      char c = text[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += count;
    return true;
  };
  auto expect = [&](std::string_view any) {
    if (i >= text.size() || any.find(text[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  };
  int64_t year, month, day, hour, minute, second, nanos = 0;
  if (!digits(4, year) || !expect("-") || !digits(2, month) || !expect("-") || !digits(2, day) ||
      !expect("Tt ") || !digits(2, hour) || !expect(":") || !digits(2, minute) || !expect(":") ||
      !digits(2, second))
    return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t start = i;
    int64_t scale = 100'000'000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      nanos += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (expect("Zz")) {
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int64_t sign = text[i] == '-' ? -1 : 1;
    ++i;
    int64_t oh, om;
    if (!digits(2, oh) || !expect(":") || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  unsigned month_days = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // A leap second counts as the last instant of its minute.
  if (second == 60) {
    second = 59;
    nanos = 999'999'999;
  }
  int64_t seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  return Instant{seconds, nanos};
}

std::string read_error(int error) { return errno_text(error); }

// The page's bytes as UTF-8 text; FIFOs and devices are refused so the read cannot hang.
Result<std::string> read_page(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL byte");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(read_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(read_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(read_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  auto bytes = read_at_most(fd.get(), std::numeric_limits<size_t>::max());
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Status write_whole(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(errno_text(errno));
  return write_all(fd.get(), bytes);
}

size_t find_ascii_nocase(std::string_view text, std::string_view needle, size_t from) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The text of the page's first title element, trimmed; nothing when it is missing or
// blank. No character references are decoded.
std::optional<std::string> title_element(std::string_view page) {
  size_t open = find_ascii_nocase(page, "<title", 0);
  if (open == std::string_view::npos) return std::nullopt;
  size_t gt = page.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  size_t close = find_ascii_nocase(page, "</title>", gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  auto text = trim_white_space(page.substr(gt + 1, close - gt - 1));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The last name of the path without its final extension; a name whose only dot leads it
// keeps its whole name.
std::optional<std::string> file_stem(const std::string& path) {
  auto name = split_parent_and_name(path).name;
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return replace_invalid_utf8(*name);
  return replace_invalid_utf8(name->substr(0, dot));
}

std::string choose_title(const std::optional<std::string>& given, std::string_view page,
                         const std::string& path) {
  if (given && !trim_white_space(*given).empty()) return *given;
  if (auto element = title_element(page)) return *element;
  if (auto stem = file_stem(path)) return *stem;
  return "canvas";
}

// The part of `file` below `folder` once both are normalised (".." taken lexically), or
// nothing when the file does not lie inside. A record's path is never trusted further.
std::optional<std::string> inside_folder(const std::filesystem::path& folder,
                                         const std::string& file) {
  auto normal_folder = folder.lexically_normal().string();
  auto normal_file = std::filesystem::path(file).lexically_normal().string();
  auto rest = path_below(normal_file, normal_folder);
  if (!rest || rest->empty()) return std::nullopt;
  return rest;
}

// Deletes a record's copy when it lies inside the folder, through the folder's descriptor
// and without crossing a link; failures are ignored.
void delete_copy(const std::filesystem::path& folder, const std::string& file) {
  auto rest = inside_folder(folder, file);
  if (!rest) return;
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return;
  auto split = split_parent_and_name(*rest);
  if (!split.parent || !split.name) return;
  auto parent = open_beneath(root.get(), *split.parent, O_RDONLY | O_DIRECTORY);
  if (!parent) return;
  ::unlinkat(parent->get(), split.name->c_str(), 0);
}

struct LoadedIndex {
  std::vector<CanvasMeta> records;
  bool unreadable = false;  // the file exists but could not be read or parsed
};

LoadedIndex load_index(const std::filesystem::path& folder) {
  LoadedIndex loaded;
  auto text = read_file_if_exists(folder / kIndexName);
  if (text && !*text) return loaded;
  auto tree = text ? parse_json(**text) : Result<JsonValue>(fail(""));
  if (tree && decode_json(std::move(*tree), loaded.records)) return loaded;
  loaded.records.clear();
  loaded.unreadable = true;
  return loaded;
}

// Moves an index that could not be read out of the way of the next save.
Status keep_aside(const std::filesystem::path& folder) {
  std::string index(kIndexName);
  for (unsigned n = 0; n <= 1000; ++n) {
    std::string name = index + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, (folder / index).c_str(), AT_FDCWD, (folder / name).c_str(),
                    RENAME_NOREPLACE) == 0)
      return {};
    if (errno == ENOENT) return {};
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail("no free name to keep the unreadable index aside");
}

Status save_index(const std::filesystem::path& folder, const std::vector<CanvasMeta>& records,
                  bool replaces_unreadable) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("create_dir_all: " + ec.message());
  if (replaces_unreadable)
    if (auto aside = keep_aside(folder); !aside) return fail("write index: " + aside.error());
  // Through a temporary sibling: a crash mid-write must not leave a torn index, which
  // would count as empty and lose every record.
  TempSiblingNames names{[](const std::filesystem::path&, unsigned attempt) {
    std::string first = ".index.json.korvane.tmp";
    if (attempt == 0) return std::optional(first);
    if (attempt > 1000) return std::optional<std::string>();
    return std::optional(first + "." + std::to_string(attempt));
  }};
  if (auto failure = replace_file(folder / kIndexName, canvas_index_text(records), names))
    return fail("write index: " + (failure->text.empty()
                                       ? std::string("could not pick a unique tmp file name")
                                       : failure->text));
  return {};
}

void sort_newest_first(std::vector<CanvasMeta>& records) {
  std::stable_sort(records.begin(), records.end(), [](const CanvasMeta& a, const CanvasMeta& b) {
    return a.updated_at > b.updated_at;
  });
}

void write_template_if_changed(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto text = read_at_most(fd.get(), content.size() + 1);
      if (text && *text == content) return;
    }
    fd.reset();
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto written = write_whole(path.string(), content); !written)
    log_line("[canvas]", "template write failed: " + written.error());
}

}  // namespace

std::filesystem::path canvases_dir() { return home_dir() / "korvane" / "canvases"; }

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  auto nanos_total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  int64_t seconds = nanos_total / 1'000'000'000;
  int64_t nanos = nanos_total % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  ::localtime_r(&t, &local);
  char base[64];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = base;
  if (nanos != 0) {
    char fraction[16];
    if (nanos % 1'000'000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%03lld",
                    static_cast<long long>(nanos / 1'000'000));
    else if (nanos % 1000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    out += fraction;
  }
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
  return out + zone;
}

std::string now_rfc3339() { return rfc3339_local(std::chrono::system_clock::now()); }

std::vector<CanvasMeta> load_canvas_index(const std::filesystem::path& folder) {
  return load_index(folder).records;
}

Status save_canvas_index(const std::filesystem::path& folder,
                         const std::vector<CanvasMeta>& records) {
  return save_index(folder, records, load_index(folder).unreadable);
}

void prune_canvas_index(const std::filesystem::path& folder, std::vector<CanvasMeta>& records) {
  auto now = std::chrono::system_clock::now();
  int64_t cutoff =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() -
      kStaleAfterSeconds;
  auto nanos_now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
      1'000'000'000;
  Instant cut{cutoff, nanos_now < 0 ? 0 : nanos_now};

  // An absent label and the empty one form one group.
  auto group_of = [](const CanvasMeta& r) { return r.session_label.value_or(""); };
  std::map<std::string, Instant> latest;
  for (const auto& record : records) {
    auto when = parse_rfc3339(record.updated_at);
    if (!when) continue;
    auto [it, added] = latest.emplace(group_of(record), *when);
    if (!added && *when > it->second) it->second = *when;
  }
  auto stale = [&](const std::string& group) {
    auto it = latest.find(group);
    return it != latest.end() && it->second < cut;
  };

  std::vector<const CanvasMeta*> order;
  for (const auto& record : records) order.push_back(&record);
  std::stable_sort(order.begin(), order.end(), [](const CanvasMeta* a, const CanvasMeta* b) {
    return a->updated_at > b->updated_at;
  });
  std::set<const CanvasMeta*> newest_of_group;
  std::set<std::string> groups_seen;
  for (const auto* record : order) {
    std::string group = group_of(*record);
    if (!stale(group) && groups_seen.insert(group).second) newest_of_group.insert(record);
  }
  std::set<std::string> removed_ids;
  size_t kept = 0;
  for (const auto* record : order) {
    if (stale(group_of(*record))) {
      removed_ids.insert(record->id);
    } else if (kept < kKeptRecords) {
      ++kept;
    } else if (!newest_of_group.contains(record)) {
      removed_ids.insert(record->id);
    }
  }
  if (removed_ids.empty()) return;
  std::vector<CanvasMeta> rest;
  for (auto& record : records) {
    if (!removed_ids.contains(record.id)) {
      rest.push_back(std::move(record));
    } else {
      delete_copy(folder, record.file);
    }
  }
  records = std::move(rest);
}

Result<CanvasMeta> canvas_save(const std::filesystem::path& folder, const std::string& path,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& session_label) {
  auto page = read_page(path);
  if (!page) return fail("read " + path + ": " + page.error());
  std::string chosen = choose_title(title, *page, path);
  auto index = load_index(folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("create_dir_all: " + ec.message());

  CanvasMeta answer;
  auto known = std::find_if(index.records.begin(), index.records.end(),
                            [&](const CanvasMeta& r) { return r.source_path == path; });
  if (known != index.records.end()) {
    if (auto written = write_whole(known->file, *page); !written)
      return fail("write " + known->file + ": " + written.error());
    known->title = chosen;
    known->updated_at = now_rfc3339();
    if (session_label) known->session_label = session_label;
    answer = *known;
  } else {
    CanvasMeta record;
    record.id = Uuid::new_v4().to_string();
    auto destination = folder / (record.id + ".html");
    if (auto written = write_whole(destination.string(), *page); !written)
      return fail("write " + destination.string() + ": " + written.error());
    record.title = chosen;
    record.file = replace_invalid_utf8(destination.string());
    record.source_path = path;
    record.created_at = record.updated_at = now_rfc3339();
    record.session_label = session_label;
    index.records.push_back(record);
    answer = std::move(record);
  }
  prune_canvas_index(folder, index.records);
  if (auto saved = save_index(folder, index.records, index.unreadable); !saved)
    return fail(saved.error());
  return answer;
}

std::vector<CanvasMeta> canvas_list(const std::filesystem::path& folder) {
  auto records = load_canvas_index(folder);
  std::erase_if(records, [](const CanvasMeta& r) {
    struct stat st {};
    return ::stat(r.file.c_str(), &st) != 0;
  });
  sort_newest_first(records);
  return records;
}

Status canvas_delete(const std::filesystem::path& folder, const std::string& id) {
  auto index = load_index(folder);
  auto found = std::find_if(index.records.begin(), index.records.end(),
                            [&](const CanvasMeta& r) { return r.id == id; });
  if (found == index.records.end()) return {};
  std::string file = found->file;
  index.records.erase(found);
  delete_copy(folder, file);
  return save_index(folder, index.records, index.unreadable);
}

void write_canvas_templates(const std::filesystem::path& folder) {
  write_template_if_changed(folder / "_template.html", canvas_slides_template());
  write_template_if_changed(folder / "_template_1page.html", canvas_one_page_template());
}

std::string canvas_template_path(const std::filesystem::path& folder) {
  write_canvas_templates(folder);
  return replace_invalid_utf8((folder / "_template.html").string());
}

std::string canvas_index_text(const std::vector<CanvasMeta>& records) {
  return encode_json(records).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace korvane
