#include "phone/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>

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
#include <functional>
#include <cstdlib>
#include <vector>
#include <optional>

#include "platform/confined.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "canvas/canvas.hpp"

namespace korvane {

namespace {

using asio::ip::tcp;

constexpr std::string_view not_found_response =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\nnot found";

bool skipped_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return true;
  if (part.find_first_of("\\:") != std::string_view::npos) return true;
  std::string lower = ascii_lower(part);
  return lower.find("%2e") != std::string::npos || lower.find("%2f") != std::string::npos ||
         lower.find("%5c") != std::string::npos;
}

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

struct RequestHead {
  std::string target = "/";
  std::optional<std::string> host;
};

class HeadReader {
 public:
  HeadReader(tcp::socket& socket, const HttpLimits& limits) : socket_(socket), limits_(limits) {}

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
      if (pending_.size() > limits_.line_bytes) co_return fail("request line too long");
      if (ended_) {
        if (pending_.empty()) co_return std::optional<std::string>();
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
      pending_.append(buffer, n);
    }
  }

 private:
  Result<std::optional<std::string>> checked(std::string line) const {
    if (line.size() > limits_.line_bytes + 1) return fail("request line too long");
    if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
  }

  tcp::socket& socket_;
  const HttpLimits& limits_;
  std::string pending_;
  bool ended_ = false;
};

asio::awaitable<Result<RequestHead>> read_head(tcp::socket& socket, const HttpLimits& limits) {
  HeadReader reader(socket, limits);
  RequestHead head;
  auto first = co_await reader.line();
  if (!first) co_return fail(first.error());
  if (!*first) co_return head;
  auto words = split_white_space(**first);
  if (words.size() >= 2) head.target = std::string(words[1]);
  for (size_t count = 0;; ++count) {
    if (count > limits.header_lines) co_return fail("too many header lines");
    auto line = co_await reader.line();
    if (!line) co_return fail(line.error());
    if (!*line || **line == "\n" || **line == "\r\n") break;
    std::string_view text = **line;
    auto colon = text.find(':');
    if (colon != std::string_view::npos && ascii_lower(trim_white_space(text.substr(0, colon))) == "host")
      head.host = std::string(trim_white_space(text.substr(colon + 1)));
  }
  co_return head;
}

Result<std::string> read_mobile_file(const MobileFile& file, size_t limit) {
  auto opened = open_file_beneath(file.root, file.relative, O_RDONLY);
  if (!opened) return fail(errno_text(opened.error));
  auto bytes = read_at_most(opened.fd.get(), limit + 1);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > limit) return fail("file too large");
  return std::move(*bytes);
}

// The read on the pool for blocking work; the connection waits on a timer that the job
// cancels through the connection's strand once its result is in place.
asio::awaitable<Result<std::string>> read_on_pool(BlockingPool& pool, asio::any_io_executor strand,
                                                  MobileFile file, size_t limit) {
  struct Job {
    std::optional<Result<std::string>> result;
    asio::steady_timer done;
  };
  auto job = std::make_shared<Job>(Job{std::nullopt, asio::steady_timer(strand)});
  job->done.expires_at(asio::steady_timer::time_point::max());
  pool.submit([job, file = std::move(file), limit, strand] {
    auto result = read_mobile_file(file, limit);
    asio::post(strand, [job, result = std::move(result)]() mutable {
      job->result = std::move(result);
      job->done.cancel();
    });
  });
  while (!job->result) {
    auto [ec] = co_await job->done.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  co_return std::move(*job->result);
}

asio::awaitable<void> handle_http_connection(tcp::socket socket, std::filesystem::path web_dir,
                                             BlockingPool& pool, HttpLimits limits) {
  // A client that never finishes its request head is dropped when the timer fires; the
  // timer and the socket share the connection's strand.
  asio::steady_timer deadline(socket.get_executor(), limits.head_timeout);
  deadline.async_wait([&socket](boost::system::error_code ec) {
    if (!ec) {
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  });
  auto head = co_await read_head(socket, limits);
  deadline.cancel();
  if (!head) {
    log_line("[ws-http]", "conn err: " + head.error());
    co_return;
  }
  std::string response;
  std::string body;
  if (head->host && !phone_host_allowed(*head->host)) {
    response = std::string(not_found_response);
  } else {
    std::string_view target = head->target;
    std::string_view path = target.substr(0, target.find('?'));
    auto file = resolve_mobile_file(path, web_dir, canvases_dir());
    auto read = co_await read_on_pool(pool, socket.get_executor(), file, limits.file_bytes);
    if (read) {
      body = std::move(*read);
      response = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type_for(file.path())) +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      // The canvases are the user's own documents: no other site may read them.
      if (!path.starts_with("/canvas/")) response += "Access-Control-Allow-Origin: *\r\n";
      response += "Connection: close\r\n\r\n";
    } else {
      response = std::string(not_found_response);
    }
  }
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && !body.empty())
    co_await asio::async_write(socket, asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) log_line("[ws-http]", "conn err: " + ec.message());
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

std::filesystem::path mobile_dist_dir() {
  if (const char* env = std::getenv("KORVANE_DIST_MOBILE")) return env;
  if (auto exe = executable_dir()) {
    std::error_code ec;
    auto beside = *exe / "dist-mobile";
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return KORVANE_DEV_DIST_MOBILE;
}

MobileFile resolve_mobile_file(std::string_view path, const std::filesystem::path& web_dir,
                               const std::filesystem::path& canvas_dir) {
  MobileFile file;
  std::string_view rest;
  if (path.starts_with("/canvas/")) {
    file.root = canvas_dir;
    rest = path.substr(8);
  } else if (path == "/") {
    file.root = web_dir;
    rest = "mobile-plugin.html";
  } else {
    file.root = web_dir;
    rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  }
  size_t start = 0;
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

bool phone_host_allowed(std::string_view host) {
  std::string name;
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
  if (ascii_lower(name) == "localhost") return true;
  unsigned char v4[4];
  return ::inet_pton(AF_INET, name.c_str(), v4) == 1;
}

asio::awaitable<void> serve_mobile_files(tcp::acceptor listener, std::filesystem::path web_dir,
                                         BlockingPool& pool, HttpLimits limits) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(asio::make_strand(listener.get_executor()));
    co_await listener.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !listener.is_open()) co_return;
    if (ec) {
      log_line("[ws-http]", "accept err: " + ec.message());
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer pause(listener.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, handle_http_connection(std::move(socket), web_dir, pool, limits),
                   asio::detached);
  }
}

}  // namespace korvane
