// Transcript previews over a large profile: 400 Codex rollouts and 200 Claude
// transcripts of 1 to 20 MB each (sparse in the middle, real at head and tail), the
// call times of history_sessions and history_previews, with the page cache cold
// (every file's pages dropped before each call) or warm.
//
//   bench_history setup DIR
//   bench_history run DIR sessions|previews cold|warm CALLS
// Prints "p50 <ms> p99 <ms>" for one process; run the configurations interleaved, each
// in a process of its own, with scripts or by hand.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "agent_records/history_preview.hpp"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

// Shared origin for the timestamps that setup writes and the start times that run asks for. Claude
// files step one minute from it, Codex files one hour. A change here needs a fresh setup, or the
// requests no longer match the files on disk.
constexpr int64_t base_ms = 1'780'000'000'000;
constexpr int folders = 10;

// Spreads the files evenly by index modulo 10, so each folder gets 20 of the 200 Claude files and
// 40 of the 400 Codex ones.
std::string cwd_of(int i) { return "/work/project" + std::to_string(i % folders); }

// Drops the milliseconds and formats in UTC, so the Codex day folders cut from this text don't
// depend on the machine's time zone.
std::string iso(int64_t ms) {
  std::time_t seconds = ms / 1000;
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// Places the tail so that it ends exactly at size. The gap after the head is never written, so it
// reads as zero bytes and needs no disk blocks on file systems with sparse files. The size must be
// larger than head and tail together: the smallest file is 1 MiB, the tail a little over 300 KiB.
void write_sparse(const fs::path& path, const std::string& head, const std::string& tail, off_t size) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::exit(1);
  if (::pwrite(fd, head.data(), head.size(), 0) < 0 ||
      ::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) < 0)
    std::exit(1);
  ::close(fd);
}

std::string tail_lines(bool codex, size_t bytes, int n) {
  // The line end closes the run of zero bytes before the tail, so the first record starts on a
  // line of its own.
  std::string out = "\n";
  int i = 0;
  while (out.size() < bytes) {
    // Records 0, 10, 20 and so on are the user's, the nine after each the assistant's.
    bool user = i++ % 10 == 0;
    std::string text =
        std::string(user ? "question " : "answer ") + std::to_string(n) + " " + std::string(800, 'x');
    if (codex)
      out += R"({"type":"response_item","payload":{"type":"message","role":")" +
             std::string(user ? "user" : "assistant") + R"(","content":[{"type":"output_text","text":")" +
             text + "\"}]}}\n";
    else
      out += R"({"type":")" + std::string(user ? "user" : "assistant") +
             R"(","message":{"content":[{"type":"text","text":")" + text + "\"}]}}\n";
  }
  return out;
}

void setup(const fs::path& dir) {
  // A fixed seed repeats the same file sizes on each setup with the same standard library. Both
  // loops draw from this one generator, so swapping them or changing the first count also changes
  // the sizes of the Codex files.
  std::mt19937 random(7);
  std::uniform_int_distribution<off_t> size_mb(1, 20);
  for (int i = 0; i < 200; ++i) {
    std::string cwd = cwd_of(i);
    auto path = dir / ".claude" / "projects" / claude_project_dir(cwd) / ("s" + std::to_string(i) + ".jsonl");
    std::string head =
        R"({"type":"user","cwd":")" + cwd + R"(","timestamp":")" + iso(base_ms + i * 60000) + "\"}\n";
    write_sparse(path, head, tail_lines(false, 300 * 1024, i), size_mb(random) << 20);
  }
  for (int i = 0; i < 400; ++i) {
    std::string cwd = cwd_of(i);
    // The LL suffix makes the product 64 bits wide; as an int it would overflow from i = 597.
    int64_t start = base_ms + i * 3600000LL;
    // Turns the date into three nested folders. For i = 4 the start is 2026-05-29T00:26:40Z, which
    // gives 2026/05/29.
    std::string day = iso(start).substr(0, 10);
    day[4] = '/';
    day[7] = '/';
    auto path = dir / ".codex" / "sessions" / day /
                ("rollout-" + std::to_string(i) + "-0190a1b2-c3d4-e5f6-0718-293a4b5c6d7e.jsonl");
    std::string head =
        R"({"timestamp":")" + iso(start) + R"(","type":"session_meta","payload":{"cwd":")" + cwd + "\"}}\n";
    write_sparse(path, head, tail_lines(true, 300 * 1024, i), size_mb(random) << 20);
  }
}

// Covers file contents only: directory entries and inodes may stay cached. Length 0 in the fadvise
// call means up to the end of the file.
void drop_pages(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "setup") == 0) {
    setup(argv[2]);
    return 0;
  }
  if (argc != 6 || std::strcmp(argv[1], "run") != 0) {
    std::fprintf(stderr, "usage: bench_history setup DIR | run DIR sessions|previews cold|warm CALLS\n");
    return 2;
  }
  fs::path dir = argv[2];
  bool sessions = std::strcmp(argv[3], "sessions") == 0;
  bool cold = std::strcmp(argv[4], "cold") == 0;
  int calls = std::atoi(argv[5]);
  ::setenv("HOME", dir.c_str(), 1);
  // What the interface asks: its two open folders; previews of ten remembered sessions.
  std::vector<std::string> cwds = {cwd_of(0), cwd_of(1)};
  // Repeats the formulas of setup, so each request names the folder and start time of a file that
  // exists. With i = 3, n is 21: a Claude session in /work/project1 that starts 1,260,000 ms after
  // base_ms. The largest n is 63, below both file counts.
  std::vector<PreviewReq> reqs;
  for (int i = 0; i < 10; ++i) {
    bool codex = i % 2 == 0;
    int n = i * 7;
    reqs.push_back(
        {cwd_of(n), codex ? "codex" : "claude", codex ? base_ms + n * 3600000LL : base_ms + n * 60000});
  }
  std::vector<double> times;
  size_t answers = 0;
  // An untimed call fills the cache for a warm run. Its answers still count, so the printed total
  // covers one call more than CALLS.
  if (!cold) answers += sessions ? history_sessions(cwds, 20).size() : history_previews(reqs).size();
  for (int i = 0; i < calls; ++i) {
    // Must stay before the clock starts, or the walk over 600 files would be timed too.
    if (cold) drop_pages(dir);
    auto start = std::chrono::steady_clock::now();
    answers += sessions ? history_sessions(cwds, 20).size() : history_previews(reqs).size();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // Needs the sorted times. The index is rounded down and capped at the last one: with 20 calls
  // p99 takes index 19, the slowest call, so a meaningful p99 needs many more calls.
  auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))];
  };
  std::printf("%s %s p50 %.2f p99 %.2f ms (answers %zu)\n", argv[3], argv[4], at(0.5), at(0.99), answers);
  return 0;
}
