// The layer rules of src/, checked against what the compiler read. Every folder sees
// only itself and the folders below it (CMakeLists.txt gives each library an include
// tree of exactly those files, so an upward include does not compile); this test reads
// the build's dependency output and names every header that an object file of a folder
// reached against the rules, however it was written ("x", <x>, "../x", a .h file).
//
// The ranks are CMakeLists.txt's own (KORVANE_FOLDER_RANKS). Besides: from the session
// rank up a folder may read any folder's plain records (records.hpp); a subsystem's
// register.cpp reads the dispatcher (app/commands.hpp, app/command_args.hpp,
// app/command_call.hpp) and the session state it hands to command bodies; only the
// programs see the GTK layer, which sees only util and platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path source_root = fs::path(KORVANE_SOURCE_DIR) / "src";
const fs::path binary_root = KORVANE_BINARY_DIR;

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string folder_of(const std::string& path) {
  for (const char* nested : {"platform/gtk/", "platform/x11/"})
    if (path.rfind(nested, 0) == 0) return std::string(nested, std::char_traits<char>::length(nested) - 1);
  return path.substr(0, path.find('/'));
}

std::map<std::string, int> ranks_from(const std::string& table) {
  std::map<std::string, int> ranks;
  std::istringstream in(table);
  for (std::string entry; in >> entry;) {
    auto colon = entry.find(':');
    ranks[entry.substr(0, colon)] = std::stoi(entry.substr(colon + 1));
  }
  return ranks;
}

const std::map<std::string, int> layer_rank = ranks_from(KORVANE_FOLDER_RANKS);
const int session_rank = layer_rank.at("session");

const std::set<std::string> dispatcher_headers = {"app/commands.hpp", "app/command_args.hpp",
                                                  "app/command_call.hpp"};

// Why a file at `from` (relative to src/) may not read `to`, or empty when it may.
std::string refusal(const std::string& from, const std::string& to) {
  std::string source = folder_of(from), target = folder_of(to);
  if (source == target) return {};
  bool program = source == "bin" || source == "tools";
  if (target == "platform/gtk") return program ? "" : "only the programs see the GTK layer";
  if (source == "platform/gtk")
    return target == "util" || target == "platform" ? "" : "the GTK layer sees only util and platform";
  if (program) return {};
  if (!layer_rank.contains(source) || !layer_rank.contains(target)) return "a folder without a rank";
  int from_rank = layer_rank.at(source), to_rank = layer_rank.at(target);
  if (to_rank < from_rank) return {};
  if (file_name(from) == "register.cpp" && (dispatcher_headers.contains(to) || target == "session"))
    return {};
  if (from_rank >= session_rank && file_name(to) == "records.hpp") return {};
  return to_rank == from_rank ? "a sibling subsystem" : "an upper layer";
}

TEST(Layers, RulesAllowDownwardsRecordsAndTheDispatcherOnly) {
  struct Case {
    const char* from;
    const char* to;
    const char* why;
  };
  const Case cases[] = {
      {"session/pty.cpp", "session/bus.hpp", ""},
      {"session/pty.cpp", "platform/pty.hpp", ""},
      {"session/pty.cpp", "util/result.hpp", ""},
      {"util/log.cpp", "platform/io.hpp", "an upper layer"},
      {"platform/io.cpp", "platform/x11/screen.hpp", "an upper layer"},
      {"desktop/capture.cpp", "platform/x11/screen.hpp", ""},
      {"desktop/capture.cpp", "image/image.hpp", ""},
      {"image/image.cpp", "notify/notify.hpp", "a sibling subsystem"},
      {"desktop/ocr.cpp", "browser/webview.hpp", "a sibling subsystem"},
      {"desktop/ocr.cpp", "browser/records.hpp", ""},
      {"session/agent.cpp", "phone/records.hpp", ""},
      {"socket_info/socket_info.cpp", "session/records.hpp", "an upper layer"},
      {"session/watch.cpp", "app/commands.hpp", "an upper layer"},
      {"session/register.cpp", "app/commands.hpp", ""},
      {"notify/register.cpp", "session/state_handle.hpp", ""},
      {"files/register.cpp", "app/setup.hpp", "an upper layer"},
      {"files/register.cpp", "canvas/canvas.hpp", "a sibling subsystem"},
      {"toolhost/mcp_host.cpp", "session/state_handle.hpp", ""},
      {"phone/pairing.cpp", "files/file_access.hpp", ""},
      {"phone/pairing.cpp", "toolhost/mcp_host.hpp", "a sibling subsystem"},
      {"app/setup.cpp", "phone/ws_bridge.hpp", ""},
      {"app/setup.cpp", "platform/gtk/web_shell.hpp", "only the programs see the GTK layer"},
      {"platform/gtk/main_window.cpp", "util/sinks.hpp", ""},
      {"platform/gtk/main_window.cpp", "app/command_call.hpp", "the GTK layer sees only util and platform"},
      {"bin/korvane.cpp", "platform/gtk/web_shell.hpp", ""},
      {"bin/korvane.cpp", "app/setup.hpp", ""},
      {"attic/old.cpp", "util/log.hpp", "a folder without a rank"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.from, c.to), c.why) << c.from << " -> " << c.to;
}

// ---- the build's dependency output

// A path as the compiler wrote it, relative to src/ when it names one of our files
// (through a library's include tree, its compile units or src/ itself).
std::optional<std::string> ours(std::string path) {
  if (!path.empty() && path[0] != '/') path = (binary_root / path).lexically_normal().string();
  for (const fs::path& tree : {binary_root / "layers", binary_root / "units"}) {
    std::string prefix = tree.string() + "/";
    if (path.rfind(prefix, 0) == 0) {
      std::string rest = path.substr(prefix.size());  // <target>/<folder>/<file>
      auto slash = rest.find('/');
      if (slash == std::string::npos) return std::nullopt;
      return rest.substr(slash + 1);
    }
  }
  std::string src = source_root.string() + "/";
  if (path.rfind(src, 0) == 0) return path.substr(src.size());
  return std::nullopt;
}

// Each object of a library with the files of ours that compiling it read; objects of
// the tests and the programs are left out. Read from ninja's deps log, or from the .d
// files that other generators keep.
std::map<std::string, std::set<std::string>> dependencies() {
  std::vector<std::pair<std::string, std::vector<std::string>>> objects;
  if (fs::exists(binary_root / "build.ninja")) {
    std::string command = "cd '" + binary_root.string() + "' && '" KORVANE_MAKE_PROGRAM "' -t deps";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      if (line[0] != ' ') {
        objects.push_back({line.substr(0, line.find(": #deps")), {}});
      } else if (!objects.empty()) {
        objects.back().second.push_back(line.substr(line.find_first_not_of(' ')));
      }
    }
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(binary_root / "CMakeFiles")) {
      if (entry.path().extension() != ".d") continue;
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), {}), word;
      std::replace(text.begin(), text.end(), '\\', ' ');
      std::istringstream words(text);
      std::vector<std::string> deps;
      words >> word;  // the object, ended by ':'
      std::string object = word.substr(0, word.size() - 1);
      while (words >> word) deps.push_back(word);
      objects.push_back({object, deps});
    }
  }
  std::map<std::string, std::set<std::string>> out;
  for (auto& [object, deps] : objects) {
    // CMakeFiles/<library>.dir/units/<library>/<folder>/<file>.o
    auto units = object.find("/units/");
    if (units == std::string::npos || !object.ends_with(".o")) continue;
    auto source = ours((binary_root / object.substr(units + 1, object.size() - units - 3)).string());
    if (!source) continue;
    auto& read = out[*source];
    for (const auto& dep : deps)
      if (auto file = ours(dep)) read.insert(*file);
  }
  return out;
}

const std::map<std::string, std::set<std::string>>& built() {
  static const auto deps = dependencies();
  return deps;
}

TEST(Layers, EveryLibrarySourceWasCompiledWithItsDependenciesRecorded) {
  std::ostringstream missing;
  for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
    std::string file = fs::relative(entry.path(), source_root).generic_string();
    std::string folder = folder_of(file);
    if (entry.path().extension() != ".cpp" || folder == "bin" || folder == "tools") continue;
    if (!built().contains(file)) missing << "\n  " << file;
  }
  EXPECT_EQ(missing.str(), "") << "sources without recorded dependencies (is the build complete?):";
}

TEST(Layers, NoObjectReadsAboveItsFolder) {
  std::ostringstream wrong;
  for (const auto& [source, read] : built())
    for (const auto& header : read)
      if (auto why = refusal(source, header); !why.empty())
        wrong << "\n  " << source << " reads " << header << " (" << why << ")";
  EXPECT_EQ(wrong.str(), "") << "against the layer rules:";
}

// The terminal parser, the screen and the detector read bytes and never wait: they
// build without the runtime, the channels, the registry or the application.
TEST(Layers, ParsersReadOnlyWhatAParserNeeds) {
  for (const char* parser : {"session/vt_parser.cpp", "session/screen.cpp", "session/detector.cpp"}) {
    ASSERT_TRUE(built().contains(parser)) << parser;
    for (const auto& header : built().at(parser)) {
      EXPECT_NE(header, "util/runtime.hpp") << parser;
      EXPECT_NE(header, "util/channel.hpp") << parser;
      EXPECT_NE(header, "session/registry.hpp") << parser;
      EXPECT_NE(header, "session/state_handle.hpp") << parser;
      EXPECT_NE(folder_of(header), "app") << parser << " reads " << header;
    }
  }
}

// Every folder of C++ files; resource folders (canvas/templates) hold none.
TEST(Layers, EveryFolderHasARank) {
  for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
    std::string folder = folder_of(fs::relative(entry.path(), source_root).generic_string());
    if (folder == "bin" || folder == "tools" || folder == "platform/gtk") continue;
    EXPECT_TRUE(layer_rank.contains(folder)) << entry.path();
  }
}

// ---- modules

// The files of ours that a file includes directly, however the include is written. The
// compiler keeps no record of who included what, only of what each object read, so
// this one reads the include lines.
std::vector<std::string> includes_of(const std::string& file) {
  static const std::regex pattern(R"re(^\s*#\s*include\s*[<"]([^>"]+)[>"])re");
  std::ifstream in(source_root / file);
  std::vector<std::string> out;
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, match, pattern)) continue;
    for (const fs::path& base : {(source_root / file).parent_path(), source_root}) {
      fs::path candidate = (base / match[1].str()).lexically_normal();
      if (fs::is_regular_file(candidate)) {
        out.push_back(fs::relative(candidate, source_root).generic_string());
        break;
      }
    }
  }
  return out;
}

// A module is a header with its source file. Two modules that use each other cannot be
// understood, built or tested apart; the session state handle is a module like any
// other.
TEST(Layers, NoTwoModulesUseEachOther) {
  std::map<std::string, std::set<std::string>> uses;
  for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file()) continue;
    std::string file = fs::relative(entry.path(), source_root).generic_string();
    std::string module = file.substr(0, file.rfind('.'));
    for (const auto& header : includes_of(file)) {
      std::string used = header.substr(0, header.rfind('.'));
      if (used != module) uses[module].insert(used);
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

}  // namespace
