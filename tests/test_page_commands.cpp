// The page's side of the bridge against the back end's: the generated contract is the
// command table's, and every command the page invokes exists, gets the argument keys
// the table reads, and keeps the result type the contract gives it.

#include "app/page_contract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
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

bool is_identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

struct Invocation {
  std::string place;  // "file:line"
  bool typed = false;  // `invoke<T>(…)`: the caller's own result type
  std::optional<std::vector<std::string>> keys;  // of a literal argument object; none if absent
  bool literal_args = true;  // no argument, or an object literal of plain keys
};

struct PageInvocations {
  std::map<std::string, std::vector<Invocation>> calls;  // by command name
  std::vector<std::string> unnamed;                       // calls without a literal name
};

// The top-level keys of the object literal at `i` ("{ id, cols: c, rows }"), with `i`
// left after its closing brace; none when a member is not a plain key (a spread, a
// computed or quoted key).
std::optional<std::vector<std::string>> object_keys(const std::string& text, size_t& i) {
  std::vector<std::string> keys;
  bool plain = true;
  bool expect_key = true;
  int depth = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = text.find(c, i + 1);
      if (i == std::string::npos) return std::nullopt;
      continue;
    }
    if (c == '{' || c == '(' || c == '[') {
      if (++depth == 1) continue;
    }
    if (c == '}' || c == ')' || c == ']') {
      if (--depth == 0) {
        ++i;
        break;
      }
    }
    if (depth != 1) continue;
    if (c == ',') {
      expect_key = true;
    } else if (expect_key && !std::isspace(static_cast<unsigned char>(c))) {
      size_t end = i;
      while (end < text.size() && is_identifier_char(text[end])) ++end;
      if (end == i) plain = false;
      else keys.push_back(text.substr(i, end - i));
      expect_key = false;
      i = end - 1;
    }
  }
  if (!plain) return std::nullopt;
  return keys;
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
    Invocation call;
    if (i < text.size() && text[i] == '<') {
      call.typed = true;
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
    call.place = file + ":" + std::to_string(line);
    size_t end = i < text.size() && (text[i] == '\'' || text[i] == '"' || text[i] == '`')
                     ? text.find(text[i], i + 1)
                     : std::string::npos;
    std::string name = end == std::string::npos ? "" : text.substr(i + 1, end - i - 1);
    if (name.empty() || name.find_first_of("$\\") != std::string::npos) {
      out.unnamed.push_back(call.place);
      continue;
    }
    i = end + 1;
    skip_space();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skip_space();
      if (i < text.size() && text[i] == '{') {
        call.keys = object_keys(text, i);
        call.literal_args = call.keys.has_value();
      } else {
        call.literal_args = i < text.size() && text[i] == ')';  // a trailing comma
      }
    }
    out.calls[name].push_back(std::move(call));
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

TEST(PageCommands, GeneratedContractIsTheCommandTables) {
  std::string kept = testing::read_file(fs::path(KORVANE_SOURCE_DIR) / page_contract_path);
  std::string now = page_contract_text(command_table());
  EXPECT_EQ(now.find("declared twice"), std::string::npos) << now.substr(0, now.find("declared twice") + 40);
  EXPECT_TRUE(kept == now) << page_contract_path
                           << " is stale: run `cmake --build build --target page_contract_update`";
}

TEST(PageCommands, EachCommandIsWrappedOnceByLiteralName) {
  auto page = page_invocations();
  EXPECT_FALSE(page.calls.empty()) << "no wrappers found";
  EXPECT_EQ(page.unnamed, std::vector<std::string>{}) << "invoke without a literal command name";
  for (const auto& [name, calls] : page.calls) {
    EXPECT_EQ(calls.size(), 1u) << name << " is wrapped more than once, at " << calls.back().place;
    // A type argument would put the caller's guess in place of the contract's result.
    for (const auto& call : calls)
      EXPECT_FALSE(call.typed) << call.place << ": invoke<…>('" << name << "') overrides the result type";
  }
}

// The keys as the table reads them: a key the command does not read is a misspelling,
// a required one left out fails at run time.
TEST(PageCommands, EachWrapperPassesTheArgumentKeysTheTableReads) {
  auto page = page_invocations();
  auto table = command_table();
  for (const auto& [name, calls] : page.calls) {
    const auto* entry = table.find(name);
    if (entry == nullptr) continue;  // reported by the test below
    for (const auto& call : calls) {
      ASSERT_TRUE(call.literal_args) << call.place << ": arguments of " << name
                                     << " are not an object literal of plain keys";
      std::vector<std::string> passed = call.keys.value_or(std::vector<std::string>{});
      for (const auto& key : passed) {
        bool known = std::any_of(entry->shape.args.begin(), entry->shape.args.end(),
                                 [&](const CommandArgShape& arg) { return arg.key == key; });
        EXPECT_TRUE(known) << call.place << ": " << name << " reads no argument `" << key << "`";
      }
      for (const auto& arg : entry->shape.args) {
        bool given = std::find(passed.begin(), passed.end(), arg.key) != passed.end();
        EXPECT_TRUE(given || arg.optional)
            << call.place << ": " << name << " needs the argument `" << arg.key << "`";
      }
    }
  }
}

// An event name in the back end's sources ("area://what") that the contract does not
// list would reach the page untyped: every event is a `PageEvent` constant beside its
// record, and the contract lists the constants. The window's own events (platform/gtk) are typed
// beside the shell's page object, and the page's own scheme is no event.
TEST(PageCommands, EveryEventTheBackEndSendsIsInTheContract) {
  std::set<std::string> listed;
  for (const auto& event : page_events()) listed.emplace(event.name);
  static const std::regex event_name(R"re("([a-z]+)://([a-z-]+)")re");
  fs::path root = fs::path(KORVANE_SOURCE_DIR) / "src";
  size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string file = entry.path().lexically_relative(root).generic_string();
    bool source = entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp";
    if (!entry.is_regular_file() || !source || file.starts_with("platform/gtk/")) continue;
    std::string text = testing::read_file(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), event_name), end; it != end; ++it) {
      if ((*it)[1] == "korvane") continue;
      ++found;
      std::string name = (*it)[1].str() + "://" + (*it)[2].str();
      EXPECT_TRUE(listed.contains(name)) << file << " sends " << name << ", which the contract does not list";
    }
  }
  EXPECT_GT(found, 0u);
}

// The scanner itself, on the forms the wrappers use.
TEST(PageCommands, ScannerReadsNamesTypesAndKeys) {
  PageInvocations out;
  scan_invocations(
      "invoke('a');\n"
      "invoke<string>(\"b\", { id, cols: f(x, { y }), rows: [1, 2] });\n"
      "invoke('c', { ...rest });\n"
      "invoke(name);\n"
      "const invoked = 1; import { invoke } from './shell';\n",
      "f.ts", out);
  ASSERT_EQ(out.calls.size(), 3u);
  EXPECT_FALSE(out.calls["a"][0].keys.has_value());
  EXPECT_TRUE(out.calls["b"][0].typed);
  EXPECT_EQ(out.calls["b"][0].keys, (std::vector<std::string>{"id", "cols", "rows"}));
  EXPECT_EQ(out.calls["b"][0].place, "f.ts:2");
  EXPECT_FALSE(out.calls["c"][0].literal_args);
  EXPECT_EQ(out.unnamed, std::vector<std::string>{"f.ts:4"});
}

TEST(PageCommands, EachWrappedCommandIsInTheTableOrNotBuiltYet) {
  EXPECT_TRUE(std::is_sorted(not_built_yet.begin(), not_built_yet.end()));
  EXPECT_EQ(std::adjacent_find(not_built_yet.begin(), not_built_yet.end()), not_built_yet.end());
  auto page = page_invocations();
  auto table = command_table();
  for (const auto& [name, calls] : page.calls) {
    bool served = table.find(name) != nullptr;
    bool listed = std::binary_search(not_built_yet.begin(), not_built_yet.end(), name);
    EXPECT_FALSE(served && listed) << name << " is built now: take it off the not-built-yet list";
    EXPECT_TRUE(served || listed) << name << " (" << calls.front().place
                                  << ") is not a command of the back end";
  }
  for (const auto& name : not_built_yet)
    EXPECT_TRUE(page.calls.contains(name))
        << name << " is listed as not built yet but the page does not wrap it";
}

}  // namespace
}  // namespace korvane
