#pragma once

// What the benchmarks that run each configuration in a process of their own share: the
// run of one such process, which prints its figures as "name value" lines, and the
// median and range over the rounds.

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace korvane::bench {

using Metrics = std::map<std::string, double>;

// CPU time this process has used, user and system, in seconds.
inline double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's peak resident memory in MiB.
inline double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// Set (SMOKE=1) by bench/smoke, which only shows that each benchmark still runs: the
// shortest run that still goes every way the full one does, its figures meaningless.
inline bool smoke() {
  const char* value = std::getenv("SMOKE");
  return value != nullptr && *value != '\0';
}

inline void print_metrics(const Metrics& metrics) {
  for (const auto& [key, value] : metrics) std::printf("%s %.6f\n", key.c_str(), value);
  std::fflush(stdout);
}

// The figures of print_metrics read back.
inline Metrics parse_metrics(const std::string& text) {
  Metrics metrics;
  std::istringstream lines(text);
  for (std::string key; lines >> key;) lines >> metrics[key];
  return metrics;
}

struct MeasuredRun {
  Metrics metrics;
  std::string log;  // what the process wrote to its standard error
  bool ok = false;  // it ended with status 0
};

// Runs `program` with `args`, reading the figures it prints; its standard error goes to
// a temporary file rather than a pipe, so a chatty log can never block it.
inline MeasuredRun run_measurement(const std::string& program, std::vector<std::string> args) {
  auto out = make_pipe();
  if (!out) throw std::runtime_error(out.error());
  char log_path[] = "/tmp/korvane-bench-log-XXXXXX";
  int log = ::mkstemp(log_path);
  if (log < 0) throw std::runtime_error("mkstemp");
  ChildLaunch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.cwd = "/";
  launch.env = Environment::current();
  launch.stdout_fd = out->write_end.get();
  launch.stderr_fd = log;
  auto pid = start_child(launch);
  out->write_end.reset();
  if (!pid) {
    ::close(log);
    ::unlink(log_path);
    throw std::runtime_error(pid.error());
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out->read_end.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  auto status = wait_child(*pid);
  MeasuredRun run;
  run.metrics = parse_metrics(text);
  std::ifstream errors(log_path);
  run.log.assign(std::istreambuf_iterator<char>(errors), {});
  ::close(log);
  ::unlink(log_path);
  run.ok = status && *status == 0;
  return run;
}

struct Summary {
  double median = 0, low = 0, high = 0;
};

inline Summary summarise(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// "median [low to high]" with one printf conversion for the three.
inline std::string format(const Summary& s, const char* conversion) {
  char text[128];
  std::string f = std::string(conversion) + " [" + conversion + " to " + conversion + "]";
  std::snprintf(text, sizeof text, f.c_str(), s.median, s.low, s.high);
  return text;
}

inline std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace korvane::bench
