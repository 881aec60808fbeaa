/*
 * Starts, feeds, resizes, lists and ends terminal sessions, and reads the small status files kept
 * in their working folders. `session_create` picks the program, prepares its environment, spawns
 * it on a pty, then puts the session in `app->registry` and starts its monitor. Attach, write,
 * resize and kill find their session there by id and fail with one shared message when it is gone.
 * The status file reader uses no session state, just the folders and ids in its requests.
 */
#include "session/session_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "session/agent.hpp"
#include "socket_info/socket_info.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "session/bus.hpp"
#include "session/monitor.hpp"
#include "session/pty.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

constexpr const char* session_not_found = "session not found";

std::string creation_log_line(const Uuid& id, const CreateSessionArgs& args, AgentKind kind,
                              const std::string& program, const std::optional<std::string>& resolved) {
  std::string line = "id=" + id.to_string() + " cwd=" + args.cwd +
                     " agent=" + std::string(display_form(kind)) + " command=" + program +
                     " resolved=" + (resolved ? "Some(" + debug_quoted(*resolved) + ")" : "None") + " args=[";
  for (size_t i = 0; i < args.claude_args.size(); ++i) {
    if (i) line += ", ";
    line += debug_quoted(args.claude_args[i]);
  }
  line += "] parent=";
  line += args.parent_id ? "Some(" + args.parent_id->to_string() + ")" : "None";
  return line;
}

// The text is for the user, in Japanese: the program could not be started, why, the PATH this
// process sees, and advice to run `which`, extend PATH in the shell profile and restart.
std::string start_failure_message(const std::string& program, const std::string& error,
                                  const std::string& path) {
  return program + " を起動できませんでした: " + error + "\n\nkorvane が見ている PATH: " + path +
         "\n\n対処: ターミナルで `which " + program +
         "` の結果のパスを\n`~/.zprofile` や `~/.bash_profile` の PATH に入れて、korvane "
         "を再起動してください。";
}

}  // namespace

std::string label_for_folder(const std::string& cwd) {
  // The last component, ignoring empty and "." parts; ".." or none gives the default.
  std::string last;
  size_t start = 0;
  // The bound is `<=` so that the part after the last slash is taken too, even an empty one.
  // `/work/app/./` yields `app` as its last usable part, while `/work/..` ends in `..` and gives
  // `claude`.
  while (start <= cwd.size()) {
    size_t end = cwd.find('/', start);
    if (end == std::string::npos) end = cwd.size();
    std::string part = cwd.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return "claude";
  return last;
}

void preaccept_claude_trust(const std::string& cwd) {
  auto profile = profile_dir();
  if (!profile) return;
  auto file = *profile / ".claude.json";
  auto text = read_file_if_exists(file);
  if (!text || !*text) return;
  // With `false` as the third argument, bad JSON gives a discarded value instead of an exception,
  // and the next line turns it away.
  auto root = nlohmann::json::parse(**text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return;
  // A member that is present but not an object, null included, is not ours to replace.
  if (!root.contains("projects")) root["projects"] = nlohmann::json::object();
  auto& projects = root["projects"];
  if (!projects.is_object()) return;
  if (!projects.contains(cwd)) projects[cwd] = nlohmann::json::object();
  auto& entry = projects[cwd];
  if (!entry.is_object()) return;
  auto accepted = entry.find("hasTrustDialogAccepted");
  // Already accepted: leave without rewriting the file. Another value, such as `false` or a
  // string, is replaced by `true`.
  if (accepted != entry.end() && accepted->is_boolean() && accepted->get<bool>()) return;
  entry["hasTrustDialogAccepted"] = true;
  if (!entry.contains("allowedTools")) entry["allowedTools"] = nlohmann::json::array();
  if (!entry.contains("projectOnboardingSeenCount")) entry["projectOnboardingSeenCount"] = 0;
  (void)replace_file_atomically(file, to_compact_text(root), [](const std::filesystem::path& real) {
    return real.parent_path() / ".claude.json.korvane.tmp";
  });
}

Result<SessionInfo> session_create(const StateHandlePtr& app, CreateSessionArgs args) {
  Uuid id = Uuid::new_v4();
  std::string label = args.label ? *args.label : label_for_folder(args.cwd);
  auto bus = bus_new(app->view_limits);
  auto [input_sender, input_receiver] = make_unbounded<InputOrigin>();
  AgentKind kind = args.agent_kind.value_or(AgentKind::claude);
  std::string program = args.command ? *args.command : agent_program(kind);

  EnvPairs env = socket_info_env();
  for (auto& pair : session_id_env(id.to_string())) env.push_back(std::move(pair));

  auto resolved = find_on_path(program);
  log_line("[session_create]", creation_log_line(id, args, kind, program, resolved));

  // These prepare the agent's configuration, so they run before the spawn. A custom command skips
  // them even when `agent_kind` is given.
  if (!args.command) {
    if (kind == AgentKind::claude) preaccept_claude_trust(args.cwd);
    register_codex_mcp(kind, args.cwd);
  }

  auto handle = spawn_pty_session(
      PtyLaunch{program, args.claude_args, args.cwd, std::move(env), args.cols, args.rows}, bus);
  // Nothing has been registered yet, so a failed spawn leaves no session in the registry.
  if (!handle) {
    const char* path_value = std::getenv("PATH");
    // An unset PATH, or one that is not valid UTF-8, is shown as empty, which keeps the message
    // valid text.
    std::string path = path_value != nullptr && is_valid_utf8(path_value) ? path_value : "";
    log_line("[session_create]", "SPAWN FAILED: " + handle.error());
    log_line("", " command: " + program);
    log_line("", " PATH: " + path);
    return fail(start_failure_message(program, handle.error(), path));
  }

  auto session = session_new(id, std::move(label), args.cwd, args.parent_id, kind, args.spawned_by,
                             std::move(*handle), bus, std::move(input_sender));
  // Registered before the monitor starts, so the id can be looked up by the time the monitor runs.
  registry_insert(app->registry, session);
  spawn_monitor(app, session, std::move(input_receiver));
  return session_snapshot(*session);
}

Status session_attach(const StateHandlePtr& app, const Uuid& id, std::shared_ptr<OutputChannel> channel) {
  auto session = registry_get(app->registry, id);
  if (!session) return fail(session_not_found);
  attach_view(app, *session->output_bus, std::move(channel));
  return {};
}

Status session_write(const StateHandlePtr& app, const Uuid& id, const std::string& data,
                     std::optional<InputOrigin> origin) {
  auto session = registry_get(app->registry, id);
  if (!session) return fail(session_not_found);
  // Input without a line end leaves the origin as it was: `ls` changes nothing, `ls\r` sets it, to
  // `system` when the caller gives none. This comes before the write, so it is in place when the
  // program reacts.
  if (data.find_first_of("\r\n") != std::string::npos)
    set_input_origin(*session, origin.value_or(InputOrigin::system));
  return pty_write(session->pty_handle, data);
}

Status session_resize(const StateHandlePtr& app, const Uuid& id, uint16_t cols, uint16_t rows) {
  auto session = registry_get(app->registry, id);
  if (!session) return fail(session_not_found);
  return pty_resize(session->pty_handle, cols, rows);
}

Status session_kill(const StateHandlePtr& app, const Uuid& id) {
  // Taking the session out first means a second kill of the same id fails as not found. The Ctrl-C
  // byte then goes through the handle still held here, and a failed write does not change the
  // answer.
  auto session = app->registry.remove(id);
  if (!session) return fail(session_not_found);
  (void)pty_write(session->pty_handle, std::string_view("\x03", 1));
  return {};
}

std::vector<SessionInfo> session_list(const StateHandlePtr& app) {
  std::vector<SessionInfo> out;
  for (const auto& session : app->registry.all()) out.push_back(session_snapshot(*session));
  return out;
}

namespace {

// A FIFO or device in place of a status file must not hang the read, nor a huge file
// fill memory: regular files only, read up to the limit plus one byte.
std::optional<std::string> read_small_file(const std::string& path) {
  // `c_str()` ends at the first NUL, so such a path would open a different, shorter name.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // `O_NONBLOCK` makes opening a FIFO without a writer return at once, and `O_NOCTTY` keeps a
  // terminal device from becoming the controlling terminal.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > max_status_file_bytes)
    return std::nullopt;
  // The file can grow after `fstat`. The extra byte tells the cases apart: 65,536 bytes back is a
  // file at the limit, 65,537 is one over it.
  auto bytes = read_at_most(fd.get(), max_status_file_bytes + 1);
  if (!bytes || bytes->size() > max_status_file_bytes) return std::nullopt;
  return std::move(*bytes);
}

// Refusing `/` and `.` keeps `status-<id>.json` a single name inside `.korvane`. The 36 characters
// of a UUID fit within the 64.
bool plain_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

}  // namespace

// The answer has one entry per request in the same order, even when neither text could be read.
std::vector<StatusFileTexts> read_status_files(const std::vector<StatusFileRequest>& requests) {
  std::vector<StatusFileTexts> out;
  out.reserve(requests.size());
  for (const auto& request : requests) {
    std::string folder = request.cwd;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/.korvane/";
    StatusFileTexts texts;
    if (plain_id(request.id)) texts.own = read_small_file(folder + "status-" + request.id + ".json");
    if (request.shared) texts.shared = read_small_file(folder + "status.json");
    out.push_back(std::move(texts));
  }
  return out;
}

}  // namespace korvane
