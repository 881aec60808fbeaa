#include "toolhost/mcp_cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "toolhost/records.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/json_reader.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

constexpr std::string_view not_on_path = "claude が PATH に見つかりません";

struct RunOutput {
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Runs the program to its end with empty input, collecting both outputs whole.
Result<RunOutput> run_collect(const std::string& program, std::vector<std::string> args) {
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) < 0) return fail(errno_text(errno));
  Fd out_read(out_fds[0]), out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) < 0) return fail(errno_text(errno));
  Fd err_read(err_fds[0]), err_write(err_fds[1]);

  ChildSpec launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.env = Environment::current();
  for (auto& [name, value] : socket_info_env()) launch.env.set(name, value);
  launch.stdout_fd = out_write.get();
  launch.stderr_fd = err_write.get();
  auto pid = start_child(launch);
  if (!pid) return fail(pid.error());
  out_write.reset();
  err_write.reset();

  RunOutput result;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char chunk[8192];
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      sinks[i]->append(chunk, static_cast<size_t>(n));
    }
  }
  auto code = wait_child(*pid);
  if (!code) return fail(code.error());
  result.exit_code = *code;
  return result;
}

// The outcome of a bounded run, handed from its detached thread to the waiting caller.
struct RunSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<RunOutput>> outcome;
};

// Runs the program on a detached thread and waits at most `limit`; a slower run is
// left to finish unattended and its outcome is dropped.
Result<RunOutput> bounded_run(const std::string& program, std::vector<std::string> args,
                              std::chrono::milliseconds limit, std::string_view what) {
  auto slot = std::make_shared<RunSlot>();
  try {
    std::thread([slot, program, args = std::move(args)]() mutable {
      auto outcome = run_collect(program, std::move(args));
      std::lock_guard lock(slot->mutex);
      slot->outcome.emplace(std::move(outcome));
      slot->cv.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(std::string(what) + " の実行に失敗: " + error.what());
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->cv.wait_for(lock, limit, [&] { return slot->outcome.has_value(); }))
    return fail(std::string(what) + " がタイムアウトしました");
  if (!*slot->outcome) return fail(std::string(what) + " の実行に失敗: " + slot->outcome->error());
  return std::move(**slot->outcome);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<std::string> trimmed_lines(const RunOutput& output) {
  std::string text = replace_invalid_utf8(output.out) + replace_invalid_utf8(output.err);
  std::vector<std::string> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    lines.push_back(trim(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return lines;
}

std::optional<std::string> find_claude() { return find_on_path("claude"); }

// `claude mcp get` for a server name, which follows "--" so it never reads as an option.
Result<RunOutput> mcp_get(const std::string& name, std::chrono::milliseconds limit) {
  if (name.empty()) return fail("empty server name");
  auto claude = find_claude();
  if (!claude) return fail(std::string(not_on_path));
  return bounded_run(*claude, {"mcp", "get", "--", name}, limit, "claude mcp get");
}

void push_option(std::vector<std::string>& args, const std::string& option,
                 const std::string& value) {
  if (!value.empty() && value.front() == '-') {
    args.push_back(option + "=" + value);
  } else {
    args.push_back(option);
    args.push_back(value);
  }
}

}  // namespace

Result<std::string> mcp_cli_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("current_exe: " + error.message());
  if (!exe.has_parent_path()) return fail("no parent dir for exe");
  return (exe.parent_path() / "korvane-mcp").string();
}

bool mcp_already_configured() {
  auto home = home_dir();
  std::ifstream config(home / ".claude.json", std::ios::binary);
  if (!config) return false;
  std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
  if (config.bad()) return false;
  auto document = parse_json(text);
  if (!document || document->kind() != JsonValue::Kind::object) return false;
  const JsonValue* servers = document->find("mcpServers");
  if (servers == nullptr || servers->kind() != JsonValue::Kind::object ||
      servers->find("korvane") == nullptr)
    return false;
  std::ifstream notes(home / ".claude" / "CLAUDE.md", std::ios::binary);
  std::string instructions;
  if (notes)
    instructions.assign(std::istreambuf_iterator<char>(notes), std::istreambuf_iterator<char>());
  return instructions.find("<!-- korvane:begin -->") != std::string::npos;
}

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
                    const std::optional<std::string>& client_id,
                    std::optional<uint16_t> callback_port) {
  if (name.empty() || !url.starts_with("https://"))
    return fail("invalid mcp server: " + name + " / " + url);
  auto claude = find_claude();
  if (!claude) return fail(std::string(not_on_path));
  auto output = run_collect(*claude, mcp_add_args(name, url, client_id, callback_port));
  if (!output) return fail("claude mcp add の実行に失敗: " + output.error());
  if (output->exit_code == 0) return {};
  std::string err = replace_invalid_utf8(output->err);
  if (err.find("already") != std::string::npos || err.find("exists") != std::string::npos)
    return {};
  return fail("claude mcp add 失敗: " + trim(err));
}

Result<bool> mcp_server_exists(const std::string& name, std::chrono::milliseconds limit) {
  auto output = mcp_get(name, limit);
  if (!output) return fail(output.error());
  return output->exit_code == 0;
}

bool mcp_line_connected(const std::string& line) {
  std::string lowered = lower(line);
  bool positive = lowered.find("\u2713") != std::string::npos ||
                  lowered.find("connected") != std::string::npos;
  bool negative =
      lowered.find("need") != std::string::npos || lowered.find("fail") != std::string::npos;
  return positive && !negative;
}

Result<bool> mcp_server_connected(const std::string& name, std::chrono::milliseconds limit) {
  auto output = mcp_get(name, limit);
  if (!output) return fail(output.error());
  for (const auto& line : trimmed_lines(*output))
    if (line.starts_with("Status:")) return mcp_line_connected(line);
  return false;
}

Result<std::vector<McpServerStatus>> mcp_connection_status(std::chrono::milliseconds limit) {
  auto claude = find_claude();
  if (!claude) return fail(std::string(not_on_path));
  auto output = bounded_run(*claude, {"mcp", "list"}, limit, "claude mcp list");
  if (!output) return fail(output.error());
  std::vector<McpServerStatus> rows;
  for (const auto& line : trimmed_lines(*output)) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos || line.find(" - ") == std::string::npos) continue;
    std::string name = trim(std::string_view(line).substr(0, colon));
    if (name.find("Checking") != std::string::npos) continue;
    rows.push_back({std::move(name), mcp_line_connected(line)});
  }
  return rows;
}

}  // namespace korvane
