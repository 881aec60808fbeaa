#include "toolhost/mcp_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "session/state_handle.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/http_head.hpp"
#include "util/ids.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/threads.hpp"
#include "util/utf8.hpp"

namespace korvane {

constexpr std::string_view log_prefix = "[mcp-host]";

namespace {

// The recorded writer still runs as this user. /proc/<pid> belongs to the process's
// owner; a pid that is gone, or reused by another user's process, is not a live korvane.
bool is_live_process_of_user(uint32_t pid, uid_t uid) {
  struct stat st {};
  std::string proc = "/proc/" + std::to_string(pid);
  return pid != 0 && ::stat(proc.c_str(), &st) == 0 && st.st_uid == uid;
}

std::string conflict_message(const std::string& path, uint16_t port) {
  return path + " は生きている別の korvane (port " + std::to_string(port) +
         ") のものです。\n上書きすると相手のセッションの MCP が全部死ぬので書きません。\n"
         "DEV を起動したのなら channel が prod になっていないか確認してください "
         "(docs/DEV_PROD_ISOLATION.md)。";
}

// Writes this instance's file unless another live instance owns the one there.
Status claim_socket_info(const std::string& path, const SocketInfo& mine) {
  auto existing = read_socket_info(path);
  if (existing && existing->pid != mine.pid && is_live_process_of_user(existing->pid, ::getuid()) &&
      probe_tool_host(existing->port, existing->token)) {
    return fail(conflict_message(path, existing->port));
  }
  if (auto written = write_socket_info(path, mine); !written) return written;
  log_line(log_prefix, "info written: " + path);
  return {};
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

// Head and body leave in one gathered write, so the reply never waits on a delayed
// acknowledgement between two small segments.
Status write_rpc_response(int fd, int status, const RpcResponse& response) {
  std::string body = rpc_response_text(response);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  iovec parts[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
  size_t skip = 0;
  size_t total = head.size() + body.size();
  while (skip < total) {
    iovec rest[2];
    int count = 0;
    size_t offset = skip;
    for (auto& part : parts) {
      if (offset >= part.iov_len) {
        offset -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<char*>(part.iov_base) + offset, part.iov_len - offset};
      offset = 0;
    }
    msghdr message{};
    message.msg_iov = rest;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    skip += static_cast<size_t>(n);
  }
  return {};
}

// An optional "+" and decimal digits that fit 64 bits; anything else counts as 0.
uint64_t parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  return number;
}

bool is_loopback_name(std::string_view host) {
  std::string name = ascii_lower(host);
  if (name == "localhost" || name == "localhost." || name == "::1") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// A Host header naming anything but this machine's loopback (with or without a port)
// comes from a page that was pointed here by a foreign name.
bool is_loopback_host(std::string_view value) {
  std::string_view name = value;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    name = value.substr(1, close - 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    if (name != "::1") return false;
  } else if (size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    name = value.substr(0, colon);
    port = value.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return is_loopback_name(name);
}

using Clock = std::chrono::steady_clock;

enum class Wait { ready, timed_out, failed };

// Waits until the connection has bytes (or its end) to read, or the deadline passes.
Wait wait_readable(int fd, Clock::time_point deadline, std::string& error) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::timed_out;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) {
      error = errno_text(errno);
      return Wait::failed;
    }
    return polled == 0 ? Wait::timed_out : Wait::ready;
  }
}

// Reads lines and the body of one request through one 8192-byte buffer. Lines must
// arrive before the head deadline, the body before the body deadline.
class ConnectionReader {
 public:
  enum class Outcome { line, too_long, timed_out, failed };

  ConnectionReader(int fd, Clock::time_point head_deadline) : fd_(fd), deadline_(head_deadline) {}

  // A line with its line feed, or what is left at the end of the stream (maybe nothing).
  Outcome read_line(size_t max_length, std::string& line, std::string& error) {
    for (;;) {
      size_t feed = buffer_.find('\n', start_);
      if (feed != std::string::npos && feed - start_ < max_length) {
        line.assign(buffer_, start_, feed + 1 - start_);
        start_ = feed + 1;
        return Outcome::line;
      }
      if (buffer_.size() - start_ >= max_length) return Outcome::too_long;
      if (eof_) {
        line.assign(buffer_, start_);
        start_ = buffer_.size();
        return Outcome::line;
      }
      auto filled = fill(error);
      if (filled != Outcome::line) return filled;
    }
  }

  // Exactly `length` bytes, taken in as they arrive: memory follows what was sent, not
  // what was declared.
  Status read_body(std::string& body, size_t length, Clock::time_point deadline) {
    size_t have = std::min(length, buffer_.size() - start_);
    body.assign(buffer_, start_, have);
    start_ += have;
    constexpr size_t chunk = 64 * 1024;
    while (have < length) {
      std::string error;
      switch (wait_readable(fd_, deadline, error)) {
        case Wait::ready: break;
        case Wait::timed_out: return fail("request body timed out");
        case Wait::failed: return fail(error);
      }
      size_t want = std::min(chunk, length - have);
      body.resize(have + want);
      ssize_t n = ::recv(fd_, body.data() + have, want, 0);
      body.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text(errno));
      if (n == 0) return fail("the body ended before its declared length");
      have += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  Outcome fill(std::string& error) {
    if (start_ > 0 && start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ >= buffer_size) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    for (;;) {
      switch (wait_readable(fd_, deadline_, error)) {
        case Wait::ready: break;
        case Wait::timed_out: return Outcome::timed_out;
        case Wait::failed: return Outcome::failed;
      }
      char chunk[buffer_size];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno_text(errno);
        return Outcome::failed;
      }
      if (n == 0) eof_ = true;
      buffer_.append(chunk, static_cast<size_t>(n));
      return Outcome::line;
    }
  }

  static constexpr size_t buffer_size = 8192;
  int fd_;
  Clock::time_point deadline_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
};

// Whether the connection's unread bytes hold the blank line that ends a request head.
bool head_waits(int fd) {
  char peeked[8192];
  ssize_t n = ::recv(fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  std::string_view bytes(peeked, static_cast<size_t>(n));
  return bytes.find("\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// The connections that have not yet shown the token, oldest first. Admitting one more
// than the cap shuts the oldest unfinished one down: a client that sends its head at
// once is the newest and is served long before hundreds of later connections could
// push it out, so silent or trickling connections cannot shut it out however many
// there are.
class UnfinishedHeads {
 public:
  struct Entry {
    int fd;
    std::atomic<bool> dropped{false};
    bool listed = false;
    std::list<std::shared_ptr<Entry>>::iterator at;
  };

  explicit UnfinishedHeads(size_t cap) : cap_(std::max<size_t>(cap, 1)) {}

  // Called by the accept thread only.
  std::shared_ptr<Entry> admit(int fd) {
    auto entry = std::make_shared<Entry>();
    entry->fd = fd;
    std::lock_guard lock(mutex_);
    while (entries_.size() >= cap_) {
      // A connection whose whole head already waits in the kernel is only waiting for
      // its thread to run; passing over a few of those keeps a prompt client in even
      // when threads are slow to start. Otherwise the oldest goes.
      auto victim = entries_.begin();
      size_t looked = 0;
      for (auto it = entries_.begin(); it != entries_.end() && looked < 16; ++it, ++looked) {
        if (!head_waits((*it)->fd)) {
          victim = it;
          break;
        }
      }
      (*victim)->listed = false;
      (*victim)->dropped = true;
      // Wakes its thread, which ends without a reply; it still owns and closes the fd.
      ::shutdown((*victim)->fd, SHUT_RDWR);
      entries_.erase(victim);
    }
    entries_.push_back(entry);
    entry->at = std::prev(entries_.end());
    entry->listed = true;
    return entry;
  }

  // Takes a connection off the list. Its descriptor must not be closed before this, or
  // a later admit could shut down a new connection that reuses the number.
  void leave(Entry& entry) {
    std::lock_guard lock(mutex_);
    if (!entry.listed) return;
    entry.listed = false;
    entries_.erase(entry.at);
  }

 private:
  size_t cap_;
  std::mutex mutex_;  // guards entries_ and each entry's `listed` and `at`
  std::list<std::shared_ptr<Entry>> entries_;
};

// A connection's place among the unfinished heads, given up once the token is seen.
class PendingHead {
 public:
  PendingHead() = default;
  PendingHead(std::shared_ptr<UnfinishedHeads> heads, std::shared_ptr<UnfinishedHeads::Entry> entry)
      : heads_(std::move(heads)), entry_(std::move(entry)) {}
  PendingHead(const PendingHead&) = delete;
  PendingHead& operator=(const PendingHead&) = delete;
  ~PendingHead() { release(); }
  void release() {
    if (heads_) heads_->leave(*entry_);
    heads_.reset();
  }
  bool dropped() const { return entry_ && entry_->dropped; }

 private:
  std::shared_ptr<UnfinishedHeads> heads_;
  std::shared_ptr<UnfinishedHeads::Entry> entry_;
};

constexpr std::string_view dropped_text = "dropped for newer connections";

// Answers a refused request, then reads and drops what the client may still be
// sending, within bounds, so that the close does not reset the connection before the
// client has read the answer.
Status refuse(int fd, int status, std::string error, const ToolHostLimits& limits) {
  if (auto written = write_rpc_response(fd, status, RpcResponse::failure(std::move(error))); !written)
    return written;
  ::shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + limits.drain_time;
  size_t drained = 0;
  char buffer[8192];
  std::string ignored;
  while (drained < limits.drain_bytes && wait_readable(fd, deadline, ignored) == Wait::ready) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  return {};
}

Status serve_connection(int fd, const ToolHost& host, PendingHead& pending) {
  const ToolHostLimits& limits = host.options.limits;
  ConnectionReader reader(fd, Clock::now() + limits.head_time);
  std::string line;
  std::string error;
  auto read_head_line = [&]() -> Result<bool> {
    auto outcome = reader.read_line(limits.max_line, line, error);
    if (pending.dropped()) return fail(std::string(dropped_text));
    switch (outcome) {
      case ConnectionReader::Outcome::line:
        if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
        return true;
      case ConnectionReader::Outcome::too_long: return false;
      case ConnectionReader::Outcome::timed_out: return fail("request head timed out");
      case ConnectionReader::Outcome::failed: return fail(error);
    }
    return fail(error);
  };

  auto request_line = read_head_line();
  if (!request_line) return fail(request_line.error());
  if (!*request_line) {
    (void)refuse(fd, 400, "request head too large", limits);
    return fail("request line too long");
  }
  if (ascii_lower(line.substr(0, 5)) != "post ") return refuse(fd, 405, "method not allowed", limits);

  std::string token_seen;
  std::optional<std::string> host_seen;
  uint64_t content_length = 0;
  for (size_t count = 0;; ++count) {
    auto header = read_head_line();
    if (!header) return fail(header.error());
    // The blank line that ends the head is no header: it does not count.
    if (*header && (line.empty() || line == "\n" || line == "\r\n")) break;
    if (!*header || count >= limits.max_header_lines) {
      (void)refuse(fd, 400, "request head too large", limits);
      return fail("request head too large");
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = ascii_lower(trim(std::string_view(line).substr(0, colon)));
    std::string value = trim(std::string_view(line).substr(colon + 1));
    if (name == "content-length") {
      content_length = parse_content_length(value);
    } else if (name == "x-korvane-token") {
      token_seen = std::move(value);
    } else if (name == "host") {
      host_seen = std::move(value);
    }
  }

  if (host_seen && !is_loopback_host(*host_seen)) return refuse(fd, 403, "host not allowed", limits);
  if (!token_matches(token_seen, host.token)) return refuse(fd, 401, "bad token", limits);
  pending.release();
  if (content_length > limits.max_body) return refuse(fd, 413, "body too large", limits);

  std::string body;
  if (auto read =
          reader.read_body(body, static_cast<size_t>(content_length), Clock::now() + limits.body_time);
      !read)
    return read;
  auto request = decode_rpc_request(body);
  if (!request) return refuse(fd, 400, "parse: " + request.error(), limits);

  RpcResponse response = dispatch_rpc(*request, host.app, host.options.dispatch);
  if (auto written = write_rpc_response(fd, 200, response); !written) return written;
  ::shutdown(fd, SHUT_RDWR);
  return {};
}

void mcp_connection_thread(Fd connection, std::shared_ptr<UnfinishedHeads> heads,
                           std::shared_ptr<UnfinishedHeads::Entry> entry,
                           std::shared_ptr<const ToolHost> host) {
  {
    // Leaves the list before `connection` closes.
    PendingHead pending(std::move(heads), std::move(entry));
    try {
      if (auto served = serve_connection(connection.get(), *host, pending); !served && !pending.dropped()) {
        log_line(log_prefix, "conn err: " + served.error());
      }
    } catch (const std::exception& error) {
      // Out of memory, say: this connection ends, the program goes on.
      log_line(log_prefix, std::string("conn err: ") + error.what());
    }
  }
  connection.reset();
}

void mcp_accept_loop(Fd listener, std::shared_ptr<const ToolHost> host) {
  auto heads = std::make_shared<UnfinishedHeads>(host->options.limits.max_pending_heads);
  for (;;) {
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      int error = errno;
      if (error == EINTR) continue;
      log_line(log_prefix, "accept err: " + errno_text(error));
      // Out of descriptors or memory: retrying at once would only spin and flood the log.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    int on = 1;
    (void)::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto entry = heads->admit(connection.get());
    if (auto started = start_detached(mcp_connection_thread, std::move(connection), heads, entry, host);
        !started) {
      // Only this thread admits, so nothing was shut down through the closed number.
      heads->leave(*entry);
      log_line(log_prefix, "conn err: " + started.error());
    }
  }
}

}  // namespace

bool probe_tool_host(uint16_t port, const std::string& token, std::chrono::milliseconds connect_time,
                     std::chrono::milliseconds io_time) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    auto ready = wait_for(fd.get(), POLLOUT, connect_time);
    if (!ready || *ready == 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return false;
    }
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  timeval limit{};
  limit.tv_sec = io_time.count() / 1000;
  limit.tv_usec = (io_time.count() % 1000) * 1000;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  const std::string body = R"({"method":"ping"})";
  if (!send_all(fd.get(), tool_host_request_head(port, token, body.size())) || !send_all(fd.get(), body))
    return false;

  // A ping reply is tiny; a peer that streams on is not a tool host.
  constexpr size_t reply_limit = 1 << 20;
  auto reply = read_to_end(fd.get(), reply_limit);
  return reply && is_valid_utf8(*reply) && reply->starts_with("HTTP/1.1 200");
}

Status handle_rpc_connection(int fd, const ToolHost& host) {
  PendingHead uncounted;
  return serve_connection(fd, host, uncounted);
}

std::optional<uint16_t> start_mcp_host(StateHandlePtr app, McpHostOptions options) {
  auto host = std::make_shared<ToolHost>();
  host->token = random_token();
  host->app = std::move(app);
  host->options = std::move(options);

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    log_line(log_prefix, "bind failed: " + errno_text(errno));
    return std::nullopt;
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    log_line(log_prefix, "local_addr: " + errno_text(errno));
    return std::nullopt;
  }
  uint16_t port = ntohs(address.sin_port);

  SocketInfo mine{port, host->token, static_cast<uint32_t>(::getpid())};
  if (auto claimed = claim_socket_info(socket_info_path(), mine); !claimed) {
    log_line(log_prefix, "!! info write failed: " + claimed.error());
    if (host->app) (void)emit_page_event(host->app->sink, socket_info_conflict_event, claimed.error());
  }

  log_line(log_prefix, "listening on 127.0.0.1:" + std::to_string(port));
  if (auto started =
          start_detached(mcp_accept_loop, std::move(listener), std::shared_ptr<const ToolHost>(host));
      !started) {
    log_line(log_prefix, "accept thread: " + started.error());
    return std::nullopt;
  }
  return port;
}

}  // namespace korvane
