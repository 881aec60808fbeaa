#include "session/agentui.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "app/handle.hpp"
#include "toolhost/records.hpp"
#include "platform/process.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "platform/line_reader.hpp"
#include "util/log.hpp"

namespace korvane {

namespace {

void emit(App& app, std::string_view event, std::string payload) {
  if (app.sink) (void)app.sink->emit(event, std::move(payload));
}

std::string run_line_payload(const std::string& id, const std::string& line) {
  nlohmann::ordered_json payload;
  payload["id"] = id;
  payload["line"] = line;
  return to_compact_text(payload);
}

// The claude of sessions and headless runs: KORVANE_CLAUDE_BIN when set, else "claude".
std::string claude_program() {
  const char* chosen = std::getenv("KORVANE_CLAUDE_BIN");
  std::string name = chosen != nullptr ? chosen : "claude";
  return find_on_path(name).value_or(name);
}

// Writes to a pipe whose reader may be gone. SIGPIPE is held back on this thread for
// the write, and one it raised is taken, so a run that ended is an error, not the end
// of korvane.
Status write_to_pipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  Status result;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      if (error == EPIPE && !already_pending) {
        timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
      result = fail(errno_text(error));
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// The exit code of a run that `agentui_stop` ends: its own code when it had already
// ended, else 1 for the kill, the way a forced termination with code 1 reports it.
std::optional<int32_t> stop_process(pid_t pid) {
  int status = 0;
  pid_t done;
  do done = ::waitpid(pid, &status, WNOHANG);
  while (done < 0 && errno == EINTR);
  bool killed_by_us = false;
  if (done == 0) {
    killed_by_us = ::kill(pid, SIGKILL) == 0;
    do done = ::waitpid(pid, &status, 0);
    while (done < 0 && errno == EINTR);
  }
  if (done != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    if (killed_by_us && WTERMSIG(status) == SIGKILL) return 1;
    return 128 + WTERMSIG(status);
  }
  return std::nullopt;
}

// A replaced run keeps running unattended; someone must still reap it when it ends.
void reap_in_background(pid_t pid) {
  std::thread([pid] { (void)wait_child(pid); }).detach();
}

void stdout_reader(AppHandle app, std::string id, Fd pipe) {
  LineReader reader(pipe.get());
  for (;;) {
    auto line = reader.read_line_trimmed();
    auto* text = std::get_if<std::string>(&line);
    if (text == nullptr) return;
    if (is_blank(*text)) continue;
    emit(*app, "agentui://line", run_line_payload(id, *text));
  }
}

void stderr_reader(AppHandle app, std::string id, Fd pipe) {
  LineReader reader(pipe.get());
  std::string prefix = "[agentui:" + id + "]";
  for (;;) {
    auto line = reader.read_line_trimmed();
    auto* text = std::get_if<std::string>(&line);
    if (text == nullptr) return;
    log_line(prefix, *text);
    emit(*app, "agentui://stderr", run_line_payload(id, *text));
  }
}

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return fail(errno_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace

Result<StartArgs> decode_start_args(JsonValue value) {
  return decode_struct<StartArgs>(std::move(value), "StartArgs");
}

std::vector<std::string> agentui_args(const StartArgs& args) {
  std::vector<std::string> out = {"-p",
                                  "--output-format",
                                  "stream-json",
                                  "--input-format",
                                  "stream-json",
                                  "--verbose",
                                  "--include-partial-messages",
                                  "--permission-mode",
                                  args.permission_mode.value_or("default"),
                                  "--permission-prompt-tool",
                                  "mcp__korvane__approval_prompt"};
  if (args.resume) {
    out.push_back("--resume");
    out.push_back(*args.resume);
  }
  return out;
}

Status agentui_start(const AppHandle& app, AgentUiState& state, const StartArgs& args) {
  std::string program = claude_program();
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in || !out || !err) {
    std::string why = !in ? in.error() : !out ? out.error() : err.error();
    return fail(program + " の起動に失敗しました: " + why);
  }

  ChildSpec launch;
  launch.program = program;
  launch.args = agentui_args(args);
  launch.cwd = args.cwd;
  launch.env = Environment::current();
  for (auto& [name, value] : socket_info_env()) launch.env.set(name, value);
  launch.stdin_fd = in->read_end.get();
  launch.stdout_fd = out->write_end.get();
  launch.stderr_fd = err->write_end.get();
  auto pid = start_child(launch);
  if (!pid) return fail(program + " の起動に失敗しました: " + pid.error());
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();

  std::thread(stdout_reader, app, args.id, std::move(out->read_end)).detach();
  std::thread(stderr_reader, app, args.id, std::move(err->read_end)).detach();

  {
    std::lock_guard lock(state.runs_lock);
    auto [it, inserted] = state.runs.try_emplace(args.id);
    if (!inserted) reap_in_background(it->second.pid);
    it->second = AgentUiRun{*pid, std::move(in->write_end)};
  }

  if (args.prompt && !is_blank(*args.prompt))
    return agentui_write_stdin(state, args.id, agentui_user_message(*args.prompt));
  return {};
}

Status agentui_send(AgentUiState& state, const std::string& id, std::string_view text) {
  return agentui_write_stdin(state, id, agentui_user_message(text));
}

Status agentui_write_stdin(AgentUiState& state, const std::string& id, std::string_view line) {
  std::lock_guard lock(state.runs_lock);
  auto it = state.runs.find(id);
  if (it == state.runs.end()) return fail("そのセッションは動いていません");
  if (!it->second.stdin_pipe) return fail("stdin が閉じています");
  std::string bytes(line);
  bytes += '\n';
  if (auto written = write_to_pipe(it->second.stdin_pipe.get(), bytes); !written)
    return fail("送信に失敗: " + written.error());
  return {};
}

Status agentui_stop(App& app, AgentUiState& state, const std::string& id) {
  std::lock_guard lock(state.runs_lock);
  auto node = state.runs.extract(id);
  if (node.empty()) return {};
  AgentUiRun& run = node.mapped();
  run.stdin_pipe.reset();
  std::optional<int32_t> code = stop_process(run.pid);
  nlohmann::ordered_json payload;
  payload["id"] = id;
  payload["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr);
  emit(app, "agentui://exit", to_compact_text(payload));
  return {};
}

std::string agentui_user_message(std::string_view text) {
  nlohmann::json content = nlohmann::json::object();
  content["text"] = std::string(text);
  content["type"] = "text";
  nlohmann::json message;
  message["content"] = nlohmann::json::array({content});
  message["role"] = "user";
  nlohmann::json turn;
  turn["message"] = message;
  turn["type"] = "user";
  return to_compact_text(turn);
}

void store_first_bytes(FirstBytesSlot& slot, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(slot.lock);
  if (!slot.text) slot.text = std::string(text);
}

void ApprovalSlot::send(ApprovalAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(answer);
  }
  cv_.notify_all();
}

std::optional<ApprovalAnswer> ApprovalSlot::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
  return answer_;
}

ApprovalAnswer approval_prompt(App& app, AgentUiState& state, std::string tool_name,
                               nlohmann::json input, uint64_t timeout_secs) {
  std::string req_id = Uuid::new_v4().to_string();
  auto slot = std::make_shared<ApprovalSlot>();
  {
    std::lock_guard lock(state.pending_lock);
    state.pending[req_id] = slot;
  }

  nlohmann::json announce;
  announce["input"] = std::move(input);
  announce["reqId"] = req_id;
  announce["toolName"] = std::move(tool_name);
  emit(app, "agentui://approval", to_compact_text(announce));

  // A year is longer than anyone waits; the cap keeps the conversion from overflowing.
  constexpr uint64_t longest_secs = 365ull * 24 * 3600;
  auto limit = std::chrono::seconds(std::min(timeout_secs, longest_secs));
  auto answer = slot->wait_for(limit);
  ApprovalAnswer result =
      answer ? std::move(*answer)
             : ApprovalAnswer{false, std::string(approval_timeout_message)};

  {
    std::lock_guard lock(state.pending_lock);
    state.pending.erase(req_id);
  }
  nlohmann::json done;
  done["reqId"] = req_id;
  emit(app, "agentui://approval-done", to_compact_text(done));
  return result;
}

Status agentui_answer(AgentUiState& state, const std::string& req_id, bool allow,
                      std::optional<std::string> message) {
  std::lock_guard lock(state.pending_lock);
  auto it = state.pending.find(req_id);
  if (it != state.pending.end()) it->second->send(ApprovalAnswer{allow, std::move(message)});
  return {};
}

}  // namespace korvane
