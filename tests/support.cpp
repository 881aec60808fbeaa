#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process.hpp"

namespace korvane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

StderrCapture::StderrCapture() {
  file_ = ::open((dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string StderrCapture::text() const { return read_file(dir_.path() / "stderr"); }

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool write_file_as_other_user(const std::filesystem::path& path, const std::string& bytes) {
  ChildLaunch launch;
  launch.program = "setpriv";
  std::string id = std::to_string(other_uid);
  launch.args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "sh", "-c",
                 "printf %s \"$1\" > \"$2\"", "sh", bytes, path.string()};
  launch.env = Environment::current();
  auto run = run_child(launch, std::chrono::seconds(10));
  return run && run->exit_code == 0;
}

std::string run_in_child_within(std::chrono::seconds limit,
                                const std::function<std::string()>& body) {
  return run_in_child([&] {
    ::alarm(static_cast<unsigned>(limit.count()));
    return body();
  });
}

std::string run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = body();
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

Status RecordingSink::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), std::move(payload_json));
  return {};
}

std::vector<std::pair<std::string, std::string>> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingSink::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_)
    if (name == event) out.push_back(payload);
  return out;
}

StandInSessions::~StandInSessions() {
  for (const auto& session : app_->registry.all())
    if (session->pty_handle.writer) (void)pty_write(session->pty_handle, "\x03");
  for (auto& t : exit_watchers_) t.join();
}

std::shared_ptr<Session> StandInSessions::spawn(const std::string& program, const std::string& label,
                                                std::vector<std::pair<std::string, std::string>> env) {
  auto bus = bus_new();
  env.insert(env.begin(), {"KORVANE_FAKE_AGENT_LOG", (log_dir_ / (label + ".log")).string()});
  auto handle = spawn_pty_session(PtyLaunch{fixture(program), {}, "/", std::move(env), 200, 60}, bus);
  if (!handle) throw std::runtime_error(handle.error());
  auto exit = handle->take_exit();
  auto session = session_new(Uuid::new_v4(), label, "/", std::nullopt,
                             program == "codex" ? AgentKind::codex : AgentKind::claude, std::nullopt,
                             *handle, bus, make_unbounded<InputOrigin>().first);
  registry_insert(app_->registry, session);
  exit_watchers_.emplace_back([app = app_, session, receiver = std::move(*exit)]() mutable {
    auto report = receiver.recv();
    std::optional<int32_t> code;
    if (report && *report) code = exit_code_from_os(**report);
    mark_session_exited(*session, app->sink.get(), code);
  });
  return session;
}

std::vector<std::pair<int, bool>> sockets_on_port(uint16_t port, bool peer) {
  std::vector<std::pair<int, bool>> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd == ::dirfd(dir)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                   : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) continue;
    uint16_t at = 0;
    if (address.ss_family == AF_INET) at = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6) at = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    else continue;
    if (at == port) found.emplace_back(fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  ::closedir(dir);
  return found;
}

ScopedHome::ScopedHome(const std::filesystem::path& folder) {
  if (const char* home = std::getenv("HOME")) old_ = home;
  ::setenv("HOME", folder.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (old_) ::setenv("HOME", old_->c_str(), 1);
  else ::unsetenv("HOME");
}

std::string fixture(const std::string& name) { return std::string(KORVANE_FIXTURE_DIR) + "/" + name; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace korvane::testing
