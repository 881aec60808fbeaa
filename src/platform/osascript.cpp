/*
 * Runs a script in a child process and supplies the text helpers around it: quoting and joining on
 * the way in, splitting and number parsing on the way out.
 */
#include "platform/osascript.hpp"

#include <cerrno>

#include "platform/io.hpp"
#include "platform/process.hpp"
#include "util/utf8.hpp"

namespace korvane {

Result<OsascriptRun> run_osascript(const std::string& script) {
  ChildLaunch launch;
  launch.program = "osascript";
  // Looked up first, so that a missing program reads as the system's own "not found".
  auto path = find_on_path(launch.program);
  if (!path) return fail("osascript: " + errno_text(ENOENT));
  launch.program = *path;
  launch.args = {"-e", script};
  launch.cwd = ".";
  launch.env = Environment::current();
  auto run = run_child(std::move(launch));
  if (!run) return fail("osascript: " + run.error());
  return OsascriptRun{run->exit_code, replace_invalid_utf8(run->out), replace_invalid_utf8(run->err)};
}

std::string escape_applescript(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so an added backslash is not escaped again: say "hi" becomes say
    // \"hi\".
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string script_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  bool first = true;
  for (auto line : lines) {
    if (!first) text += '\n';
    first = false;
    text += line;
  }
  return text;
}

std::vector<std::string_view> script_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t at = line.find('\x1f');
    // Without a separator the count is npos and substr takes the whole rest, so an empty line
    // gives one empty field. The views point into the caller's text, which must outlive them.
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

uint32_t script_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + uint64_t(c - '0');
    // Checked after each digit, so value cannot overflow its 64 bits: 4294967295 passes,
    // 4294967296 gives 0.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace korvane
