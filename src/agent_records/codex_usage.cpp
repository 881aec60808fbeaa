/*
 * Finds the most recent Codex rate-limit record on disk and turns it into a usage report with a
 * short summary and a longer raw text. A reading lists the rollout files, sorts them by
 * modification time and searches the newest few, each backwards from its end, until one yields a
 * record; codex_report then formats that record against the current time. The poller repeats such
 * readings and emits each report as a page event until its signal is closed. Nothing is kept
 * between readings, so each one starts again from the folder.
 */
#include "agent_records/codex_usage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "agent_records/history_preview.hpp"
#include "agent_records/local_time.hpp"
#include "agent_records/usage_screen.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr size_t newest_files = 8;
constexpr int deepest_level = 4;
constexpr size_t chunk_size = 65536;
constexpr std::string_view no_record_text =
    "codex のセッションログに rate limit の記録がありません。\n"
    "codex が一度 API を呼ぶと記録されます。";

enum class FileVerdict { record, next_file };

// The largest unit that divides evenly wins: 10080 gives 週, 1440 gives 1日, 300 gives 5時間 and 90
// stays 90分. The order of the tests matters, since 10080 is also a whole number of days.
std::string window_label(int64_t minutes) {
  if (minutes == 10080) return "週";
  if (minutes % 1440 == 0) return std::to_string(minutes / 1440) + "日";
  if (minutes % 60 != 0) return std::to_string(minutes) + "分";
  return std::to_string(minutes / 60) + "時間";
}

// The verdict on one line, read from the last to the first: a record, the end of this
// file, or nothing (go on with the line before).
std::optional<FileVerdict> examine_line(std::string_view line, std::optional<RolloutLine>& record) {
  // A cheap text search spares most lines the JSON parse. A line that merely mentions the word
  // gets through and is settled by the decoding below.
  if (line.find("rate_limits") == std::string_view::npos) return std::nullopt;
  auto value = parse_json(line);
  if (!value) return std::nullopt;
  RolloutLine decoded;
  if (!decode_json(std::move(*value), decoded)) return std::nullopt;
  // A decoded line without payload.rate_limits ends the search in this file, even if older lines
  // hold a record. Limits with neither window are treated differently: the search goes on to the
  // line before.
  if (!decoded.payload || !decoded.payload->rate_limits) return FileVerdict::next_file;
  if (!decoded.payload->rate_limits->primary && !decoded.payload->rate_limits->secondary) return std::nullopt;
  record = std::move(decoded);
  return FileVerdict::record;
}

// Reads a rollout file from its end in chunks, so a long session's file is not read
// whole to find a record that usually sits near its end. A line that is not valid
// UTF-8 ends the file as an unreadable file would.
std::optional<RolloutLine> newest_record(const fs::path& path) {
  Fd fd = open_transcript(path);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  // The size is taken once, so lines appended during the read are left for the next reading.
  off_t position = info.st_size;
  std::string carry;  // the text after `position` not yet split into lines
  bool at_end = true;
  std::optional<RolloutLine> record;
  auto handle = [&](std::string_view line) -> std::optional<FileVerdict> {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) return FileVerdict::next_file;
    return examine_line(line, record);
  };
  std::string chunk;
  while (position > 0) {
    size_t take = static_cast<size_t>(std::min<off_t>(position, chunk_size));
    position -= static_cast<off_t>(take);
    chunk.resize(take);
    size_t got = 0;
    while (got < take) {
      // Reads at an absolute offset and repeats after a short read. An error, or a file that has
      // shrunk meanwhile, gives up on the whole file.
      ssize_t n = ::pread(fd.get(), chunk.data() + got, take - got, position + static_cast<off_t>(got));
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
    // The older chunk goes in front, which rejoins a line split by the chunk boundary. A file of
    // 100,000 bytes is read as bytes 34,464 to the end, then 0 to 34,464.
    carry.insert(0, chunk);
    // A final line feed does not start an extra empty line.
    if (at_end && !carry.empty() && carry.back() == '\n') carry.pop_back();
    at_end = false;
    size_t newline;
    // Only text after a line feed is a complete line. What stays in front of the first one may
    // begin in the chunk before, so it waits in carry.
    while ((newline = carry.rfind('\n')) != std::string::npos) {
      if (auto verdict = handle(std::string_view(carry).substr(newline + 1)))
        return *verdict == FileVerdict::record ? record : std::nullopt;
      carry.resize(newline);
    }
  }
  // The file's first line has no line feed before it and is examined here. An empty file never
  // enters the loop and ends with no record.
  if (!at_end) {
    if (auto verdict = handle(carry)) return *verdict == FileVerdict::record ? record : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status decode_json(JsonValue&& value, LimitWindow& out) {
  return decode_struct_into(std::move(value), "LimitWindow", out);
}
Status decode_json(JsonValue&& value, RateLimits& out) {
  return decode_struct_into(std::move(value), "RateLimits", out);
}
Status decode_json(JsonValue&& value, RolloutPayload& out) {
  return decode_struct_into(std::move(value), "Payload", out);
}
Status decode_json(JsonValue&& value, RolloutLine& out) {
  return decode_struct_into(std::move(value), "RolloutLine", out);
}

// Callers start with depth 0. Links are not followed when testing for a folder, so a link to a
// folder is not entered and cannot cause a loop. A folder that cannot be read is passed over, and
// files already added stay in the list.
void collect_rollout_files(const fs::path& folder, std::vector<RolloutFile>& list, int depth) {
  if (depth > deepest_level) return;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::error_code entry_error;
    auto status = it->symlink_status(entry_error);
    if (entry_error) continue;
    if (fs::is_directory(status)) {
      collect_rollout_files(it->path(), list, depth + 1);
    } else if (it->path().extension() == ".jsonl") {
      auto time = it->last_write_time(entry_error);
      list.emplace_back(it->path(), entry_error ? fs::file_time_type{} : time);
    }
  }
}

// The record must hold a payload with rate_limits, which are read unchecked; examine_line lets no
// other record through.
UsageReport codex_report(const RolloutLine& record, std::time_t now) {
  UsageReport report;
  report.ok = true;
  if (record.timestamp) report.at = parse_rfc3339_ms(*record.timestamp).value_or(0);
  const auto& limits = *record.payload->rate_limits;
  std::string summary;
  std::string raw;
  for (const auto* window : {&limits.primary, &limits.secondary}) {
    // A window lacking its percentage or length is left out. If both are, the summary falls back
    // to usage_empty_summary while ok stays true.
    if (!*window || !(*window)->used_percent || !(*window)->window_minutes) continue;
    double used = *(*window)->used_percent;
    int64_t minutes = *(*window)->window_minutes;
    std::string label = window_label(minutes);
    // Only the summary is rounded and clamped: 104.6 shows there as 100% but as 104.6% in the raw
    // text.
    double rounded = std::clamp(std::round(used), 0.0, 100.0);
    std::string part = label + " " + std::to_string(static_cast<int>(rounded)) + "%";
    // Keeping the reset time within half the range of time_t stops the subtraction of now from
    // overflowing; a value outside it just loses the remaining time.
    if (auto resets = (*window)->resets_at; resets &&
                                            *resets >= std::numeric_limits<std::time_t>::min() / 2 &&
                                            *resets <= std::numeric_limits<std::time_t>::max() / 2) {
      part += " あと " + format_remaining(std::chrono::seconds(*resets - now), minutes >= 1440);
    }
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.1f", used);
    if (!summary.empty()) {
      summary += " \u00B7 ";
      raw += '\n';
    }
    summary += part;
    raw += label + " (" + std::to_string(minutes) + "分ウィンドウ): " + percent + "% 使用";
  }
  report.summary = summary.empty() ? std::string(usage_empty_summary) : summary;
  report.raw = raw;
  return report;
}

UsageReport codex_usage_now(std::time_t now) {
  std::vector<RolloutFile> files;
  if (auto profile = profile_dir()) collect_rollout_files(*profile / ".codex" / "sessions", files, 0);
  // Newest first, and it has to precede the cut to newest_files. Files with equal times keep the
  // order in which they were listed.
  std::stable_sort(files.begin(), files.end(),
                   [](const RolloutFile& a, const RolloutFile& b) { return a.second > b.second; });
  if (files.size() > newest_files) files.resize(newest_files);
  // The first file with a record settles it, so file times decide and timestamps of records in
  // different files are not compared.
  for (const auto& [path, unused] : files)
    if (auto record = newest_record(path)) return codex_report(*record, now);
  return UsageReport{std::string(usage_empty_summary), std::string(no_record_text), 0, false};
}

UsageReport codex_usage_now() { return codex_usage_now(std::time(nullptr)); }

void codex_usage_poller(std::shared_ptr<EventSink> sink, std::chrono::milliseconds wait,
                        RefreshSignal& signal) {
  while (!signal.closed()) {
    auto report = codex_usage_now();
    log_line("[codex-usage]", report.summary);
    (void)emit_page_event(sink, codex_usage_event, report);
    // A timeout simply falls through to the next reading; a signal does the same after a log line,
    // and closing ends the task without waiting out the interval.
    auto waited = signal.wait_for(wait);
    if (waited == RefreshSignal::WaitEnd::closed) return;
    if (waited == RefreshSignal::WaitEnd::signalled) log_line("[codex-usage]", "manual refresh requested");
  }
}

void codex_usage_poller(std::shared_ptr<EventSink> sink) {
  codex_usage_poller(std::move(sink), std::chrono::seconds(60), codex_refresh_signal());
}

}  // namespace korvane
