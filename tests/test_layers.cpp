// The layer rules of src/, read from the includes themselves: every folder may include
// only what lies below it, so a subsystem can be built, linked and tested without the
// ones above it. A failure names each include that points the wrong way.
//
//   util                          nothing of ours
//   platform                      util
//   session                       util, platform
//   desktop, records, workspace,  util, platform, session
//   browser, bridge, window
//   toolhost, phone               the above (the tool host hands desktop calls over,
//                                 the phone reuses the workspace's file functions)
//   app                           every subsystem
//   platform/gtk                  util, platform and the seams it binds to the web view
//   platform/x11                  util and platform (ranked with platform, so the
//                                 desktop automation above may use it)
//   bin                           anything
//
// Besides: any folder's records.hpp (the plain records a subsystem shares) may be
// included from session upwards, and records include only util, platform and other
// records; app/handle.hpp, the managed state every command body is a function of, may
// be included from session upwards; only a subsystem's register.cpp includes the
// dispatcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path source_root = fs::path(KORVANE_SOURCE_DIR) / "src";

std::string folder_of(const std::string& path) {
  if (path.rfind("platform/gtk/", 0) == 0) return "platform/gtk";
  if (path.rfind("platform/x11/", 0) == 0) return "platform/x11";
  return path.substr(0, path.find('/'));
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

const std::map<std::string, int> layer_rank = {
    {"util", 0},     {"platform", 1}, {"platform/x11", 1}, {"session", 2}, {"desktop", 3}, {"records", 3},
    {"workspace", 3}, {"browser", 3}, {"bridge", 3},  {"window", 3},  {"toolhost", 4},
    {"phone", 4},    {"app", 5},      {"bin", 7},     {"tools", 7},
};

// The headers through which the window's GTK layer reaches the program it shows.
const std::set<std::string> gtk_seams = {"util/sinks.hpp", "app/command_call.hpp",
                                         "app/handle.hpp"};

const std::set<std::string> dispatcher_headers = {"app/commands.hpp", "app/command_args.hpp",
                                           "app/command_call.hpp"};

// Why `from` may not include `to`, or empty when it may.
std::string refusal(const std::string& from, const std::string& to) {
  std::string source = folder_of(from), target = folder_of(to);
  if (source == target) return {};
  if (dispatcher_headers.contains(to) && file_name(from) == "register.cpp" && source != "app")
    return {};
  if (source == "platform/gtk") {
    if (target == "util" || target == "platform" || gtk_seams.contains(to)) return {};
    return "the GTK layer includes only util, platform and its seams";
  }
  if (target == "platform/gtk")
    return source == "bin" ? "" : "only the programs include the GTK layer";
  if (source == "platform/x11") {
    if (target == "util" || target == "platform") return {};
    return "the X11 layer includes only util and platform";
  }
  if (!layer_rank.contains(source) || !layer_rank.contains(target)) return "unknown folder";
  bool records_file = file_name(from) == "records.hpp" || file_name(from) == "records.cpp";
  if (records_file) {
    if (target == "util" || target == "platform" || file_name(to) == "records.hpp") return {};
    return "records include only util, platform and other records";
  }
  if (layer_rank.at(source) >= 2 && (file_name(to) == "records.hpp" || to == "app/handle.hpp"))
    return {};
  if (layer_rank.at(target) < layer_rank.at(source)) return {};
  return layer_rank.at(target) == layer_rank.at(source) ? "a sibling subsystem" : "an upper layer";
}

struct Include {
  std::string from;
  std::string to;
};

std::vector<std::string> source_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
    auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp"))
      files.push_back(fs::relative(entry.path(), source_root).generic_string());
  }
  return files;
}

std::vector<std::string> includes_of(const std::string& file) {
  static const std::regex pattern(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::ifstream in(source_root / file);
  std::vector<std::string> out;
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, pattern)) out.push_back(match[1]);
  return out;
}

std::set<std::string> reachable_from(const std::string& header) {
  std::set<std::string> seen;
  std::vector<std::string> todo = {header};
  while (!todo.empty()) {
    std::string next = todo.back();
    todo.pop_back();
    if (!seen.insert(next).second || !fs::exists(source_root / next)) continue;
    for (const auto& included : includes_of(next)) todo.push_back(included);
  }
  return seen;
}

TEST(Layers, NoIncludePointsUpwards) {
  std::ostringstream wrong;
  for (const auto& file : source_files()) {
    for (const auto& header : includes_of(file)) {
      if (!fs::exists(source_root / header)) continue;  // generated or system
      if (auto why = refusal(file, header); !why.empty())
        wrong << "\n  " << file << " -> " << header << " (" << why << ")";
    }
  }
  EXPECT_EQ(wrong.str(), "") << "includes against the layer rules:";
}

// A module is a header with its source file. Two modules that use each other cannot be
// understood, built or tested apart. The app handle is left out: it only bundles the
// managed state of the modules whose bodies take it.
TEST(Layers, NoTwoModulesUseEachOther) {
  std::map<std::string, std::set<std::string>> uses;
  for (const auto& file : source_files()) {
    std::string module = file.substr(0, file.rfind('.'));
    if (module == "app/handle") continue;
    for (const auto& header : includes_of(file)) {
      std::string used = header.substr(0, header.rfind('.'));
      if (used != module && used != "app/handle" && fs::exists(source_root / header))
        uses[module].insert(used);
    }
  }
  // Depth-first search; a module met again while still on the path closes a cycle.
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::ostringstream cycles;
  std::function<void(const std::string&)> visit = [&](const std::string& module) {
    state[module] = 1;
    path.push_back(module);
    for (const auto& used : uses[module]) {
      if (state[used] == 1) {
        auto start = std::find(path.begin(), path.end(), used);
        cycles << "\n ";
        for (auto it = start; it != path.end(); ++it) cycles << " " << *it << " ->";
        cycles << " " << used;
      } else if (state[used] == 0) {
        visit(used);
      }
    }
    path.pop_back();
    state[module] = 2;
  };
  for (const auto& [module, used] : uses)
    if (state[module] == 0) visit(module);
  EXPECT_EQ(cycles.str(), "") << "modules that use each other:";
}

// The terminal parser, the screen and the detector read bytes and never wait: they
// must build without the runtime, the channels or the application.
TEST(Layers, ParsersIncludeOnlyWhatAParserNeeds) {
  for (const char* parser : {"session/vt_parser.hpp", "session/screen.hpp", "session/detector.hpp"}) {
    for (const auto& header : reachable_from(parser)) {
      EXPECT_NE(header, "util/runtime.hpp") << parser;
      EXPECT_NE(header, "util/channel.hpp") << parser;
      EXPECT_NE(folder_of(header), "app") << parser << " reaches " << header;
      EXPECT_NE(header, "session/registry.hpp") << parser;
    }
  }
}

TEST(Layers, EveryFolderHasARank) {
  for (const auto& entry : fs::directory_iterator(source_root)) {
    if (!entry.is_directory()) continue;
    EXPECT_TRUE(layer_rank.contains(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
