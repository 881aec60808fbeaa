// The commands that the page invokes by name against the back end's command table.

#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Commands that the page wraps and whose subsystem is not built yet, sorted. A name
// leaves the list when its command joins the table.
const std::vector<std::string> not_built_yet = {
};

struct PageInvocations {
  std::map<std::string, std::vector<std::string>> places;  // name -> "file:line" of each call
  std::vector<std::string> unnamed;                         // calls without a literal name
};

bool is_identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Finds every `invoke('name', …)`, with or without type arguments (`invoke<T>("name")`).
// A call whose name is not a plain string literal cannot be checked and is reported.
void scan_invocations(const std::string& text, const std::string& file, PageInvocations& out) {
  static const std::string word = "invoke";
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    size_t i = at + word.size();
    bool whole_word = (at == 0 || !is_identifier_char(text[at - 1])) &&
                      (i == text.size() || !is_identifier_char(text[i]));
    if (!whole_word) continue;
    auto skip_space = [&] {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    skip_space();
    if (i < text.size() && text[i] == '<') {
      for (int depth = 0; i < text.size(); ++i) {
        if (text[i] == '<') ++depth;
        if (text[i] == '>' && --depth == 0) break;
      }
      ++i;
      skip_space();
    }
    if (i >= text.size() || text[i] != '(') continue;  // an import or a reference, not a call
    ++i;
    skip_space();
    auto line = 1 + std::count(text.begin(), text.begin() + at, '\n');
    std::string place = file + ":" + std::to_string(line);
    size_t end = i < text.size() && (text[i] == '\'' || text[i] == '"' || text[i] == '`')
                     ? text.find(text[i], i + 1)
                     : std::string::npos;
    std::string name = end == std::string::npos ? "" : text.substr(i + 1, end - i - 1);
    if (name.empty() || name.find_first_of("$\\") != std::string::npos)
      out.unnamed.push_back(place);
    else
      out.places[name].push_back(place);
  }
}

// Every file of the page but its tests and shell.ts, which defines `invoke` and calls
// only the window's built-in `plugin:` commands, which the window serves without the table.
PageInvocations page_invocations() {
  PageInvocations out;
  fs::path root = fs::path(KORVANE_SOURCE_DIR) / "ui" / "src";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    std::string file = path.lexically_relative(root).generic_string();
    bool source = path.extension() == ".ts" || path.extension() == ".tsx";
    if (!entry.is_regular_file() || !source || file == "bridge/shell.ts" ||
        path.stem().extension() == ".test")
      continue;
    scan_invocations(testing::read_file(path), file, out);
  }
  return out;
}

TEST(PageCommands, EachCommandIsWrappedOnceByLiteralName) {
  auto page = page_invocations();
  EXPECT_FALSE(page.places.empty()) << "no wrappers found";
  EXPECT_EQ(page.unnamed, std::vector<std::string>{}) << "invoke without a literal command name";
  for (const auto& [name, places] : page.places)
    EXPECT_EQ(places.size(), 1u) << name << " is wrapped at " << ::testing::PrintToString(places);
}

TEST(PageCommands, EachWrappedCommandIsInTheTableOrNotBuiltYet) {
  EXPECT_TRUE(std::is_sorted(not_built_yet.begin(), not_built_yet.end()));
  EXPECT_EQ(std::adjacent_find(not_built_yet.begin(), not_built_yet.end()), not_built_yet.end());
  auto page = page_invocations();
  auto table = command_table();
  for (const auto& [name, places] : page.places) {
    bool served = table.find(name) != nullptr;
    bool listed = std::binary_search(not_built_yet.begin(), not_built_yet.end(), name);
    EXPECT_FALSE(served && listed) << name << " is built now: take it off the not-built-yet list";
    EXPECT_TRUE(served || listed) << name << " (" << places.front()
                                  << ") is not a command of the back end";
  }
  for (const auto& name : not_built_yet)
    EXPECT_TRUE(page.places.contains(name))
        << name << " is listed as not built yet but the page does not wrap it";
}

}  // namespace
}  // namespace korvane
