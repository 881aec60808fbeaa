#pragma once

// Previews of past agent conversations, read from the agents' own transcripts (JSON
// lines under .claude/projects and .codex/sessions of the profile folder). Nothing here
// writes a file, and every read is bounded: the first 20 lines of a file, its last
// 256 KiB (4 MiB once, cached, when the user's last message lies further back), 2000
// lines of that tail, and 400 files of the Codex walk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fd.hpp"
#include "util/json_reader.hpp"

namespace korvane {

enum class TranscriptAgent { claude, codex };

struct PreviewReq {
  std::string cwd;
  std::string agent;
  int64_t started_at = 0;
  static constexpr std::string_view json_name = "PreviewReq";
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &PreviewReq::cwd), json_field("agent", &PreviewReq::agent),
                      json_field("started_at", &PreviewReq::started_at)};
  }
};

// The object form (other keys ignored, a repeated key refused) or the array of the
// three values in order.
Status decode_json(JsonValue&& value, PreviewReq& out);

struct HistoryPreview {
  std::string cwd;
  int64_t started_at = 0;
  std::optional<std::string> text;
  std::optional<std::string> role;
  std::optional<std::string> user_text;

  static constexpr std::string_view json_name = "HistoryPreview";
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &HistoryPreview::cwd),
                      json_field("started_at", &HistoryPreview::started_at),
                      json_field("text", &HistoryPreview::text), json_field("role", &HistoryPreview::role),
                      json_field("user_text", &HistoryPreview::user_text)};
  }
};

struct HistorySession {
  std::string cwd;
  std::string agent;
  std::string session_id;
  int64_t started_at = 0;
  int64_t updated_ms = 0;
  std::optional<std::string> preview;
  std::optional<std::string> label;

  static constexpr std::string_view json_name = "HistorySession";
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &HistorySession::cwd),
                      json_field("agent", &HistorySession::agent),
                      json_field("session_id", &HistorySession::session_id),
                      json_field("started_at", &HistorySession::started_at),
                      json_field("updated_ms", &HistorySession::updated_ms),
                      json_field("preview", &HistorySession::preview),
                      json_field("label", &HistorySession::label)};
  }
};

struct TranscriptHead {
  std::optional<std::string> cwd;
  int64_t started_at = 0;
};

struct TailPreview {
  std::optional<std::pair<std::string, std::string>> last;  // role, clipped text
  std::optional<std::string> user_text;
};

inline constexpr size_t transcript_tail_small = 262144;
inline constexpr size_t transcript_tail_large = 4194304;

std::vector<HistorySession> history_sessions(const std::vector<std::string>& cwds,
                                             std::optional<uint64_t> limit);
std::vector<HistoryPreview> history_previews(const std::vector<PreviewReq>& reqs);

// An agent's file opened for reading: regular files only, no link at its name, and
// without blocking on a FIFO that someone left in the folder. Invalid when it cannot
// be opened.
Fd open_transcript(const std::filesystem::path& path);

std::string claude_project_dir(std::string_view cwd);
std::optional<TranscriptHead> read_transcript_head(const std::filesystem::path& path);
TailPreview read_transcript_tail(const std::filesystem::path& path, size_t limit, TranscriptAgent agent);
TailPreview transcript_preview(const std::filesystem::path& path, TranscriptAgent agent);
std::optional<std::filesystem::path> find_claude_transcript(const std::string& cwd, int64_t started_at);
std::optional<std::filesystem::path> find_codex_transcript(const std::string& cwd, int64_t started_at);
std::string clip_preview(std::string_view text);
bool is_real_text(std::string_view text);
std::vector<std::filesystem::path> list_dir_desc(const std::filesystem::path& folder);
int64_t file_mtime_ms(const std::filesystem::path& path);

// How many 4 MiB tail reads the process has made; lets tests see the cache at work.
uint64_t large_tail_reads();

}  // namespace korvane
