#include "session/agentui.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "session/state_handle.hpp"
#include "platform/io.hpp"
#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "session/agent.hpp"
#include "socket_info/socket_info.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/threads.hpp"

namespace korvane {

namespace {

// The claude of sessions and headless runs, as found on PATH.
std::string claude_program() {
  std::string name = agent_program(AgentKind::claude);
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
  Status result = write_all(fd, bytes);
  // Only a write that failed can have raised the signal; with none pending the wait
  // returns at once.
  if (!result && !already_pending) {
    timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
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

void stdout_reader(StateHandlePtr app, std::string id, Fd pipe) {
  LineReader reader(pipe.get());
  for (;;) {
    auto line = reader.read_line_trimmed();
    auto* text = std::get_if<std::string>(&line);
    if (text == nullptr) return;
    if (is_blank(*text)) continue;
    (void)emit_page_event(app->sink, agentui_line_event, AgentUiLine{id, *text});
  }
}

void stderr_reader(StateHandlePtr app, std::string id, Fd pipe) {
  LineReader reader(pipe.get());
  std::string prefix = "[agentui:" + id + "]";
  for (;;) {
    auto line = reader.read_line_trimmed();
    auto* text = std::get_if<std::string>(&line);
    if (text == nullptr) return;
    log_line(prefix, *text);
    (void)emit_page_event(app->sink, agentui_stderr_event, AgentUiLine{id, *text});
  }
}

// A claude conversation id: a UUID in the hyphenated form claude writes. Anything else,
// such as an option read back from the page's storage, would reach the program as one
// of its own options.
bool is_conversation_id(std::string_view text) { return text.size() == 36 && Uuid::parse(text).has_value(); }

}  // namespace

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

Status agentui_start(const StateHandlePtr& app, AgentUiState& state, const StartArgs& args) {
  std::string program = claude_program();
  auto failed = [&](const std::string& why) { return fail(program + " の起動に失敗しました: " + why); };
  if (args.resume && !is_conversation_id(*args.resume))
    return failed("resume は会話 ID ではありません: " + *args.resume);
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in || !out || !err) return failed(!in ? in.error() : !out ? out.error() : err.error());

  ChildLaunch launch;
  launch.program = program;
  launch.args = agentui_args(args);
  launch.cwd = args.cwd;
  launch.env = Environment::current();
  for (auto& [name, value] : socket_info_env()) launch.env.set(name, value);
  launch.stdin_fd = in->read_end.get();
  launch.stdout_fd = out->write_end.get();
  launch.stderr_fd = err->write_end.get();
  auto pid = start_child(launch);
  if (!pid) return failed(pid.error());
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();

  // A run whose output nobody could read is ended at once; a reader already started
  // then sees the end of its stream.
  auto started = start_detached(stdout_reader, app, args.id, std::move(out->read_end));
  if (started) started = start_detached(stderr_reader, app, args.id, std::move(err->read_end));
  if (!started) {
    (void)kill_child(*pid);
    return failed(started.error());
  }

  auto input = std::make_shared<AgentUiInput>();
  input->pipe = std::move(in->write_end);
  AgentUiRun replaced;
  {
    std::lock_guard lock(state.runs_lock);
    auto [it, inserted] = state.runs.try_emplace(args.id);
    if (!inserted) replaced = std::move(it->second);
    it->second = AgentUiRun{*pid, std::move(input)};
  }
  // A replaced run keeps running unattended; its input closes with the last writer.
  if (replaced.pid > 0) reap_in_background(replaced.pid);

  if (args.prompt && !is_blank(*args.prompt))
    return agentui_write_stdin(state, args.id, agentui_user_message(*args.prompt));
  return {};
}

Status agentui_send(AgentUiState& state, const std::string& id, std::string_view text) {
  return agentui_write_stdin(state, id, agentui_user_message(text));
}

Status agentui_write_stdin(AgentUiState& state, const std::string& id, std::string_view line) {
  std::shared_ptr<AgentUiInput> input;
  {
    std::lock_guard lock(state.runs_lock);
    auto it = state.runs.find(id);
    if (it == state.runs.end()) return fail("そのセッションは動いていません");
    input = it->second.input;
  }
  std::lock_guard lock(input->lock);
  if (!input->pipe) return fail("stdin が閉じています");
  std::string bytes(line);
  bytes += '\n';
  if (auto written = write_to_pipe(input->pipe.get(), bytes); !written)
    return fail("送信に失敗: " + written.error());
  return {};
}

Status agentui_stop(StateHandle& app, AgentUiState& state, const std::string& id) {
  AgentUiRun run;
  {
    std::lock_guard lock(state.runs_lock);
    auto node = state.runs.extract(id);
    if (node.empty()) return {};
    run = std::move(node.mapped());
  }
  // Killed before its input closes: a program that ends at the end of its input would
  // otherwise race the kill and report 0 instead of the stop's 1. A writer still blocked
  // on the input gets a broken pipe once the program is gone.
  std::optional<int32_t> code = stop_process(run.pid);
  run.input.reset();
  (void)emit_page_event(app.sink, agentui_exit_event, AgentUiExit{id, code});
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

ApprovalAnswer approval_prompt(StateHandle& app, AgentUiState& state, std::string tool_name,
                               nlohmann::json input, uint64_t timeout_secs) {
  std::string req_id = Uuid::new_v4().to_string();
  auto slot = std::make_shared<ApprovalSlot>();
  {
    std::lock_guard lock(state.pending_lock);
    state.pending[req_id] = slot;
  }

  ApprovalRequest announce{std::move(input), req_id, std::move(tool_name)};
  (void)emit_page_event(app.sink, agentui_approval_event, announce);

  // A year is longer than anyone waits; the cap keeps the conversion from overflowing.
  constexpr uint64_t longest_secs = 365ull * 24 * 3600;
  auto limit = std::chrono::seconds(std::min(timeout_secs, longest_secs));
  auto answer = slot->wait_for(limit);
  ApprovalAnswer result =
      answer ? std::move(*answer) : ApprovalAnswer{false, std::string(approval_timeout_message)};

  {
    std::lock_guard lock(state.pending_lock);
    state.pending.erase(req_id);
  }
  (void)emit_page_event(app.sink, agentui_approval_done_event, ApprovalDone{req_id});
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
