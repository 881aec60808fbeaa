#pragma once

// Sockets on the async runtime, opened close-on-exec from the start. Asio opens and
// accepts without it, so every process started later (agents, the web views' helper
// processes) would inherit each socket and keep a dropped peer connected.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>

#include "util/result.hpp"

namespace korvane {

// A listener on `endpoint`: close-on-exec, non-blocking, address reuse on (as servers
// on Unix do, so a port left in TIME_WAIT by the last run can be bound again).
Result<boost::asio::ip::tcp::acceptor> open_listener(const boost::asio::any_io_executor& executor,
                                                     const boost::asio::ip::tcp::endpoint& endpoint);

// Waits for the next connection and accepts it close-on-exec into `socket`, which keeps
// its own executor. The accept's error otherwise.
boost::asio::awaitable<boost::system::error_code> accept_connection(boost::asio::ip::tcp::acceptor& listener,
                                                                    boost::asio::ip::tcp::socket& socket);

// Opens `socket` afresh, close-on-exec, for `protocol`; what it held is closed first.
Status open_socket(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp& protocol);

// Shuts both directions down, then closes: the peer hears of the end at once, even
// when a copy of the descriptor lives on somewhere.
void shut_down_and_close(boost::asio::ip::tcp::socket& socket);

// Whether `address` is one of this machine's: a loopback address or one that an
// interface holds now.
bool is_own_address(const boost::asio::ip::address& address);

// Drops a peer: shut down, then closed with a reset, so that what it never read is
// discarded at once instead of keeping the connection alive in the kernel.
void abort_connection(boost::asio::ip::tcp::socket& socket);

// How many descriptors this process holds now (SIZE_MAX when it cannot tell, having
// none to spare for the count), and its soft limit.
size_t open_descriptor_count();
size_t descriptor_limit();

}  // namespace korvane
