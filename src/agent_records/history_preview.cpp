/*
 * Finds the Claude or Codex transcripts that belong to working folders and extracts short previews
 * of their latest messages. history_previews matches a request to one file by folder and start
 * time, both read from the head of each candidate, and then searches that file's tail backwards.
 * history_sessions uses the same head and tail readers to list sessions, newest first, with a
 * limit per folder. Files are opened afresh on each call; what lasts between calls is a cache of
 * user texts, guarded by its mutex, and an atomic count of large reads.
 */
#include "agent_records/history_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/confined.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "agent_records/local_time.hpp"
#include "util/text.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// A transcript with no usable timestamp in its first 20 lines has no head, and so is neither
// matched nor listed.
constexpr size_t head_line_limit = 20;
constexpr size_t tail_line_limit = 2000;
constexpr size_t long_line = 262144;
// Ten minutes either way, with the limit itself included.
constexpr int64_t match_window_ms = 600000;
constexpr size_t codex_walk_limit = 400;
constexpr size_t cache_limit = 256;
constexpr size_t preview_chars = 300;

std::atomic<uint64_t> large_reads{0};

// The entries of a folder in the order the system lists them; nothing when unreadable.
std::vector<fs::directory_entry> list_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return out;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // An error part way through keeps the entries gathered so far.
    if (error) break;
    out.push_back(*it);
  }
  return out;
}

// The transcripts of a folder in the order the system lists them.
std::vector<fs::path> list_transcripts(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : list_entries(folder)) {
    std::error_code error;
    if (entry.is_regular_file(error) && entry.path().extension() == ".jsonl") out.push_back(entry.path());
  }
  return out;
}

// A member of another type counts as missing, so callers may take string() from any result that is
// not null.
const JsonValue* string_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && value->kind() == JsonValue::Kind::string ? value : nullptr;
}

// The content may be a plain string or an array of parts, of which only those of type "text" are
// joined, with a space between. An array without such parts gives an empty string, which
// is_real_text later refuses.
std::optional<std::string> claude_text(const JsonValue& line) {
  const JsonValue* message = line.find("message");
  if (message == nullptr) return std::nullopt;
  const JsonValue* content = message->find("content");
  if (content == nullptr) return std::nullopt;
  if (content->kind() == JsonValue::Kind::string) return content->string();
  if (content->kind() != JsonValue::Kind::array) return std::nullopt;
  std::string text;
  bool first = true;
  for (const auto& element : content->array()) {
    const JsonValue* type = string_member(element, "type");
    const JsonValue* part = string_member(element, "text");
    if (type == nullptr || type->string() != "text" || part == nullptr) continue;
    if (!first) text += ' ';
    text += part->string();
    first = false;
  }
  return text;
}

// A missing member or one of another type counts as false, so the string "true" does not set a
// flag.
bool is_true(const JsonValue* value) {
  return value != nullptr && value->kind() == JsonValue::Kind::boolean && value->as_bool();
}

// The role and text of a message line, or nothing when the line is no real message.
std::optional<std::pair<std::string, std::string>> recognise(const JsonValue& line, TranscriptAgent agent) {
  if (line.kind() != JsonValue::Kind::object) return std::nullopt;
  const JsonValue* type = string_member(line, "type");
  if (type == nullptr) return std::nullopt;
  std::pair<std::string, std::string> message;
  if (agent == TranscriptAgent::codex) {
    if (type->string() != "response_item") return std::nullopt;
    const JsonValue* payload = line.find("payload");
    if (payload == nullptr) return std::nullopt;
    const JsonValue* payload_type = string_member(*payload, "type");
    const JsonValue* role = string_member(*payload, "role");
    const JsonValue* content = payload->find("content");
    if (payload_type == nullptr || payload_type->string() != "message" || role == nullptr ||
        (role->string() != "assistant" && role->string() != "user") || content == nullptr ||
        content->kind() != JsonValue::Kind::array)
      return std::nullopt;
    bool first = true;
    for (const auto& element : content->array()) {
      // Any part with a string "text" is taken, whatever its type, unlike in claude_text.
      const JsonValue* part = string_member(element, "text");
      if (part == nullptr) continue;
      if (!first) message.second += ' ';
      message.second += part->string();
      first = false;
    }
    message.first = role->string();
  } else {
    if (type->string() != "assistant" && type->string() != "user") return std::nullopt;
    // The two flags are looked at on user lines only; an assistant line that carries them still
    // counts as a message.
    if (type->string() == "user" && (is_true(line.find("isSidechain")) || is_true(line.find("isMeta"))))
      return std::nullopt;
    auto text = claude_text(line);
    if (!text) return std::nullopt;
    message = {type->string(), std::move(*text)};
  }
  if (!is_real_text(message.second)) return std::nullopt;
  return message;
}

// A search of the raw line that decides whether it is worth parsing, for the two usual spacings
// after the colon. A false hit costs only a parse, since recognise has the last word; a marker
// spaced in another way is missed.
bool has_user_marker(std::string_view line, TranscriptAgent agent) {
  if (agent == TranscriptAgent::claude)
    return line.find("\"type\":\"user\"") != std::string_view::npos ||
           line.find("\"type\": \"user\"") != std::string_view::npos;
  return line.find("\"role\":\"user\"") != std::string_view::npos ||
         line.find("\"role\": \"user\"") != std::string_view::npos;
}

// The gap between two start times, exact for any pair.
__int128 distance(int64_t a, int64_t b) {
  // Widened before subtracting, because the lowest and highest int64_t lie 2^64 - 1 apart, more
  // than int64_t can hold.
  __int128 d = static_cast<__int128>(a) - b;
  return d < 0 ? -d : d;
}

bool within_window(int64_t a, int64_t b) { return distance(a, b) <= match_window_ms; }

// Builds the path without checking that the folder exists; a missing one later lists as empty.
std::optional<fs::path> claude_projects_folder(std::string_view cwd) {
  auto profile = profile_dir();
  if (!profile) return std::nullopt;
  return *profile / ".claude" / "projects" / claude_project_dir(cwd);
}

// The last component, with trailing slashes ignored: "/home/me/app/" gives "app". The root has no
// name left and gives nothing, as do "." and "..".
std::optional<std::string> path_label(const std::string& cwd) {
  std::string_view path = cwd;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".." || name == "." || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// The caller must make sure that 36 bytes follow `at`, as there is no bounds check here.
bool is_uuid_at(std::string_view text, size_t at) {
  for (size_t i = 0; i < 36; ++i) {
    char c = text[at + i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (hex_digit_value(c) < 0) {
      return false;
    }
  }
  return true;
}

// Takes the last UUID in the file name, trying start positions from the end: for a stem of 64
// bytes, 28 down to 0. A stem shorter than 36 bytes, or one without a UUID, is returned whole, and
// one that is not valid UTF-8 gives an empty id.
std::string codex_session_id(const fs::path& path) {
  std::string stem = path.stem().string();
  if (!is_valid_utf8(stem)) return "";
  for (size_t at = stem.size() >= 36 ? stem.size() - 36 + 1 : 0; at-- > 0;)
    if (is_uuid_at(stem, at)) return stem.substr(at, 36);
  return stem;
}

std::vector<fs::path> subfolders_desc(const fs::path& folder) {
  std::vector<fs::path> out;
  for (auto& path : list_dir_desc(folder)) {
    std::error_code error;
    if (fs::is_directory(path, error)) out.push_back(std::move(path));
  }
  return out;
}

// Visits years, months and days in descending order of name, so the limit of 400 drops the oldest
// folders. The limit counts files of every working folder, before anything filters them.
std::vector<fs::path> codex_walk() {
  std::vector<fs::path> out;
  auto profile = profile_dir();
  if (!profile) return out;
  for (const auto& year : subfolders_desc(*profile / ".codex" / "sessions"))
    for (const auto& month : subfolders_desc(year))
      for (const auto& day : subfolders_desc(month))
        for (const auto& file : list_dir_desc(day)) {
          std::error_code error;
          if (file.extension() != ".jsonl" || !fs::is_regular_file(file, error)) continue;
          out.push_back(file);
          if (out.size() == codex_walk_limit) return out;
        }
  return out;
}

// The size is the file's length just before the large read. An empty user_text is an answer too:
// it records that the large read found none, which saves repeating it.
struct CacheEntry {
  uint64_t size = 0;
  std::optional<std::string> user_text;
};

// The user texts found by 4 MiB reads, by transcript path.
struct UserTextCache {
  std::mutex mutex;  // guards entries; never held across a file read
  std::map<std::string, CacheEntry> entries;
};

// Created on first use, in a way the language makes thread-safe, and shared by all callers.
UserTextCache& user_text_cache() {
  static UserTextCache cache;
  return cache;
}

std::optional<uint64_t> size_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

}  // namespace

Fd open_transcript(const fs::path& path) { return std::move(open_regular_file(path, O_RDONLY).fd); }

Status decode_json(JsonValue&& value, PreviewReq& out) {
  return decode_struct_into(std::move(value), "PreviewReq", out);
}

uint64_t large_tail_reads() { return large_reads.load(); }

// Each character other than an ASCII letter or digit becomes one dash, however many bytes it has:
// "/home/a.b" gives "-home-a-b". Different folders can share a name, as "/a.b" and "/a-b" do,
// which is why the callers also compare the cwd in the transcript.
std::string claude_project_dir(std::string_view cwd) {
  std::string out;
  for (size_t i = 0; i < cwd.size();) {
    unsigned char c = static_cast<unsigned char>(cwd[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '-';
    // An invalid byte has length 0 and is stepped over singly, so the loop always advances.
    size_t length = utf8_sequence_length(cwd, i);
    i += length == 0 ? 1 : length;
  }
  return out;
}

// Reads forward to the first line with a valid timestamp and stops there. The cwd may come from
// that line or an earlier one, and stays empty if none has named it by then.
std::optional<TranscriptHead> read_transcript_head(const fs::path& path) {
  Fd fd = open_transcript(path);
  if (!fd) return std::nullopt;
  std::optional<std::string> cwd;
  std::string line;
  bool overlong = false;
  size_t lines = 0;
  char buffer[8192];
  // Judges the line gathered so far. A cwd found on a line without a timestamp is kept for later
  // lines, and the first one found wins.
  auto examine = [&]() -> std::optional<TranscriptHead> {
    std::string_view text = line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (overlong) return std::nullopt;
    auto value = parse_json(text);
    if (!value) return std::nullopt;
    if (!cwd) {
      // The top level is tried first, then the payload.
      const JsonValue* found = value->find("cwd");
      if (found == nullptr) {
        if (const JsonValue* payload = value->find("payload")) found = payload->find("cwd");
      }
      if (found != nullptr && found->kind() == JsonValue::Kind::string) cwd = found->string();
    }
    const JsonValue* stamp = string_member(*value, "timestamp");
    if (stamp == nullptr) return std::nullopt;
    auto at = parse_rfc3339_ms(stamp->string());
    if (!at) return std::nullopt;
    return TranscriptHead{cwd, *at};
  };
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // An interrupted read is repeated; any other error is treated like the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t end = chunk.find('\n');
      std::string_view piece = chunk.substr(0, end);
      // A line longer than the tail's limit is passed over unread, as in the tail.
      if (!overlong && line.size() + piece.size() > long_line) {
        overlong = true;
        line.clear();
      }
      if (!overlong) line.append(piece);
      // The line goes on in the next read, so the piece stays in `line` and neither the count nor
      // the flag changes.
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (auto head = examine()) return head;
      line.clear();
      overlong = false;
      // Blank, overlong and unparsable lines count towards the limit as well.
      if (++lines == head_line_limit) return std::nullopt;
    }
  }
  // A last line without a line feed has not been examined in the loop.
  if (!line.empty() && !overlong) return examine();
  return std::nullopt;
}

// Reads at most the last `limit` bytes and looks backwards for the newest real message and the
// newest one by the user. Failure to open or read gives an empty preview.
TailPreview read_transcript_tail(const fs::path& path, size_t limit, TranscriptAgent agent) {
  TailPreview out;
  Fd fd = open_transcript(path);
  if (!fd) return out;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return out;
  uint64_t size = static_cast<uint64_t>(info.st_size);
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, limit));
  std::string bytes(want, '\0');
  size_t got = 0;
  while (got < want) {
    // The tail begins at size - want: for a file of 100 bytes and a limit of 30, reading starts at
    // byte 70.
    ssize_t n = ::pread(fd.get(), bytes.data() + got, want - got, static_cast<off_t>(size - want + got));
    if (n < 0) return out;
    // The file has shrunk since fstat; what was read is still used.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);

  // Lines are taken from the end one at a time and decoded only when examined: most
  // calls stop after a few lines of a tail that may hold thousands.
  std::string_view rest = bytes;
  bool cut = size > limit;
  size_t examined = 0;
  std::string decoded;
  while (!(out.last && out.user_text)) {
    size_t newline = rest.rfind('\n');
    // The first line of a cut tail is a piece of a line: never examined.
    if (newline == std::string_view::npos && cut) break;
    std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    // Every line counts, including the empty one after a final line feed, so the search stays
    // bounded even when no user message turns up.
    if (examined++ == tail_line_limit) break;
    if (!is_valid_utf8(line)) {
      // `line` becomes a view into `decoded`, which therefore has to live outside this block.
      decoded = replace_invalid_utf8(line);
      line = decoded;
    }
    // Until the newest message is found every line is parsed. After that only a user message is
    // wanted, so lines without the marker are skipped unparsed.
    if (line.size() <= long_line && (!out.last || has_user_marker(line, agent))) {
      if (auto value = parse_json(line)) {
        if (auto message = recognise(*value, agent)) {
          std::string clipped = clip_preview(message->second);
          // One user message can fill both fields, so user_text takes its copy before the text is
          // moved into last.
          if (!out.user_text && message->first == "user") out.user_text = clipped;
          if (!out.last) out.last = std::make_pair(message->first, std::move(clipped));
        }
      }
    }
    if (newline == std::string_view::npos) break;
    rest = rest.substr(0, newline);
  }
  return out;
}

// Tries a small tail first and makes the large read only when that holds no user message and the
// cache cannot answer.
TailPreview transcript_preview(const fs::path& path, TranscriptAgent agent) {
  TailPreview tail = read_transcript_tail(path, transcript_tail_small, agent);
  auto& cache = user_text_cache();
  const std::string key = path.string();
  if (tail.user_text) {
    std::lock_guard lock(cache.mutex);
    // The small tail now has a newer user text than the cached one, so the entry is dropped.
    cache.entries.erase(key);
    return tail;
  }
  auto size = size_of(path);
  // A file no longer than the small tail has been read whole, and a larger read would add nothing.
  if (!size || *size <= transcript_tail_small) return tail;
  {
    std::lock_guard lock(cache.mutex);
    auto found = cache.entries.find(key);
    // An entry holds while the file has grown by no more than the small tail, because the added
    // bytes then lie in the part just searched. With a small tail of 100 bytes, an entry made at
    // size 1000 would serve up to size 1100. A file that has shrunk is read again. A hit does not
    // update the stored size, so growth is counted from the last large read.
    if (found != cache.entries.end() && found->second.size <= *size &&
        *size <= found->second.size + transcript_tail_small) {
      tail.user_text = found->second.user_text;
      return tail;
    }
  }
  // The read runs without the lock. Two threads may both read the same file, and the later one's
  // entry replaces the other's.
  ++large_reads;
  auto large = read_transcript_tail(path, transcript_tail_large, agent);
  {
    std::lock_guard lock(cache.mutex);
    // The whole map is emptied rather than its oldest entries. The test comes before the
    // insertion, so it can reach 257 entries.
    if (cache.entries.size() > cache_limit) cache.entries.clear();
    // Stores the size measured before the read, so that anything appended meanwhile counts as
    // growth.
    cache.entries[key] = CacheEntry{*size, large.user_text};
  }
  tail.user_text = std::move(large.user_text);
  return tail;
}

// The transcript whose start lies nearest the requested one, within the window; the
// first met wins a tie.
class NearestStart {
 public:
  explicit NearestStart(int64_t started_at) : started_at_(started_at) {}
  void consider(const fs::path& path, int64_t started_at) {
    if (!within_window(started_at, started_at_)) return;
    __int128 d = distance(started_at, started_at_);
    if (!best_ || d < best_distance_) {
      best_ = path;
      best_distance_ = d;
    }
  }
  std::optional<fs::path> best() const { return best_; }

 private:
  int64_t started_at_;
  std::optional<fs::path> best_;
  // Has a meaning only once best_ is set.
  __int128 best_distance_ = 0;
};

std::optional<fs::path> find_claude_transcript(const std::string& cwd, int64_t started_at) {
  auto folder = claude_projects_folder(cwd);
  if (!folder) return std::nullopt;
  NearestStart nearest(started_at);
  for (const auto& path : list_transcripts(*folder)) {
    auto head = read_transcript_head(path);
    // A head without a cwd is accepted, since the project folder has already narrowed the choice;
    // one that names another folder is refused.
    if (head && (!head->cwd || *head->cwd == cwd)) nearest.consider(path, head->started_at);
  }
  return nearest.best();
}

// Codex files its sessions by day and not by working folder, so here a head must name the cwd to
// be considered.
std::optional<fs::path> find_codex_transcript(const std::string& cwd, int64_t started_at) {
  auto profile = profile_dir();
  if (!profile) return std::nullopt;
  // Rounds down to the day for times before 1970 too: -1 ms divides to 0 with a negative
  // remainder, which makes it day -1.
  int64_t day = started_at / 86400000 - (started_at % 86400000 < 0 ? 1 : 0);
  NearestStart nearest(started_at);
  // The days on either side are needed because a start close to midnight can match a transcript
  // filed under the neighbouring date.
  for (int64_t offset : {-1, 0, 1}) {
    int64_t year;
    unsigned month, mday;
    civil_from_days(day + offset, year, month, mday);
    // A year outside this range does not fit the four-digit folder name, and the search ends with
    // nothing.
    if (year < 0 || year > 9999) return std::nullopt;
    char name[32];
    std::snprintf(name, sizeof name, "%04lld/%02u/%02u", static_cast<long long>(year), month, mday);
    for (const auto& path : list_transcripts(*profile / ".codex" / "sessions" / name)) {
      auto head = read_transcript_head(path);
      if (head && head->cwd && *head->cwd == cwd) nearest.consider(path, head->started_at);
    }
  }
  return nearest.best();
}

std::string clip_preview(std::string_view text) {
  std::string words = collapse_white_space(text);
  size_t chars = 0;
  for (size_t i = 0; i < words.size();) {
    // Counts characters, not bytes, so a multi-byte one is never cut in half. The test runs only
    // when another character follows: exactly 300 come back unchanged, 301 give 300 and an
    // ellipsis.
    if (chars == preview_chars) return words.substr(0, i) + "\u2026";
    size_t length = utf8_sequence_length(words, i);
    i += length == 0 ? 1 : length;
    ++chars;
  }
  return words;
}

// Refuses blank text and text that, once trimmed, starts with one of these three prefixes, so the
// search for a message goes on to an older line.
bool is_real_text(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  return !trimmed.empty() && !trimmed.starts_with("<") && !trimmed.starts_with("[Image") &&
         !trimmed.starts_with("Caveat:");
}

std::vector<fs::path> list_dir_desc(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : list_entries(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return b < a; });
  return out;
}

// A failed stat and a time before 1970 both give 0, which puts such a session last in
// history_sessions.
int64_t file_mtime_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Returns one preview per request, in the same order. A request without a matching transcript
// keeps its place with role and texts empty.
std::vector<HistoryPreview> history_previews(const std::vector<PreviewReq>& reqs) {
  std::vector<HistoryPreview> out;
  out.reserve(reqs.size());
  for (const auto& req : reqs) {
    HistoryPreview preview{req.cwd, req.started_at, std::nullopt, std::nullopt, std::nullopt};
    // Any agent name other than "codex" is handled as Claude.
    TranscriptAgent agent = req.agent == "codex" ? TranscriptAgent::codex : TranscriptAgent::claude;
    auto path = agent == TranscriptAgent::codex ? find_codex_transcript(req.cwd, req.started_at)
                                                : find_claude_transcript(req.cwd, req.started_at);
    if (path) {
      auto tail = transcript_preview(*path, agent);
      if (tail.last) {
        preview.role = tail.last->first;
        preview.text = tail.last->second;
      }
      preview.user_text = std::move(tail.user_text);
    }
    out.push_back(std::move(preview));
  }
  return out;
}

std::vector<HistorySession> history_sessions(const std::vector<std::string>& cwds,
                                             std::optional<uint64_t> limit) {
  std::vector<HistorySession> sessions;
  auto preview_of = [](const fs::path& path, TranscriptAgent agent) -> std::optional<std::string> {
    // Only the last message is needed here, so the small tail is read directly, with no large read
    // and no use of the cache.
    auto tail = read_transcript_tail(path, transcript_tail_small, agent);
    if (!tail.last) return std::nullopt;
    return tail.last->second;
  };
  for (const auto& cwd : cwds) {
    auto folder = claude_projects_folder(cwd);
    if (!folder) continue;
    for (const auto& path : list_transcripts(*folder)) {
      auto head = read_transcript_head(path);
      if (!head || (head->cwd && *head->cwd != cwd)) continue;
      std::string stem = path.stem().string();
      if (!is_valid_utf8(stem)) continue;
      sessions.push_back({cwd, "claude", stem, head->started_at, file_mtime_ms(path),
                          preview_of(path, TranscriptAgent::claude), path_label(cwd)});
    }
  }
  for (const auto& path : codex_walk()) {
    auto head = read_transcript_head(path);
    // The walk covers every working folder, so sessions of folders not asked for are dropped here,
    // before their tails are read.
    if (!head || !head->cwd || std::find(cwds.begin(), cwds.end(), *head->cwd) == cwds.end()) continue;
    sessions.push_back({*head->cwd, "codex", codex_session_id(path), head->started_at, file_mtime_ms(path),
                        preview_of(path, TranscriptAgent::codex), path_label(*head->cwd)});
  }
  // Sorting comes before the limit is applied, so that each folder keeps its newest sessions. With
  // equal times, Claude sessions stay ahead of Codex ones, as they were added first.
  std::stable_sort(sessions.begin(), sessions.end(), [](const HistorySession& a, const HistorySession& b) {
    return a.updated_ms > b.updated_ms;
  });
  // The limit applies per folder, with both agents counted together: 20 by default, while 0 gives
  // an empty list.
  uint64_t per_cwd = limit.value_or(20);
  std::map<std::string, uint64_t> kept;
  std::vector<HistorySession> out;
  for (auto& session : sessions) {
    uint64_t& count = kept[session.cwd];
    if (count >= per_cwd) continue;
    ++count;
    out.push_back(std::move(session));
  }
  return out;
}

}  // namespace korvane
