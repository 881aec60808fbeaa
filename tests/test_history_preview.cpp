// Transcript previews over a temporary profile folder: the finders' time windows and
// date folders, the tail's bounds and message filters, the user-text cache, and the
// session listing's order and per-folder limit.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/paths.hpp"
#include "agent_records/history_preview.hpp"
#include "support.hpp"
#include "util/json_record.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// At 20:26:40.000 UTC, 12,800 seconds before the midnight used below, so offsets of a few minutes
// stay within 28 May and inside one date folder.
constexpr int64_t base_ms = 1'780'000'000'000;  // 2026-05-28

// Splits ms into whole seconds and a three-digit remainder, so base_ms + 2 becomes
// 2026-05-28T20:26:40.002Z. Needs a non-negative ms, since a negative remainder would print a
// minus sign inside the fraction.
std::string iso(int64_t ms) {
  std::time_t seconds = ms / 1000;
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text) + millis;
}

// The text goes into the JSON string as it is, so a caller must escape quotes and line breaks
// itself. Extra holds whole members and must end with a comma, because the message member follows
// it directly.
std::string claude_line(const std::string& type, const std::string& text, const std::string& extra = "") {
  return R"({"type":")" + type + R"(",)" + extra + R"("message":{"content":[{"type":"text","text":")" +
         text + R"("}]}})" + "\n";
}

// An empty cwd leaves the member out altogether rather than writing an empty string, which is how
// a test gets a transcript that names no folder.
std::string claude_head(int64_t ms, const std::string& cwd = "") {
  std::string cwd_member = cwd.empty() ? "" : R"("cwd":")" + cwd + R"(",)";
  return R"({"type":"summary",)" + cwd_member + R"("timestamp":")" + iso(ms) + "\"}\n";
}

std::string codex_message(const std::string& role, const std::string& text) {
  return R"({"type":"response_item","payload":{"type":"message","role":")" + role +
         R"(","content":[{"type":"output_text","text":")" + text + R"("}]}})" + "\n";
}

// Here the cwd sits inside the payload while the timestamp stays at the top level, unlike
// claude_head, which puts both at the top.
std::string codex_head(int64_t ms, const std::string& cwd) {
  return R"({"timestamp":")" + iso(ms) + R"(","type":"session_meta","payload":{"cwd":")" + cwd +
         "\"}}\n";
}

// Sets access and modification time alike; base_ms + 10 becomes 1780000000 seconds and 10,000,000
// nanoseconds. The assertion returns from this helper only, so after a failure the calling test
// runs on.
void set_mtime(const fs::path& path, int64_t ms) {
  timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call reads it.
void append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// Adds whole lines until the size is reached, so the result may run over by part of a line but is
// never cut in the middle of one. The role is assistant, so padding pushes a user message further
// from the end without adding another.
std::string assistant_padding(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += claude_line("assistant", std::string(1000, 'p'));
  return out;
}

class HistoryPreviewTest : public ::testing::Test {
 protected:
  // The home is built from the profile's path, and TearDown ends it while the temporary folder
  // object still exists.
  void SetUp() override { home_.emplace(profile.path()); }
  void TearDown() override { home_.reset(); }

  // The folder name comes from the function under test, so these tests follow its mapping;
  // ProjectFolderNames is what pins the mapping itself.
  fs::path claude_folder(const std::string& cwd) {
    auto folder = profile.path() / ".claude" / "projects" / claude_project_dir(cwd);
    fs::create_directories(folder);
    return folder;
  }
  // The date is a relative path such as 2026/05/28, which creates three nested folders.
  fs::path codex_folder(const std::string& date) {
    auto folder = profile.path() / ".codex" / "sessions" / date;
    fs::create_directories(folder);
    return folder;
  }

  testing::TempDir profile;
  std::optional<testing::ScopedHome> home_;
};

// Colon, backslash, slash, underscore and dot each become one dash. The accented letter takes two
// bytes in UTF-8 but also gives a single dash, so replacement goes by character and not by byte.
TEST_F(HistoryPreviewTest, ProjectFolderNames) {
  EXPECT_EQ(claude_project_dir("C:\\Users\\me\\my_app"), "C--Users-me-my-app");
  EXPECT_EQ(claude_project_dir("/home/me/caf\u00E9.d"), "-home-me-caf--d");
}

TEST_F(HistoryPreviewTest, ClaudeFinderTakesTheNearestStartWithinTenMinutes) {
  const std::string cwd = "/work/app";
  // Two files would beat near.jsonl by starting exactly at base_ms: other.jsonl is ruled out by
  // its cwd and notes.txt by its extension.
  auto folder = claude_folder(cwd);
  write_file(folder / "far.jsonl", claude_head(base_ms + 600000, cwd) + claude_line("user", "far"));
  write_file(folder / "near.jsonl", claude_head(base_ms - 300000) + claude_line("user", "near"));
  write_file(folder / "other.jsonl", claude_head(base_ms, "/elsewhere") + claude_line("user", "x"));
  write_file(folder / "notes.txt", claude_head(base_ms, cwd));
  // Starts before and after the requested time count alike: near is 300,000 ms away and far
  // 600,000 ms. One millisecond past far's start, far wins. At base_ms + 1,200,001 it is 600,001
  // ms away, just over the ten minutes, and nothing is found.
  EXPECT_EQ(find_claude_transcript(cwd, base_ms), folder / "near.jsonl");
  EXPECT_EQ(find_claude_transcript(cwd, base_ms + 600000 + 1), folder / "far.jsonl");
  EXPECT_EQ(find_claude_transcript(cwd, base_ms + 1200001), std::nullopt);

  // A transcript without any cwd belongs to the folder that holds it.
  auto previews = history_previews({{cwd, "claude", base_ms - 200000}});
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].text, "near");
  EXPECT_EQ(previews[0].role, "user");
  EXPECT_EQ(previews[0].user_text, "near");
  // A request without a transcript still yields an entry, with its cwd and start repeated and the
  // three text members null.
  auto none = history_previews({{"/nowhere", "claude", base_ms}});
  EXPECT_EQ(record_text(none[0]),
            R"({"cwd":"/nowhere","started_at":1780000000000,"text":null,"role":null,"user_text":null})");
}

TEST_F(HistoryPreviewTest, CodexFinderLooksAtTheDaysAround) {
  const std::string cwd = "/work/app";
  // Started just after midnight UTC, written into the previous day's folder.
  const int64_t midnight = 1'780'012'800'000;  // 2026-05-29T00:00:00Z
  // The session starts at 23:59:00 and the request is for 00:00:30 the next day, 90 seconds apart.
  // Looking in the request's own date folder alone would miss it.
  auto path = codex_folder("2026/05/28") / "rollout-2026-05-28T23-59-00-0190a1b2-c3d4-e5f6-0718-293a4b5c6d7e.jsonl";
  write_file(path, codex_head(midnight - 60000, cwd) + codex_message("user", "hello") +
                       codex_message("assistant", "hi there"));
  EXPECT_EQ(find_codex_transcript(cwd, midnight + 30000), path);
  EXPECT_EQ(find_codex_transcript("/work/other", midnight + 30000), std::nullopt);
  auto previews = history_previews({{cwd, "codex", midnight + 30000}});
  // The preview text is the last message of either role, while user_text is the last one from the
  // user, so the two differ when the assistant spoke last.
  EXPECT_EQ(previews[0].text, "hi there");
  EXPECT_EQ(previews[0].role, "assistant");
  EXPECT_EQ(previews[0].user_text, "hello");
}

TEST_F(HistoryPreviewTest, TailPassesOverWhatIsNoRealMessage) {
  // Everything after the assistant line must be skipped: meta and sidechain entries, command
  // markup, an image placeholder, a caveat, blank content given as a plain string, and a line that
  // is not JSON. If one of them counted, it would replace the last message or the user text.
  auto path = claude_folder("/w") / "t.jsonl";
  write_file(path, claude_head(base_ms) + claude_line("user", "real question") +
                       claude_line("assistant", "  spaced   answer\\n text ") +
                       claude_line("user", "meta", R"("isMeta":true,)") +
                       claude_line("user", "side", R"("isSidechain":true,)") +
                       claude_line("user", "<command-name>x</command-name>") +
                       claude_line("user", "[Image #1]") + claude_line("user", "Caveat: local") +
                       R"({"type":"user","message":{"content":"   "}})" "\n" + "not json\n");
  auto tail = read_transcript_tail(path, transcript_tail_small, TranscriptAgent::claude);
  ASSERT_TRUE(tail.last);
  EXPECT_EQ(tail.last->first, "assistant");
  // The doubled backslash puts a JSON escape in the file, which decodes to a line break; it
  // collapses with the spaces around it into one space.
  EXPECT_EQ(tail.last->second, "spaced answer text");
  EXPECT_EQ(tail.user_text, "real question");
}

// The limit counts characters, not bytes: 301 letters of three bytes each keep their first 900
// bytes. Exactly 300 characters stay unchanged, without an ellipsis. The ideographic space U+3000
// counts as white space, both for collapsing and for deciding that a text is blank.
TEST_F(HistoryPreviewTest, ClipKeepsThreeHundredCharacters) {
  std::string exact(300, 'a');
  EXPECT_EQ(clip_preview(exact), exact);
  EXPECT_EQ(clip_preview(exact + "b"), exact + "\u2026");
  std::string wide;
  for (int i = 0; i < 301; ++i) wide += "\u3042";
  EXPECT_EQ(clip_preview(wide), wide.substr(0, 900) + "\u2026");
  EXPECT_EQ(clip_preview(" a \t\n b\u3000c "), "a b c");
  EXPECT_FALSE(is_real_text(" \u3000 "));
}

TEST_F(HistoryPreviewTest, LongTranscriptsUseTheLargeReadOnceAndTheCache) {
  auto path = claude_folder("/w") / "long.jsonl";
  write_file(path, claude_head(base_ms) + claude_line("user", "old question") +
                       assistant_padding(transcript_tail_small + 10));
  // The counter is compared by its growth, since earlier tests in the same process may already
  // have raised it.
  auto reads = large_tail_reads();
  // The padding alone exceeds the small tail, so the question can be found only by the large read,
  // which is counted once.
  auto first = transcript_preview(path, TranscriptAgent::claude);
  EXPECT_EQ(first.user_text, "old question");
  EXPECT_EQ(first.last->second, std::string(300, 'p') + "\u2026");
  EXPECT_EQ(large_tail_reads(), reads + 1);

  // With 100 KiB more, the small tail still covers what was added, so the remembered question is
  // good without another large read.
  append(path, assistant_padding(100 * 1024));
  EXPECT_EQ(transcript_preview(path, TranscriptAgent::claude).user_text, "old question");
  EXPECT_EQ(large_tail_reads(), reads + 1);

  // More than 256 KiB has now been added, so a user message could sit in new bytes that the small
  // tail does not reach. The remembered text no longer suffices and a second large read follows.
  append(path, assistant_padding(300 * 1024));
  EXPECT_EQ(transcript_preview(path, TranscriptAgent::claude).user_text, "old question");
  EXPECT_EQ(large_tail_reads(), reads + 2);

  // A user message in the last 256 KiB comes from the small read.
  append(path, claude_line("user", "new question"));
  EXPECT_EQ(transcript_preview(path, TranscriptAgent::claude).user_text, "new question");
  EXPECT_EQ(large_tail_reads(), reads + 2);
}

TEST_F(HistoryPreviewTest, UserTextBeyondTheLargeReadIsNotFound) {
  auto path = claude_folder("/w") / "huge.jsonl";
  write_file(path, claude_head(base_ms) + claude_line("user", "ancient") +
                       assistant_padding(transcript_tail_large + 10));
  EXPECT_EQ(transcript_preview(path, TranscriptAgent::claude).user_text, std::nullopt);
  // The first call found no user text even with the large read. That empty result is remembered
  // too, so a small growth does not trigger the large read again.
  append(path, assistant_padding(10 * 1024));
  auto reads = large_tail_reads();
  EXPECT_EQ(transcript_preview(path, TranscriptAgent::claude).user_text, std::nullopt);
  EXPECT_EQ(large_tail_reads(), reads);

  // Beyond the last 2000 lines: small lines, still within 256 KiB.
  auto lines = claude_folder("/w") / "lines.jsonl";
  std::string many = claude_head(base_ms) + claude_line("user", "early");
  // Each of these lines is 20 bytes, 40,000 in all, so the byte bound is far off. The user line is
  // the 2001st from the end, and the line limit alone hides it.
  for (int i = 0; i < 2000; ++i) many += R"({"type":"progress"})" "\n";
  write_file(lines, many);
  EXPECT_EQ(read_transcript_tail(lines, transcript_tail_small, TranscriptAgent::claude).user_text,
            std::nullopt);
}

TEST_F(HistoryPreviewTest, OverlongLinesAreSkipped) {
  auto path = claude_folder("/w") / "wide.jsonl";
  // The text alone is 262,144 bytes, or 256 KiB, and the JSON around it makes the line longer. It
  // is passed over even though the large read is asked for, leaving the user line as the last
  // message.
  write_file(path, claude_head(base_ms) + claude_line("user", "short") +
                       claude_line("assistant", std::string(262144, 'w')));
  auto tail = read_transcript_tail(path, transcript_tail_large, TranscriptAgent::claude);
  EXPECT_EQ(tail.last->second, "short");
}

TEST_F(HistoryPreviewTest, SessionsAreListedNewestFirstWithAPerFolderLimit) {
  const std::string a = "/work/alpha";
  const std::string b = "/work/beta";
  auto folder_a = claude_folder(a);
  for (int i = 0; i < 3; ++i) {
    auto path = folder_a / ("a" + std::to_string(i) + ".jsonl");
    write_file(path, claude_head(base_ms + i, a) + claude_line("user", "alpha " + std::to_string(i)));
    // The times interleave with those of the second folder: 0, 10 and 20 ms here against 5, 15 and
    // 25 ms there. A list that merely joined the folders would show the wrong order.
    set_mtime(path, base_ms + i * 10);
  }
  auto day = codex_folder("2026/05/28");
  // The session id is the UUID at the end of the file name, with its letter case kept; a name
  // without one gives the whole stem.
  const char* ids[] = {"rollout-2026-05-28T10-00-00-0190a1b2-c3d4-e5f6-0718-293a4b5c6d7e",
                       "rollout-2026-05-28T11-00-00-0190A1B2-C3D4-E5F6-0718-293A4B5C6D7F",
                       "rollout-plain"};
  for (int i = 0; i < 3; ++i) {
    auto path = day / (std::string(ids[i]) + ".jsonl");
    write_file(path, codex_head(base_ms, b) + codex_message("assistant", "beta " + std::to_string(i)));
    set_mtime(path, base_ms + 5 + i * 10);
  }
  write_file(day / "foreign.jsonl", codex_head(base_ms, "/else") + codex_message("user", "x"));

  // The limit of two drops the oldest of each folder, at 0 and 5 ms, and the rest merge as 25, 20,
  // 15 and 10 ms. The foreign file takes no place because its cwd was not asked for.
  auto sessions = history_sessions({a, b}, 2);
  std::vector<std::string> order;
  for (const auto& s : sessions) order.push_back(s.session_id);
  EXPECT_EQ(order, (std::vector<std::string>{"rollout-plain", "a2", "0190A1B2-C3D4-E5F6-0718-293A4B5C6D7F", "a1"}));
  // The start comes from the timestamp in the head (base_ms + 2) and the update time from the
  // file's modification time (base_ms + 20). The label is the last part of the cwd.
  EXPECT_EQ(record_text(sessions[1]),
            R"({"cwd":"/work/alpha","agent":"claude","session_id":"a2","started_at":1780000000002,)"
            R"("updated_ms":1780000000020,"preview":"alpha 2","label":"alpha"})");
  EXPECT_EQ(sessions[0].agent, "codex");
  EXPECT_EQ(sessions[0].preview, "beta 2");
  // A limit of zero lists nothing, while no limit at all lists every session of the folder.
  EXPECT_TRUE(history_sessions({a, b}, 0).empty());
  EXPECT_EQ(history_sessions({a}, std::nullopt).size(), 3u);
}

TEST_F(HistoryPreviewTest, PreviewRequestsDecodeStrictly) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Unknown members are ignored and the array form is accepted, but missing, repeated or wrongly
  // typed members are refused. 9223372036854775808 is one more than a signed 64-bit integer can
  // hold.
  const Case cases[] = {
      {R"({"cwd":"/w","agent":"codex","started_at":5,"extra":1})", true},
      {R"(["/w","claude",5])", true},
      {R"({"cwd":"/w","agent":"codex"})", false},
      {R"({"cwd":"/w","cwd":"/x","agent":"codex","started_at":5})", false},
      {R"({"cwd":"/w","agent":"codex","started_at":1.5})", false},
      {R"({"cwd":"/w","agent":"codex","started_at":9223372036854775808})", false},
      {R"({"cwd":1,"agent":"codex","started_at":5})", false},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.json);
    // Every case must parse, so that a refusal comes from decoding; even the repeated cwd gets
    // through the parser.
    ASSERT_TRUE(value) << c.json;
    PreviewReq req;
    EXPECT_EQ(static_cast<bool>(decode_json(std::move(*value), req)), c.ok) << c.json;
  }
}

}  // namespace
}  // namespace korvane
