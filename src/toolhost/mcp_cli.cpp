/*
 * Runs the user's `claude` to add, look up and list MCP servers, and judges the result by exit
 * code or printed text. Each run searches PATH anew and goes through run_claude, which turns a
 * failed start or a time-out into an error but passes a nonzero exit code on for the caller to
 * judge. The setup check and the bridge path start no process; they only read files and the link
 * to the running program.
 */
#include "toolhost/mcp_cli.hpp"

#include <filesystem>

#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "socket_info/socket_info.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

constexpr std::string_view not_on_path = "claude が PATH に見つかりません";

// `claude` with the socket-info environment, run to its end; with a limit, a run that
// outlasts it fails as timed out.
Result<ChildRun> run_claude(const std::string& program, std::vector<std::string> args,
                            std::optional<std::chrono::milliseconds> limit, std::string_view what) {
  ChildLaunch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.env = Environment::current();
  // Added to the current environment, so the child keeps the other variables.
  for (auto& [name, value] : socket_info_env()) launch.env.set(name, value);
  auto run = run_child(std::move(launch), limit);
  if (!run) return fail(std::string(what) + " の実行に失敗: " + run.error());
  // Tested here so that no caller parses the partial output of a run that was cut short.
  if (run->timed_out) return fail(std::string(what) + " がタイムアウトしました");
  return run;
}

// Standard output comes first, then standard error. "a\n b\n" gives "a" and "b": the final line
// feed adds no empty line, and a last line without one is still kept.
std::vector<std::string> trimmed_lines(const ChildRun& output) {
  std::string text = replace_invalid_utf8(output.out) + replace_invalid_utf8(output.err);
  std::vector<std::string> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    lines.emplace_back(trim_white_space(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return lines;
}

std::optional<std::string> find_claude() { return find_on_path("claude"); }

// `claude mcp get` for a server name, which follows "--" so it never reads as an option.
Result<ChildRun> mcp_get(const std::string& name, std::chrono::milliseconds limit) {
  if (name.empty()) return fail("empty server name");
  auto claude = find_claude();
  if (!claude) return fail(std::string(not_on_path));
  return run_claude(*claude, {"mcp", "get", "--", name}, limit, "claude mcp get");
}

// With "--client-id", the value "abc" becomes two arguments, while "-abc" becomes the single
// "--client-id=-abc".
void push_option(std::vector<std::string>& args, const std::string& option, const std::string& value) {
  if (!value.empty() && value.front() == '-') {
    args.push_back(option + "=" + value);
  } else {
    args.push_back(option);
    args.push_back(value);
  }
}

}  // namespace

// A program at /opt/k/korvane gives /opt/k/korvane-mcp. Whether that file exists is not tested.
Result<std::string> mcp_cli_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("current_exe: " + error.message());
  if (!exe.has_parent_path()) return fail("no parent dir for exe");
  return (exe.parent_path() / "korvane-mcp").string();
}

// True only when ~/.claude.json lists a server named "korvane" and CLAUDE.md holds the begin
// marker. A missing, unreadable or malformed file answers false, not an error.
bool mcp_already_configured() {
  auto home = home_dir();
  auto text = read_file_if_exists(home / ".claude.json");
  if (!text || !*text) return false;
  auto document = parse_json(**text);
  if (!document || document->kind() != JsonValue::Kind::object) return false;
  const JsonValue* servers = document->find("mcpServers");
  if (servers == nullptr || servers->kind() != JsonValue::Kind::object || servers->find("korvane") == nullptr)
    return false;
  // Read as text: a file that is not valid UTF-8 counts as empty, like an unreadable one.
  auto notes = read_file_if_exists(home / ".claude" / "CLAUDE.md");
  return notes && *notes && is_valid_utf8(**notes) &&
         (*notes)->find("<!-- korvane:begin -->") != std::string::npos;
}

// Client id "abc" and port 8080 give: mcp add --transport http -s user --client-id abc
// --callback-port 8080 -- name url. An empty client id counts as none.
std::vector<std::string> mcp_add_args(const std::string& name, const std::string& url,
                                      const std::optional<std::string>& client_id,
                                      std::optional<uint16_t> callback_port) {
  std::vector<std::string> args = {"mcp", "add", "--transport", "http", "-s", "user"};
  if (client_id && !client_id->empty()) push_option(args, "--client-id", *client_id);
  if (callback_port) push_option(args, "--callback-port", std::to_string(*callback_port));
  args.push_back("--");
  args.push_back(name);
  args.push_back(url);
  return args;
}

Status mcp_add_http(const std::string& name, const std::string& url,
                    const std::optional<std::string>& client_id, std::optional<uint16_t> callback_port) {
  if (name.empty() || !url.starts_with("https://")) return fail("invalid mcp server: " + name + " / " + url);
  auto claude = find_claude();
  if (!claude) return fail(std::string(not_on_path));
  // No limit is passed, so this blocks until `claude` ends.
  auto output =
      run_claude(*claude, mcp_add_args(name, url, client_id, callback_port), std::nullopt, "claude mcp add");
  if (!output) return fail(output.error());
  if (output->exit_code == 0) return {};
  std::string err = replace_invalid_utf8(output->err);
  // A server that is already there counts as success, so adding it twice is harmless to the
  // caller. This rests on the wording in standard error, matched with case.
  if (err.find("already") != std::string::npos || err.find("exists") != std::string::npos) return {};
  return fail("claude mcp add 失敗: " + std::string(trim_white_space(err)));
}

Result<bool> mcp_server_exists(const std::string& name, std::chrono::milliseconds limit) {
  auto output = mcp_get(name, limit);
  if (!output) return fail(output.error());
  // Any nonzero exit reads as "not there"; an error means that the name was empty or the run
  // itself failed.
  return output->exit_code == 0;
}

// Needs a positive word or the check mark and no negative word. "Status: ✓ Connected" is true;
// "connected, needs login" is false because "need" overrules.
bool mcp_line_connected(const std::string& line) {
  std::string lowered = ascii_lower(line);
  bool positive =
      lowered.find("\u2713") != std::string::npos || lowered.find("connected") != std::string::npos;
  bool negative = lowered.find("need") != std::string::npos || lowered.find("fail") != std::string::npos;
  return positive && !negative;
}

Result<bool> mcp_server_connected(const std::string& name, std::chrono::milliseconds limit) {
  auto output = mcp_get(name, limit);
  if (!output) return fail(output.error());
  // The first "Status:" line decides, indented or not since lines are trimmed. Without one the
  // answer is false, whatever the exit code.
  for (const auto& line : trimmed_lines(*output))
    if (line.starts_with("Status:")) return mcp_line_connected(line);
  return false;
}

Result<std::vector<McpServerStatus>> mcp_connection_status(std::chrono::milliseconds limit) {
  auto claude = find_claude();
  if (!claude) return fail(std::string(not_on_path));
  auto output = run_claude(*claude, {"mcp", "list"}, limit, "claude mcp list");
  if (!output) return fail(output.error());
  std::vector<McpServerStatus> rows;
  for (const auto& line : trimmed_lines(*output)) {
    // Splits at the first colon followed by a space, so "a:b: cmd - ✓ Connected" gives the name
    // "a:b" and connected true. Lines without both separators are not server rows.
    size_t colon = line.find(": ");
    if (colon == std::string::npos || line.find(" - ") == std::string::npos) continue;
    std::string name(trim_white_space(std::string_view(line).substr(0, colon)));
    // Skips progress lines that happen to contain both separators.
    if (name.find("Checking") != std::string::npos) continue;
    rows.push_back({std::move(name), mcp_line_connected(line)});
  }
  return rows;
}

}  // namespace korvane
