/*
 * Answers a fixed set of window and session commands and hands any other name back to the caller.
 * An accepted call moves to the heap and is posted to one strand, so calls run one after another;
 * run_call then parses the payload, picks a branch by name and responds. The names in
 * is_shell_command and the branches in run_call must stay in step, because an accepted name
 * without a branch would end without an answer. An attached session keeps streaming in its own
 * coroutine after its call is answered.
 */
#include "shell_dispatch.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "mcp_host.hpp"
#include "registry.hpp"
#include "session/bus.hpp"
#include "session/pty.hpp"
#include "util/json_reader.hpp"
#include "window_commands.hpp"

namespace korvane {

namespace {

struct CreateSessionArgs {
  std::string cwd;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> label;
  std::vector<std::string> claude_args;
  std::optional<std::string> command;
  std::optional<std::string> agent_kind;
  std::optional<std::string> spawned_by;
  std::optional<std::string> parent_id;

  // The quoted names are what the page sends under "args"; changing one changes the call format,
  // while a member can be renamed freely.
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &CreateSessionArgs::cwd),
                      json_field("cols", &CreateSessionArgs::cols),
                      json_field("rows", &CreateSessionArgs::rows),
                      json_field("label", &CreateSessionArgs::label),
                      json_field_or_default("claudeArgs", &CreateSessionArgs::claude_args),
                      json_field("command", &CreateSessionArgs::command),
                      json_field("agentKind", &CreateSessionArgs::agent_kind),
                      json_field("spawnedBy", &CreateSessionArgs::spawned_by),
                      json_field("parentId", &CreateSessionArgs::parent_id)};
  }
};

// For key "id", command "session_attach" and reason "invalid UUID x" this gives: invalid args `id`
// for command `session_attach`: invalid UUID x.
std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// The value under `key`, or the wrapped argument error.
// Arguments given as raw bytes arrive here as a null value.
Result<JsonValue> take_arg(JsonValue& args, std::string_view key, std::string_view command) {
  if (args.is_null())
    return fail(args_error(key, command,
                           "command " + std::string(command) + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload"));
  JsonValue* value = args.find(key);
  if (!value)
    return fail(args_error(key, command,
                           "command " + std::string(command) + " missing required key " +
                               std::string(key)));
  // Moves the value out of args, so each key is to be taken once per call.
  return std::move(*value);
}

Result<std::string> take_text(JsonValue& args, std::string_view key, std::string_view command) {
  auto value = take_arg(args, key, command);
  // take_arg has already wrapped this error with key and command, so it passes on unchanged; only
  // the decode error below still needs wrapping.
  if (!value) return fail(value.error());
  std::string text;
  if (auto status = decode_json(std::move(*value), text); !status)
    return fail(args_error(key, command, status.error()));
  return text;
}

Result<Uuid> take_id(JsonValue& args, std::string_view command) {
  auto text = take_text(args, "id", command);
  if (!text) return fail(text.error());
  auto id = Uuid::parse(*text);
  if (!id) return fail(args_error("id", command, "invalid UUID " + *text));
  return *id;
}

// Builds the spawn spec, starts the process and only then registers the session, so a failed spawn
// leaves nothing in the registry. The answer is the new session's snapshot as JSON text.
Result<std::string> session_create(const AppHandle& app, CreateSessionArgs args) {
  std::optional<Uuid> parent, spawned_by;
  // Unlike the id in take_id, a parent or spawner id that does not parse is dropped, and the
  // session is created without it.
  if (args.parent_id) parent = Uuid::parse(*args.parent_id);
  if (args.spawned_by) spawned_by = Uuid::parse(*args.spawned_by);
  // An absent and an unknown agent kind both fall back to claude.
  AgentKind kind = args.agent_kind ? parse_agent_kind(*args.agent_kind).value_or(AgentKind::claude)
                                   : AgentKind::claude;
  // Made before the spawn because its text goes into the child's environment below.
  Uuid id = Uuid::new_v4();
  PtySpawnSpec spec;
  // An explicit command wins; otherwise the JSON name of the kind is the program to run. The
  // result also serves as the label when none was given.
  spec.program = args.command.value_or(std::string(json_form(kind)));
  spec.args = args.claude_args;
  spec.cwd = args.cwd;
  spec.cols = args.cols;
  spec.rows = args.rows;
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is unset, which cannot become a string, so empty text stands in.
  spec.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"PATH", path ? path : ""}};
  for (auto& pair : socket_info_env()) spec.env.push_back(pair);
  for (auto& pair : session_id_env(id.to_string())) spec.env.push_back(pair);
  // The process and the session share this one bus, so it has to exist before the spawn.
  auto bus = bus_new();
  auto pty = spawn_pty_session(spec, bus);
  if (!pty) return fail("spawn: " + pty.error());
  auto [input_sender, input_receiver] = make_unbounded<InputOrigin>();
  auto session = session_new(id, args.label.value_or(spec.program), args.cwd, parent, kind,
                             spawned_by, *pty, bus, std::move(input_sender));
  registry_insert(app->registry, session);
  return session_info_text(session_snapshot(*session));
}

// Takes the receiver and the channel by value, because the coroutine outlives the call that
// started it. It ends when the bus closes or the channel refuses a send, and both are released
// then.
asio::awaitable<void> forward_output(BroadcastReceiver<OutputChunk> receiver,
                                     std::shared_ptr<OutputChannel> channel) {
  using Kind = BroadcastReceived<OutputChunk>::Kind;
  for (;;) {
    auto received = co_await receiver.next();
    if (received.kind == Kind::closed) co_return;
    // A result that is neither closed nor a value carries no bytes, so the loop waits for the next
    // one.
    if (received.kind != Kind::value) continue;
    // Whatever else is already there goes in the same send, so a forwarder that fell
    // behind catches up with fewer wake-ups.
    std::string bytes = **received.value;
    for (auto more = receiver.try_recv(); more.kind != Kind::empty; more = receiver.try_recv()) {
      if (more.kind == Kind::value) bytes += **more.value;
      // The size is tested after appending, so a batch can pass 1 MiB (1,048,576 bytes): 1,000,000
      // bytes plus a chunk of 100,000 go out as 1,100,000. A close met here only ends the batch;
      // the bytes gathered so far are still sent.
      if (more.kind == Kind::closed || bytes.size() >= (1 << 20)) break;
    }
    if (!channel->send(std::move(bytes))) co_return;
  }
}

// Runs on the strand. Each branch returns as it responds, so a call is answered once. A payload
// that is not valid JSON is refused before the name is looked at.
void run_call(Runtime& runtime, const AppHandle& app, CommandCall& call) {
  auto answer_status = [&](const Status& status) {
    call.respond(status ? CommandAnswer::value("null") : CommandAnswer::error(status.error()));
  };
  JsonValue args;
  // Any other payload kind leaves args null. Commands without arguments still work then, while
  // take_arg reports the missing value for the others.
  if (auto* json = std::get_if<JsonArgs>(&call.payload)) {
    auto parsed = parse_json(json->text);
    if (!parsed) return call.respond(CommandAnswer::error(parsed.error()));
    args = std::move(*parsed);
  }
  const std::string& name = call.name;
  if (name == "app_channel") return call.respond(CommandAnswer::value("\"prod\""));
  if (name == "debug_log") {
    auto msg = take_text(args, "msg", name);
    if (!msg) return call.respond(CommandAnswer::error(msg.error()));
    // Prefix, text and line feed go out in one write call; a short or failed write is ignored and
    // the command still answers null.
    std::string line = "[front] " + *msg + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    return call.respond(CommandAnswer::value("null"));
  }
  if (name == "toggle_maximize_no_anim" || name == "snap_window") {
    // Stays empty for toggle_maximize_no_anim and is set for snap_window, which is how the shared
    // code below picks the function to call.
    std::optional<std::string> mode;
    if (name == "snap_window") {
      auto text = take_text(args, "mode", name);
      if (!text) return call.respond(CommandAnswer::error(text.error()));
      mode = std::move(*text);
    }
    // Tested after the mode, so a call that lacks both reports the missing mode.
    if (!call.view.window)
      return call.respond(CommandAnswer::error(
          args_error("window", name, "current webview is not a WebviewWindow")));
    return answer_status(mode ? snap_window(*call.view.window, *mode)
                              : toggle_maximize_no_anim(*call.view.window));
  }
  if (name == "session_list") {
    std::vector<SessionInfo> infos;
    for (const auto& session : app->registry.all()) infos.push_back(session_snapshot(*session));
    return call.respond(CommandAnswer::value(session_list_text(infos)));
  }
  if (name == "session_create") {
    auto value = take_arg(args, "args", name);
    if (!value) return call.respond(CommandAnswer::error(value.error()));
    auto decoded = decode_struct<CreateSessionArgs>(std::move(*value), "CreateSessionArgs");
    if (!decoded) return call.respond(CommandAnswer::error(args_error("args", name, decoded.error())));
    auto info = session_create(app, std::move(*decoded));
    return call.respond(info ? CommandAnswer::value(*info) : CommandAnswer::error(info.error()));
  }
  // Both arguments are checked and the channel is opened before the session is looked up, so an
  // unknown id is reported last.
  if (name == "session_attach") {
    auto id = take_id(args, name);
    if (!id) return call.respond(CommandAnswer::error(id.error()));
    auto reference = take_text(args, "onOutput", name);
    if (!reference) return call.respond(CommandAnswer::error(reference.error()));
    auto channel = call.open_channel(*reference);
    if (!channel) return call.respond(CommandAnswer::error(args_error("onOutput", name, channel.error())));
    auto session = registry_get(app->registry, *id);
    if (!session) return call.respond(CommandAnswer::error("session not found"));
    // Gives the output so far together with a receiver for what follows. The snapshot is sent
    // before the forwarder starts, so older output reaches the channel first.
    auto subscription = bus_subscribe(*session->output_bus);
    // An empty snapshot is not sent. If the send fails, no forwarder is started and the call still
    // answers null.
    if (!subscription.snapshot.empty() && !(*channel)->send(std::move(subscription.snapshot)))
      return call.respond(CommandAnswer::value("null"));
    asio::co_spawn(runtime.executor(),
                   forward_output(std::move(subscription.receiver), std::move(*channel)),
                   asio::detached);
    return call.respond(CommandAnswer::value("null"));
  }
}

bool is_shell_command(std::string_view name) {
  for (std::string_view known : {"app_channel", "debug_log", "toggle_maximize_no_anim",
                                 "snap_window", "session_list", "session_create",
                                 "session_attach"}) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

// The returned function keeps a reference to the runtime, which must outlive it and the calls it
// has posted. The strand sits behind a shared pointer, so copies of the function post to the same
// one and keep the order.
CommandDispatcher shell_dispatcher(Runtime& runtime) {
  auto strand = std::make_shared<asio::strand<asio::any_io_executor>>(
      asio::make_strand(runtime.executor()));
  return [&runtime, strand](CommandCall& call, const AppHandle& app) {
    // Tested before the call is moved from, so after a false answer the caller still has its call
    // intact.
    if (!is_shell_command(call.name)) return false;
    // The shared pointer also gives run_call a mutable call, although the lambda's own captures
    // are const.
    asio::post(*strand, [&runtime, app, call = std::make_shared<CommandCall>(std::move(call))] {
      run_call(runtime, app, *call);
    });
    return true;
  };
}

}  // namespace korvane
