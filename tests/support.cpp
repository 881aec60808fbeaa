/*
 * Gives the tests their operating-system plumbing: scratch folders, forked children, redirected
 * standard error, sockets and environment changes. The scoped types change something in their
 * constructor and undo it in their destructor, so cleanup follows scope order. A child body hands
 * its result back as bytes over a pipe, because nothing it changes in memory after the fork
 * reaches the test. The time-limited run is the plain one with an alarm set first.
 */
#include "support.hpp"

#include <arpa/inet.h>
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
#include <thread>

#include "platform/process.hpp"

namespace korvane::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, and path_ is taken only
  // afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, which matters inside a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

StderrCapture::StderrCapture() {
  // Close-on-exec applies to file_ only: dup2 does not copy the flag, so programs started
  // meanwhile still inherit descriptor 2 and write here.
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
    // Checks once more at the deadline, since the condition may have come true during the last
    // sleep.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool write_file_as_other_user(const std::filesystem::path& path, const std::string& bytes) {
  ChildLaunch launch;
  launch.program = "setpriv";
  std::string id = std::to_string(other_uid);
  // The bytes and the path travel as $1 and $2 (the second "sh" fills $0), so the shell does not
  // interpret quotes or dollar signs in them.
  launch.args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "sh", "-c",
                 "printf %s \"$1\" > \"$2\"", "sh", bytes, path.string()};
  launch.env = Environment::current();
  auto run = run_child(launch, std::chrono::seconds(10));
  return run && run->exit_code == 0;
}

std::string run_in_child_within(std::chrono::seconds limit,
                                const std::function<std::string()>& body) {
  // The alarm is set after the fork because a child does not inherit pending alarms. SIGALRM then
  // ends the child, its pipe end closes, and the parent reads nothing.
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
    // write may take only part of the bytes, so the loop goes on from where it stopped.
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
  // Reads to the end before waitpid: a child with more output than the pipe holds would otherwise
  // block while the parent waited for it. The end only comes because the parent closed its own
  // write end above.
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

std::vector<std::pair<int, bool>> sockets_on_port(uint16_t port, bool peer) {
  std::vector<std::pair<int, bool>> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    // The listing itself holds a descriptor, which is not one of the caller's.
    if (fd == ::dirfd(dir)) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                   : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Fails for files, pipes and, with `peer`, unconnected sockets.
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
  // Copied before setenv replaces it; an unset HOME leaves old_ empty, so the destructor unsets it
  // again.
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

int loopback_listener(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which asks the system to choose one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 8);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

uint16_t closed_loopback_port() {
  uint16_t port = 0;
  ::close(loopback_listener(&port));
  return port;
}

bool display_required() {
  const char* value = std::getenv("KORVANE_REQUIRE_DISPLAY");
  return value != nullptr && *value != '\0';
}

}  // namespace korvane::testing
