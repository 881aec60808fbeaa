/*
 * Creates TCP descriptors with plain system calls, which set close-on-exec in the same step, and
 * then hands them to Asio objects. Until an assign succeeds the descriptor belongs to the
 * function, which closes it on failure; afterwards the Asio object does. Connections end in an
 * orderly way or with a reset, and a socket that is not open is left alone. The other functions
 * ask the system about interface addresses and descriptor numbers.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/fd.hpp"
#include "platform/io.hpp"

namespace korvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

boost::system::error_code errno_code(int error) { return {error, boost::system::system_category()}; }

}  // namespace

Result<tcp::acceptor> open_listener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
  Fd fd(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(errno_text(errno));
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  if (acceptor.assign(endpoint.protocol(), fd.get(), ec); ec) return fail(ec.message());
  // The acceptor owns the descriptor now; without the release it would be closed twice.
  fd.release();
  // Set before bind, which is where address reuse matters; an error here is passed over, and bind
  // reports its own.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) return fail(ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(ec.message());
  return acceptor;
}

asio::awaitable<boost::system::error_code> accept_connection(tcp::acceptor& listener, tcp::socket& socket) {
  // A listener opened elsewhere may block; the accept below must not.
  if (!listener.native_non_blocking()) {
    boost::system::error_code ec;
    listener.native_non_blocking(true, ec);
    if (ec) co_return ec;
  }
  for (;;) {
    int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      boost::system::error_code ec;
      auto protocol = listener.local_endpoint(ec).protocol();
      if (!ec) socket.assign(protocol, fd, ec);
      if (ec) ::close(fd);
      co_return ec;
    }
    int error = errno;
    // A signal, or a peer that gave up while still queued, says nothing against the listener, so
    // the next connection is tried.
    if (error == EINTR || error == ECONNABORTED) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) co_return errno_code(error);
    boost::system::error_code ec;
    // Nothing is queued: the coroutine is suspended until the listener is readable and then tries
    // again, since the connection may be gone by then.
    co_await listener.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
  }
}

Status open_socket(tcp::socket& socket, const tcp& protocol) {
  boost::system::error_code ec;
  if (socket.is_open()) socket.close(ec);
  Fd fd(::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(errno_text(errno));
  if (socket.assign(protocol, fd.get(), ec); ec) return fail(ec.message());
  fd.release();
  return {};
}

void shut_down_and_close(tcp::socket& socket) {
  boost::system::error_code ec;
  if (!socket.is_open()) return;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void abort_connection(tcp::socket& socket) {
  boost::system::error_code ec;
  if (!socket.is_open()) return;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  // A linger time of 0 makes the close discard unsent data and send a reset.
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

bool is_own_address(const asio::ip::address& address) {
  if (address.is_loopback()) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET && address.is_v4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
      found = address.to_v4().to_uint() == ntohl(in->sin_addr.s_addr);
    } else if (it->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      auto bytes = address.to_v6().to_bytes();
      found = std::memcmp(bytes.data(), in6->sin6_addr.s6_addr, bytes.size()) == 0;
    }
  }
  ::freeifaddrs(list);
  return found;
}

size_t open_descriptor_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  // Without a descriptor to spare for the listing, there are none to spare at all.
  if (dir == nullptr) return SIZE_MAX;
  // With 0, 1 and 2 open the listing itself takes 3: four names are counted and 3 is the answer.
  size_t count = 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the listing's own
}

size_t descriptor_limit() {
  rlimit limit{};
  // No limit and a failed query both read as SIZE_MAX.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace korvane
