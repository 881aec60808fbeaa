#include "canvas/canvas.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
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
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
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
    int64_t oh = 0, om = 0;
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
  int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                    hour * 3600 + minute * 60 + second - offset;
  return Instant{seconds, nanos};
}

// A page larger than this is no document to show; its copy would only fill the disk.
constexpr size_t kPageLimit = size_t(64) << 20;
// An index of many thousands of records stays far below this.
constexpr size_t kIndexLimit = size_t(16) << 20;

size_t find_ascii_nocase(std::string_view text, std::string_view needle, size_t from);

// Follows a page as it streams past: whether it is UTF-8, and the text of its first
// title element, trimmed (nothing when it is missing or blank). No character references
// are decoded.
class PageScan {
 public:
  void feed(std::string_view chunk) {
    check_utf8(chunk);
    find_title(chunk);
  }
  bool valid_utf8() const { return valid_ && pending_.empty(); }
  std::optional<std::string> title() const {
    if (state_ != State::done) return std::nullopt;
    auto text = trim_white_space(title_);
    if (text.empty()) return std::nullopt;
    return std::string(text);
  }

 private:
  void check_utf8(std::string_view chunk) {
    if (!valid_) return;
    std::string joined;
    if (!pending_.empty()) {
      joined = pending_ + std::string(chunk);
      chunk = joined;
    }
    size_t i = 0;
    while (i < chunk.size()) {
      size_t length = utf8_sequence_length(chunk, i);
      if (length == 0) {
        // A sequence cut by the chunk's end is judged with the bytes that follow.
        if (chunk.size() - i < 4) break;
        valid_ = false;
        return;
      }
      i += length;
    }
    pending_ = std::string(chunk.substr(i));
  }

  void find_title(std::string_view chunk) {
    static constexpr std::string_view open = "<title", close = "</title>";
    while (!chunk.empty() && state_ != State::done) {
      if (state_ == State::seek) {
        carry_ += chunk;
        chunk = {};
        size_t at = find_ascii_nocase(carry_, open, 0);
        if (at == std::string::npos) {
          carry_.erase(0, carry_.size() - std::min(carry_.size(), open.size() - 1));
          return;
        }
        state_ = State::tag;
        std::string rest = carry_.substr(at + open.size());
        carry_.clear();
        find_title(rest);
        return;
      }
      if (state_ == State::tag) {
        size_t gt = chunk.find('>');
        if (gt == std::string_view::npos) return;
        state_ = State::text;
        chunk.remove_prefix(gt + 1);
        continue;
      }
      size_t from = title_.size() - std::min(title_.size(), close.size() - 1);
      title_ += chunk;
      chunk = {};
      size_t end = find_ascii_nocase(title_, close, from);
      if (end != std::string::npos) {
        title_.resize(end);
        state_ = State::done;
      }
    }
  }

  enum class State { seek, tag, text, done };
  State state_ = State::seek;
  bool valid_ = true;
  std::string pending_;  // the start of a UTF-8 sequence that the last chunk cut
  std::string carry_;    // bytes that may begin "<title"
  std::string title_;
};

// The page at `path`, opened for reading: FIFOs and devices are refused so that the
// read cannot hang.
Result<Fd> open_page(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL byte");
  auto opened = open_regular_file(path, O_RDONLY, AtName::follow_link);
  if (!opened) return fail(opened.error == EINVAL ? "not a regular file" : errno_text(opened.error));
  return std::move(opened.fd);
}

// Streams the page into `out`, at most kPageLimit bytes, scanning it on the way.
Status copy_page(int in, int out, PageScan& scan) {
  std::string buffer(size_t(1) << 16, '\0');
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read: " + errno_text(errno));
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total > kPageLimit)
      return fail("read: the page is larger than " + std::to_string(kPageLimit >> 20) + " MiB");
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    scan.feed(chunk);
    if (auto written = write_all(out, chunk); !written) return fail("write: " + written.error());
  }
  if (!scan.valid_utf8()) return fail("read: stream did not contain valid UTF-8");
  return {};
}

// The canvases folder, created when missing, as a descriptor that every write of the
// folder goes through.
Result<Fd> open_canvas_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("create_dir_all: " + ec.message());
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail("create_dir_all: " + errno_text(errno));
  return fd;
}

// Replaces the entry `relative` of the folder (a name, or a path through folders that
// are no links) with what `fill` writes, through an unguessable temporary sibling.
Status replace_in_canvases(int folder_fd, const std::string& relative,
                           const std::function<Status(int)>& fill) {
  auto split = split_parent_and_name(relative);
  if (!split.name) return fail(errno_text(EINVAL));
  Fd parent;
  int parent_fd = folder_fd;
  if (split.parent && !split.parent->empty() && *split.parent != ".") {
    auto opened = open_beneath(folder_fd, *split.parent, O_RDONLY | O_DIRECTORY);
    if (!opened) return fail(opened.error());
    parent = std::move(*opened);
    parent_fd = parent.get();
  }
  auto failure = replace_file_at(parent_fd, *split.name, fill, TempSiblingNames::unguessable(".korvane.tmp"));
  if (!failure) return {};
  if (failure->step == ReplaceStep::pick_name) return fail("could not pick a unique tmp file name");
  return fail(failure->text);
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

// The last name of the path without its final extension; a name whose only dot leads it
// keeps its whole name.
std::optional<std::string> file_stem(const std::string& path) {
  auto name = split_parent_and_name(path).name;
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return replace_invalid_utf8(*name);
  return replace_invalid_utf8(name->substr(0, dot));
}

std::string choose_title(const std::optional<std::string>& given, const std::optional<std::string>& element,
                         const std::string& path) {
  if (given && !trim_white_space(*given).empty()) return *given;
  if (element) return *element;
  if (auto stem = file_stem(path)) return *stem;
  return "canvas";
}

// The part of `file` below `folder` once both are normalised (".." taken lexically), or
// nothing when the file does not lie inside. A record's path is never trusted further.
std::optional<std::string> inside_folder(const std::filesystem::path& folder, const std::string& file) {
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

// Entries that are not records kept in the index, at most: a hand edit that broke a
// few records stays for its author to mend, while thousands of junk entries would be
// carried, and read, forever.
constexpr size_t kSkippedKept = 100;

struct LoadedIndex {
  std::vector<CanvasMeta> records;
  // Entries of a readable index that are not records (a missing or null title, a hand
  // edit): left out of what is listed and written back as they are, so that one bad
  // entry neither hides the others nor is lost; the first `kSkippedKept` of them.
  std::vector<JsonValue> skipped;
  bool unreadable = false;  // the file exists but could not be read or parsed as a list
};

LoadedIndex load_index(const std::filesystem::path& folder) {
  LoadedIndex loaded;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir && errno == ENOENT) return loaded;
  auto text = read_file_beneath(dir.get(), kIndexName, kIndexLimit);
  if (text.error == ENOENT) return loaded;
  auto tree = text ? parse_json(text.bytes) : Result<JsonValue>(fail(""));
  if (!tree || tree->kind() != JsonValue::Kind::array) {
    loaded.unreadable = true;
    return loaded;
  }
  size_t position = 0, skipped = 0;
  std::string first_error;
  for (auto& entry : tree->array()) {
    CanvasMeta record;
    JsonValue kept = skipped < kSkippedKept ? entry : JsonValue();
    if (auto decoded = decode_json(std::move(entry), record); decoded) {
      loaded.records.push_back(std::move(record));
    } else {
      if (skipped == 0) first_error = "entry " + std::to_string(position) + ": " + decoded.error();
      if (skipped < kSkippedKept) loaded.skipped.push_back(std::move(kept));
      ++skipped;
    }
    ++position;
  }
  // One line a read, however many entries are bad.
  if (skipped > 0) {
    std::string text = std::string(kIndexName) + ": " + std::to_string(skipped) +
                       (skipped == 1 ? " entry" : " entries") + " skipped, not records (first, " +
                       first_error + ")";
    if (skipped > kSkippedKept)
      text += "; the next write keeps the first " + std::to_string(kSkippedKept) + " of them";
    log_line("[canvas]", text);
  }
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
                  const LoadedIndex& loaded) {
  auto dir = open_canvas_folder(folder);
  if (!dir) return fail(dir.error());
  if (loaded.unreadable)
    if (auto aside = keep_aside(folder); !aside) return fail("write index: " + aside.error());
  // Through a temporary sibling: a crash mid-write must not leave a torn index, which
  // would count as empty and lose every record.
  std::string text = canvas_index_text(records, loaded.skipped);
  if (auto written = replace_in_canvases(dir->get(), std::string(kIndexName),
                                         [&](int fd) { return write_all(fd, text); });
      !written)
    return fail("write index: " + written.error());
  return {};
}

void sort_newest_first(std::vector<CanvasMeta>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const CanvasMeta& a, const CanvasMeta& b) { return a.updated_at > b.updated_at; });
}

void write_template_if_changed(const std::filesystem::path& folder, const std::string& name,
                               std::string_view content) {
  auto report = [](const std::string& text) { log_line("[canvas]", "template write failed: " + text); };
  auto dir = open_canvas_folder(folder);
  if (!dir) return report(dir.error());
  // Read without following a link and without waiting on a FIFO; whatever is not this
  // very page as a regular file is replaced, never written through.
  auto current = read_file_beneath(dir->get(), name, content.size());
  if (current && current.bytes == content) return;
  if (auto written = replace_in_canvases(dir->get(), name, [&](int fd) { return write_all(fd, content); });
      !written)
    report(written.error());
}

}  // namespace

std::filesystem::path canvases_dir() { return home_dir() / "korvane" / "canvases"; }

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  auto nanos_total = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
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
      std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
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

Status save_canvas_index(const std::filesystem::path& folder, const std::vector<CanvasMeta>& records) {
  return save_index(folder, records, load_index(folder));
}

void prune_canvas_index(const std::filesystem::path& folder, std::vector<CanvasMeta>& records) {
  auto now = std::chrono::system_clock::now();
  int64_t cutoff =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - kStaleAfterSeconds;
  auto nanos_now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000;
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
  std::stable_sort(order.begin(), order.end(),
                   [](const CanvasMeta* a, const CanvasMeta* b) { return a->updated_at > b->updated_at; });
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
  auto page = open_page(path);
  if (!page) return fail("read " + path + ": " + page.error());
  auto index = load_index(folder);
  // Folders this save creates, deepest first: a page that turns out unreadable leaves
  // the disk as it was.
  std::vector<std::filesystem::path> created;
  for (auto at = folder; !at.empty() && !std::filesystem::exists(at); at = at.parent_path()) {
    created.push_back(at);
    if (at == at.parent_path()) break;
  }
  auto dir = open_canvas_folder(folder);
  if (!dir) return fail(dir.error());

  auto known = std::find_if(index.records.begin(), index.records.end(),
                            [&](const CanvasMeta& r) { return r.source_path == path; });
  std::string id = known != index.records.end() ? known->id : Uuid::new_v4().to_string();
  // The copy is written inside the folder only: a record whose file lies elsewhere (an
  // index edited by hand or by someone else) gets a copy in the folder instead, and the
  // file it named is left alone.
  std::optional<std::string> relative;
  if (known != index.records.end()) relative = inside_folder(folder, known->file);
  bool moved = !relative.has_value();
  if (moved) {
    bool plain = !id.empty() && id != "." && id != ".." &&
                 id.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
    relative = (plain ? id : Uuid::new_v4().to_string()) + ".html";
  }
  auto destination = folder / *relative;

  PageScan scan;
  Status copied =
      replace_in_canvases(dir->get(), *relative, [&](int out) { return copy_page(page->get(), out, scan); });
  if (!copied) {
    for (const auto& made : created) ::rmdir(made.c_str());
    // A page that cannot be read is reported as before; a failure of the copy names it.
    const std::string& text = copied.error();
    if (text.starts_with("read: ")) return fail("read " + path + ": " + text.substr(6));
    if (text.starts_with("write: ")) return fail("write " + destination.string() + ": " + text.substr(7));
    return fail("write " + destination.string() + ": " + text);
  }
  std::string chosen = choose_title(title, scan.title(), path);

  CanvasMeta answer;
  if (known != index.records.end()) {
    if (moved) known->file = replace_invalid_utf8(destination.string());
    known->title = chosen;
    known->updated_at = now_rfc3339();
    if (session_label) known->session_label = session_label;
    answer = *known;
  } else {
    CanvasMeta record;
    record.id = id;
    record.title = chosen;
    record.file = replace_invalid_utf8(destination.string());
    record.source_path = path;
    record.created_at = record.updated_at = now_rfc3339();
    record.session_label = session_label;
    index.records.push_back(record);
    answer = std::move(record);
  }
  prune_canvas_index(folder, index.records);
  if (auto saved = save_index(folder, index.records, index); !saved) return fail(saved.error());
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
  return save_index(folder, index.records, index);
}

void write_canvas_templates(const std::filesystem::path& folder) {
  write_template_if_changed(folder, "_template.html", canvas_slides_template());
  write_template_if_changed(folder, "_template_1page.html", canvas_one_page_template());
}

std::string canvas_template_path(const std::filesystem::path& folder) {
  write_canvas_templates(folder);
  return replace_invalid_utf8((folder / "_template.html").string());
}

std::string canvas_index_text(const std::vector<CanvasMeta>& records, const std::vector<JsonValue>& skipped) {
  auto list = encode_json(records);
  for (const auto& entry : skipped) list.push_back(nlohmann::ordered_json(to_nlohmann(entry)));
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace korvane
