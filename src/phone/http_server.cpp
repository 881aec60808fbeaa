/*
 * Serves files over HTTP, one coroutine and one strand per connection. The accept loop makes room
 * in the roster, enters the new connection there and spawns its run(), which reads the request
 * head, checks the Host header, maps the path to a file under one of two roots and sends it in
 * chunks. Blocking file calls go to the pool, and their results are posted back to the strand. One
 * timer bounds first the head and then each write; it and the roster's closer both end a
 * connection through drop().
 */
#include "phone/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "phone/connection_roster.hpp"
#include "platform/confined.hpp"
#include "platform/io.hpp"
#include "platform/net.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "canvas/canvas.hpp"

namespace korvane {

namespace {

using asio::ip::tcp;

// Content-Length is the nine bytes of "not found" and has to change with that text. A refused Host
// and a file that cannot be opened get this same answer.
constexpr std::string_view not_found_response =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\nnot found";

bool skipped_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return true;
  if (part.find_first_of("\\:") != std::string_view::npos) return true;
  // The escapes below are in lower case, so "%2E" matches only after this.
  std::string lower = ascii_lower(part);
  return lower.find("%2e") != std::string::npos || lower.find("%2f") != std::string::npos ||
         lower.find("%5c") != std::string::npos;
}

// A run of white space is one separator and never yields an empty word. The words are views into
// `text` and last only as long as it does.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The defaults stand when the client sends no usable request line. An absent Host differs from an
// empty one: only a present Host is checked.
struct RequestHead {
  std::string target = "/";
  std::optional<std::string> host;
};

// One read can bring several lines, so what follows the line handed out waits in pending_ for the
// next call. The socket and the limits are held by reference and must outlive the reader.
class HeadReader {
 public:
  HeadReader(tcp::socket& socket, const HttpLimits& limits, std::function<void()> progress)
      : socket_(socket), limits_(limits), progress_(std::move(progress)) {}

  // The next line with its line feed, or what is left at the end of the stream; nothing
  // once the stream has ended and nothing is left.
  asio::awaitable<Result<std::optional<std::string>>> line() {
    for (;;) {
      auto lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string out = pending_.substr(0, lf + 1);
        pending_.erase(0, lf + 1);
        co_return checked(std::move(out));
      }
      // Tested before each further read, so a client that never sends a line feed cannot grow the
      // buffer. With a limit of 8192 and reads of at most 8192 bytes, pending_ stays within 16384.
      if (pending_.size() > limits_.line_bytes) co_return fail("request line too long");
      if (ended_) {
        if (pending_.empty()) co_return std::optional<std::string>();
        // The last line may lack its line feed. The exchange empties pending_, so the call after
        // this one reports the end.
        co_return checked(std::exchange(pending_, {}));
      }
      char buffer[8192];
      boost::system::error_code ec;
      size_t n = co_await socket_.async_read_some(asio::buffer(buffer),
                                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof) {
        ended_ = true;
      } else if (ec) {
        co_return fail(ec.message());
      }
      // Only received bytes count as progress, so a silent connection ages in the roster.
      if (n > 0) progress_();
      pending_.append(buffer, n);
    }
  }

 private:
  Result<std::optional<std::string>> checked(std::string line) const {
    // The extra one is for the line feed: 8192 bytes of text and "\n" make 8193 and pass. The test
    // in line() does not cover this case, since a single read can complete an overlong line.
    if (line.size() > limits_.line_bytes + 1) return fail("request line too long");
    if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
  }

  tcp::socket& socket_;
  const HttpLimits& limits_;
  std::function<void()> progress_;
  std::string pending_;
  bool ended_ = false;
};

// Keeps the second word of the request line and the Host value, and ignores the method and the
// other headers. The reads have no time limit of their own; the caller's timer bounds the head as
// a whole.
asio::awaitable<Result<RequestHead>> read_head(tcp::socket& socket, const HttpLimits& limits,
                                               std::function<void()> progress) {
  HeadReader reader(socket, limits, std::move(progress));
  RequestHead head;
  auto first = co_await reader.line();
  if (!first) co_return fail(first.error());
  if (!*first) co_return head;
  auto words = split_white_space(**first);
  // "GET /a.js HTTP/1.1" gives "/a.js"; a line of one word leaves the target at "/".
  if (words.size() >= 2) head.target = std::string(words[1]);
  for (size_t count = 0;; ++count) {
    // The count starts at 0, so a limit of 100 lets 101 lines be read: 100 headers and the blank
    // line that ends them.
    if (count > limits.header_lines) co_return fail("too many header lines");
    auto line = co_await reader.line();
    if (!line) co_return fail(line.error());
    if (!*line || **line == "\n" || **line == "\r\n") break;
    std::string_view text = **line;
    // Cut at the first colon only, so "Host: localhost:8080" keeps its port. A line without a
    // colon is passed over, and of several Host lines the last one counts.
    auto colon = text.find(':');
    if (colon != std::string_view::npos && ascii_lower(trim_white_space(text.substr(0, colon))) == "host")
      head.host = std::string(trim_white_space(text.substr(colon + 1)));
  }
  co_return head;
}

struct OpenedFile {
  Fd fd;
  uint64_t size = 0;
};

// Runs on the pool, since opening can block. Type and size are read from the open descriptor, not
// from the path, so they belong to the very file that is sent.
Result<OpenedFile> open_mobile_file(const MobileFile& file) {
  auto opened = open_file_beneath(file.root, file.relative, O_RDONLY);
  if (!opened) return fail(errno_text(opened.error));
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) return fail(errno_text(errno));
  // A path that names a folder, such as the root when no part is left, ends here and is answered
  // as not found.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return OpenedFile{std::move(opened.fd), static_cast<uint64_t>(st.st_size)};
}

// Work on the pool for blocking work, which the connection awaits: the job cancels the
// timer through the connection's strand once its result is in place.
template <class T>
struct PoolWork {
  std::optional<T> result;
  asio::steady_timer done;
};

// Started outside the awaiting expression: g++ 12 destroys a callable that is a
// temporary inside a co_await expression twice.
template <class T, class Job>
std::shared_ptr<PoolWork<T>> start_on_pool(BlockingPool& pool, asio::any_io_executor strand, Job job) {
  auto work = std::make_shared<PoolWork<T>>(PoolWork<T>{std::nullopt, asio::steady_timer(strand)});
  // The timer serves as a signal: it does not expire by itself, so a wait lasts until it is
  // cancelled.
  work->done.expires_at(asio::steady_timer::time_point::max());
  pool.submit([work, job = std::optional<Job>(std::move(job)), strand]() mutable {
    auto result = (*job)();
    // Nothing of the request stays behind on this thread once the connection resumes.
    job.reset();
    // The result is stored on the strand, where finished() reads it, so the two need no lock.
    asio::post(strand, [work = std::move(work), result = std::move(result)]() mutable {
      work->result = std::move(result);
      work->done.cancel();
    });
  });
  return work;
}

// Must run on the strand given to start_on_pool. A job that is done before the first wait has
// already set the result, and the loop is skipped. The result is tested again after each wait,
// because a cancelled timer alone does not prove that one is there.
template <class T>
asio::awaitable<T> finished(std::shared_ptr<PoolWork<T>> work) {
  while (!work->result) {
    auto [ec] = co_await work->done.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  co_return std::move(*work->result);
}

// One request and its answer. The connection's place in the roster is touched whenever
// bytes move, so the one to close for a newcomer is the one that stalls longest.
class FileConnection : public std::enable_shared_from_this<FileConnection> {
 public:
  FileConnection(tcp::socket socket, std::filesystem::path web_dir, BlockingPool& pool, HttpLimits limits)
      : socket_(std::move(socket)),
        web_dir_(std::move(web_dir)),
        pool_(pool),
        limits_(limits),
        watch_(socket_.get_executor()) {}

  // Call it once a shared_ptr owns the object, since weak_from_this is empty before that, and
  // before run(), which uses entry_. The closer is called from the accept loop, so it only posts
  // the drop to the strand. Its weak pointer keeps the roster from holding a finished connection
  // alive.
  void join(ConnectionRoster& roster) {
    entry_ = roster.join([weak = weak_from_this(), strand = socket_.get_executor()] {
      asio::post(strand, [weak] {
        if (auto connection = weak.lock()) connection->drop();
      });
    });
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    // A client that never finishes its request head is dropped when the watch fires.
    arm_watch(limits_.head_timeout);
    std::function<void()> progress = [this] { entry_->touch(); };
    auto head = co_await read_head(socket_, limits_, progress);
    watch_.cancel();
    if (!head) {
      // After drop() the failed read is only a consequence of the closing, so it is not logged.
      if (!closed_) log_line("[ws-http]", "conn err: " + head.error());
      close();
      co_return;
    }
    if (auto status = co_await answer(*head); !status && !closed_)
      log_line("[ws-http]", "conn err: " + status.error());
    close();
  }

 private:
  asio::awaitable<Status> answer(const RequestHead& head) {
    if (head.host && !phone_host_allowed(*head.host)) co_return co_await send(not_found_response);
    std::string_view target = head.target;
    // "/a.js?v=2" becomes "/a.js"; without a "?" the whole target is kept.
    std::string_view path = target.substr(0, target.find('?'));
    auto file = resolve_mobile_file(path, web_dir_, canvases_dir());
    auto opening = start_on_pool<Result<OpenedFile>>(pool_, socket_.get_executor(),
                                                     [file] { return open_mobile_file(file); });
    auto opened = co_await finished(opening);
    if (!opened) co_return co_await send(not_found_response);
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type_for(file.path())) +
                         "\r\nContent-Length: " + std::to_string(opened->size) + "\r\n";
    // The canvases are the user's own documents: no other site may read them.
    if (!path.starts_with("/canvas/")) header += "Access-Control-Allow-Origin: *\r\n";
    header += "Connection: close\r\n\r\n";
    if (auto sent = co_await send(header); !sent) co_return sent;

    // Shared with the reading jobs, so the descriptor and the buffer stay valid for a job that is
    // still on the pool.
    auto fd = std::make_shared<Fd>(std::move(opened->fd));
    auto chunk = std::make_shared<std::string>();
    // With chunks of 65536, a file of 150000 bytes goes out as 65536, 65536 and 18928. The offset
    // advances by what was read, so the next round makes up for a short read. The size was fixed
    // at opening, so bytes added to the file later are not sent.
    for (uint64_t offset = 0; offset < opened->size;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(limits_.chunk_bytes, opened->size - offset));
      auto reading =
          start_on_pool<Status>(pool_, socket_.get_executor(), [fd, chunk, want, offset]() -> Status {
            chunk->resize(want);
            ssize_t n = ::pread(fd->get(), chunk->data(), want, static_cast<off_t>(offset));
            if (n < 0) return fail(errno_text(errno));
            chunk->resize(static_cast<size_t>(n));
            return {};
          });
      auto read = co_await finished(reading);
      if (!read) co_return read;
      // The file shrank after its length went out: the client sees a short body.
      if (chunk->empty()) co_return fail("file shrank while it was sent");
      if (auto sent = co_await send(*chunk); !sent) co_return sent;
      offset += chunk->size();
    }
    co_return Status{};
  }

  // Writes all of `bytes`; a write that takes longer than the write limit is cut off.
  asio::awaitable<Status> send(std::string_view bytes) {
    // The limit covers the whole of `bytes`: each chunk starts it anew, but a trickle within one
    // chunk does not extend it.
    arm_watch(limits_.write_timeout);
    boost::system::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    watch_.cancel();
    if (ec) co_return fail(closed_ ? "client stopped reading" : ec.message());
    entry_->touch();
    co_return Status{};
  }

  void arm_watch(std::chrono::milliseconds limit) {
    // A new expiry cancels a wait still pending; its handler then sees an error code and does
    // nothing.
    watch_.expires_after(limit);
    watch_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto connection = weak.lock();
      if (!ec && connection) connection->drop();
    });
  }

  // Closed for a newcomer or for a stalled write: what the client did not take is
  // thrown away.
  void drop() {
    // Set before the socket is aborted, so the coroutine can tell this end from a network error
    // when its pending read or write fails.
    closed_ = true;
    watch_.cancel();
    abort_connection(socket_);
  }

  // run() comes here on both ways out, also after drop(), so shut_down_and_close may be handed a
  // socket that is aborted already.
  void close() {
    closed_ = true;
    watch_.cancel();
    shut_down_and_close(socket_);
  }

  tcp::socket socket_;
  std::filesystem::path web_dir_;
  BlockingPool& pool_;
  HttpLimits limits_;
  asio::steady_timer watch_;
  // Null until join(). This is the only holder, so the connection leaves the roster when this
  // object is destroyed.
  std::shared_ptr<ConnectionRoster::Entry> entry_;
  bool closed_ = false;
};

struct HostNames {
  std::mutex lock;  // guards tailnet
  std::string tailnet;
};

HostNames& host_names() {
  static HostNames names;
  return names;
}

// One trailing dot is ignored on either side, so "localhost." equals "LocalHost". An empty name
// matches nothing, which keeps an empty host from matching a tailnet name that is not set yet.
bool same_name(std::string_view a, std::string_view b) {
  if (a.ends_with('.')) a.remove_suffix(1);
  if (b.ends_with('.')) b.remove_suffix(1);
  return !a.empty() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

std::filesystem::path mobile_dist_dir() {
  if (const char* env = std::getenv("KORVANE_DIST_MOBILE")) return env;
  if (auto exe = executable_dir()) {
    std::error_code ec;
    auto beside = *exe / "dist-mobile";
    // With the error code passed in, a folder that cannot be examined counts as absent and nothing
    // is thrown.
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return KORVANE_DEV_DIST_MOBILE;
}

// Skipped parts are left out, not acted on, so ".." does not remove the part before it:
// "/canvas/a/../b//c.html" gives "a/b/c.html" under the canvas folder.
MobileFile resolve_mobile_file(std::string_view path, const std::filesystem::path& web_dir,
                               const std::filesystem::path& canvas_dir) {
  MobileFile file;
  std::string_view rest;
  if (path.starts_with("/canvas/")) {
    file.root = canvas_dir;
    // The length of "/canvas/"; the two have to change together.
    rest = path.substr(8);
  } else if (path == "/") {
    file.root = web_dir;
    rest = "mobile-plugin.html";
  } else {
    file.root = web_dir;
    // For a path of slashes only, the search gives npos; min turns it into the size, so substr
    // gets a valid start and yields nothing.
    rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  }
  size_t start = 0;
  // The test includes the size itself, where the part is empty and skipped; start then moves past
  // the size and the loop ends.
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view part = rest.substr(start, slash - start);
    if (!skipped_part(part)) {
      if (!file.relative.empty()) file.relative += '/';
      file.relative += part;
    }
    start = slash + 1;
  }
  return file;
}

std::string_view content_type_for(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return "application/octet-stream";
  auto dot = name.rfind('.');
  // A name such as ".js" has no extension. Otherwise the last dot counts and letter case matters:
  // "app.min.js" is JavaScript, while "APP.JS" falls through to the default.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

// What follows the colon of a port is not examined. Any address literal passes, not just this
// machine's own, since no DNS lookup stands behind it.
bool phone_host_allowed(std::string_view host) {
  std::string name;
  // Brackets set off an IPv6 address, which holds colons itself: "[::1]:80" gives the name "::1"
  // and the rest ":80".
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = std::string(host.substr(1, close - 1));
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return false;
    unsigned char v6[16];
    return ::inet_pton(AF_INET6, name.c_str(), v6) == 1;
  }
  name = std::string(host.substr(0, host.find(':')));
  unsigned char v4[4];
  if (::inet_pton(AF_INET, name.c_str(), v4) == 1) return true;
  if (same_name(name, "localhost")) return true;
  // One byte less than the array is offered, so the final zero stays even if the name is cut
  // short.
  char own[256] = {};
  if (::gethostname(own, sizeof own - 1) == 0 && same_name(name, own)) return true;
  auto& names = host_names();
  std::lock_guard guard(names.lock);
  return same_name(name, names.tailnet);
}

void set_tailnet_host_name(std::string name) {
  auto& names = host_names();
  std::lock_guard guard(names.lock);
  names.tailnet = std::move(name);
}

// Runs until the listener is closed. Each entry shares the roster's state, so a connection that
// outlasts this loop can still sign off.
asio::awaitable<void> serve_mobile_files(tcp::acceptor listener, std::filesystem::path web_dir,
                                         BlockingPool& pool, HttpLimits limits) {
  ConnectionRoster roster;
  for (;;) {
    tcp::socket socket(asio::make_strand(listener.get_executor()));
    auto ec = co_await accept_connection(listener, socket);
    if (ec == asio::error::operation_aborted || !listener.is_open()) co_return;
    if (ec) {
      log_line("[ws-http]", "accept err: " + ec.message());
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer pause(listener.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Comes before join(), so the newcomer is not itself a candidate for closing.
    if (!roster.make_room(limits.max_connections, limits.descriptor_reserve)) {
      shut_down_and_close(socket);
      continue;
    }
    // Taken before the socket moves into the connection. It is the strand to which the closers and
    // the pool's results are posted.
    auto executor = socket.get_executor();
    auto connection = std::make_shared<FileConnection>(std::move(socket), web_dir, pool, limits);
    connection->join(roster);
    asio::co_spawn(executor, connection->run(), asio::detached);
  }
}

}  // namespace korvane
