// The interface's file access: `read_file_data_url` of a 90 MB audio file against
// `base64 -w0` of the same file, and one 4 MiB `write_file_atomically` against a plain
// write and fsync of the same bytes. Each data-URL run is a process of its own, so that
// its peak RSS is its own; the two kinds take turns. Prints median and range.
//
//   bench_file_access [rounds]
//   bench_file_access --child <kind> <file>   (one run; used by the above)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/file_access.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A multiple of 8, so the loop that fills the file in 8-byte steps reaches its last byte.
constexpr size_t kAudioBytes = 90'000'000;
constexpr size_t kWriteBytes = 4'194'304;

struct Run {
  double ms;
  double peak_mib;
};

// Starts `argv` with its output thrown away and answers its wall time and peak RSS.
Run run_process(const std::vector<std::string>& args) {
  // The pointers lead into args, which outlives the call, and execvp needs the null at the end.
  // The list is built before the fork, leaving the child only system calls to make.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only standard output is thrown away; error messages still reach the terminal. If the program
    // cannot be started the child exits with 127, which the parent treats like any other failure.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // wait4 gives the usage of this one child. RUSAGE_CHILDREN would give the largest peak of all
  // children so far, and a small run after a big one would show the big one's figure.
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // Covers the fork, the program's start and its exit as well as the work, for both kinds alike.
  std::chrono::duration<double, std::milli> spent = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return {spent.count(), usage.ru_maxrss / 1024.0};  // ru_maxrss is in KiB
}

// Sorts its own copy. The list must not be empty. The median is the element at size / 2: the
// fourth of 7, and the upper of the two middle ones for an even count.
void report(const char* name, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  std::printf("  %-34s median %8.1f %s  range %.1f-%.1f\n", name, values[values.size() / 2], unit,
              values.front(), values.back());
}

// The same rule as in report, so the ratios agree with the medians printed above them.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Any kind but "answer" stops at the data URL; "answer" also builds the JSON text around it. The
// first size is read before the result is moved away.
int child(const std::string& kind, const std::string& file) {
  auto read = korvane::read_file_data_url(file);
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    return 1;
  }
  size_t size = read->data_url.size();
  if (kind == "answer") size = korvane::file_data_url_text(std::move(*read)).text.size();
  std::printf("%zu\n", size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the rounds are read, since a child must do its one run and not start a benchmark
  // of its own.
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::string self = fs::read_symlink("/proc/self/exe").string();

  auto dir = fs::temp_directory_path() / ("bench-file-access-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto audio = (dir / "talk.mp3").string();
  {
    std::string bytes(kAudioBytes, '\0');
    // The fixed seed gives the same file in every run of the benchmark.
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    FILE* out = std::fopen(audio.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }

  std::printf("read_file_data_url of a %zu-byte file, %d rounds, each run its own process\n", kAudioBytes,
              rounds);
  std::vector<double> ours_ms, ours_mb, answer_ms, answer_mb, ref_ms, ref_mb;
  // The three kinds take turns within a round, so a change in the machine's load falls on all of
  // them.
  for (int round = 0; round < rounds; ++round) {
    auto ours = run_process({self, "--child", "body", audio});
    auto ref = run_process({"base64", "-w0", audio});
    auto answer = run_process({self, "--child", "answer", audio});
    ours_ms.push_back(ours.ms);
    ours_mb.push_back(ours.peak_mib);
    ref_ms.push_back(ref.ms);
    ref_mb.push_back(ref.peak_mib);
    answer_ms.push_back(answer.ms);
    answer_mb.push_back(answer.peak_mib);
  }
  report("read_file_data_url: time", ours_ms, "ms");
  report("read_file_data_url: peak RSS", ours_mb, "MiB");
  report("base64 -w0: time", ref_ms, "ms");
  report("base64 -w0: peak RSS", ref_mb, "MiB");
  report("with the answer's JSON: time", answer_ms, "ms");
  report("with the answer's JSON: peak RSS", answer_mb, "MiB");
  // The peak is turned from MiB back into bytes before the division: 257.5 MiB is about 270
  // million bytes, or 3.0 times the file. Base64 makes 4 characters of 3 bytes, so a single copy
  // of the data URL already takes about 1.33 times.
  std::printf(
      "  time ratio to base64 -w0: %.2f (goal <= 1.5); peak with the answer / file size: %.2f "
      "(goal < 3)\n",
      median(ours_ms) / median(ref_ms), median(answer_mb) * 1048576.0 / kAudioBytes);

  std::printf("\n4 MiB written %d times each, turn about\n", rounds * 3);
  std::string text(kWriteBytes, 'x');
  auto target = (dir / "notes.md").string();
  auto plain = (dir / "plain.md").string();
  std::vector<double> atomic_ms, plain_ms;
  // Both kinds write the same text in the same folder, each over its own file from the pass
  // before.
  for (int i = 0; i < rounds * 3; ++i) {
    auto start = Clock::now();
    if (auto s = korvane::write_file_atomically(target, text); !s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return 1;
    }
    atomic_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    // Opening and closing are inside the time, and so is the fsync, without which this would
    // mostly measure a copy into the page cache. A short write ends the benchmark.
    int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0)
      return 1;
    ::close(fd);
    plain_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report("write_file_atomically", atomic_ms, "ms");
  report("plain write + fsync", plain_ms, "ms");
  fs::remove_all(dir);
  return 0;
}
