#pragma once

// The DevTools call layer and the tab capture built on it.
//
// One WebSocket per tab, opened at its first capture and kept for the life of the
// process: a reader task matches replies to calls by id, a writer task sends what the
// bounded queue holds, one message at a time. Calls wait for their reply for a bounded
// time; a call that gives up takes its entry off the pending list, so a connection whose
// peer never answers does not collect entries.
//
// Only loopback endpoints are connected: the address comes from the target list, and a
// list that points elsewhere would send our requests (and the page's pictures) off the
// machine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "browser/cdp.hpp"
#include "browser/records.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace korvane {

inline constexpr std::chrono::milliseconds cdp_call_timeout{8000};
inline constexpr size_t cdp_send_queue_size = 16;

struct CdpReplySlot;
struct CdpSendQueue;

// Replies awaited on one connection, in the order the calls were made. Only the reader
// takes entries off when their reply comes, and a call that gives up takes its own.
struct CdpPending {
  std::mutex lock;  // guards entries
  std::vector<std::pair<int64_t, std::shared_ptr<CdpReplySlot>>> entries;

  // Slots still listed when the list goes are closed, so their callers hear of it.
  ~CdpPending();
  void add(int64_t id, std::shared_ptr<CdpReplySlot> slot);
  std::shared_ptr<CdpReplySlot> take(int64_t id);
  size_t size();
};

// One open DevTools WebSocket to one tab.
struct CdpConnection {
  std::string ws_url;
  std::shared_ptr<CdpSendQueue> send_queue;
  std::shared_ptr<CdpPending> pending;
  std::atomic<int64_t> next_id{1};

  CdpConnection(std::string url, std::shared_ptr<CdpSendQueue> queue, std::shared_ptr<CdpPending> list);
  // The last reference closes the queue, which ends the writer, which closes the socket.
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;
};

// Open connections by WebSocket URL (exact text). Entries are added or replaced, never
// removed: a connection whose socket has ended stays and keeps failing its calls.
class CdpConnections {
 public:
  explicit CdpConnections(std::chrono::milliseconds call_timeout = cdp_call_timeout)
      : call_timeout_(call_timeout) {}

  std::chrono::milliseconds call_timeout() const { return call_timeout_; }
  std::shared_ptr<CdpConnection> find(const std::string& url);
  void insert(const std::shared_ptr<CdpConnection>& connection);

 private:
  std::chrono::milliseconds call_timeout_;
  std::mutex lock_;  // guards by_url_, held for one lookup or one insert
  std::map<std::string, std::shared_ptr<CdpConnection>> by_url_;
};

// Opens the WebSocket (loopback only) and starts its reader and writer tasks.
boost::asio::awaitable<Result<std::shared_ptr<CdpConnection>>> cdp_connect(std::string url);

// The kept connection for the URL, or a new one.
boost::asio::awaitable<Result<std::shared_ptr<CdpConnection>>> cdp_connection_for(CdpConnections& connections,
                                                                                  std::string url);

// Sends {"id","method","params"} and answers the reply's "result" (null when absent);
// "ws send closed", "cdp call timeout", "cdp call dropped", "cdp error: " + the error.
boost::asio::awaitable<Result<JsonValue>> cdp_call(std::shared_ptr<CdpConnection> connection,
                                                   std::string method, nlohmann::ordered_json params,
                                                   std::chrono::milliseconds timeout);

// The JPEG bytes of the tab's viewport, through the tab list on `port`.
boost::asio::awaitable<Result<std::string>> cdp_capture_screenshot(
    CdpConnections& connections, uint16_t port, std::string tab_id,
    std::chrono::milliseconds fetch_timeout = cdp_fetch_timeout);

// `cdp_capture_tab`: the picture as the JSON of an ImageSnapshot with width and height 0.
boost::asio::awaitable<Result<RecordText<ImageSnapshot>>> cdp_capture_tab(
    CdpConnections& connections, uint16_t port, std::string tab_id,
    std::chrono::milliseconds fetch_timeout = cdp_fetch_timeout);

// The browser window that holds a tab, as Browser.getWindowForTarget gives it: the
// browser's window id and its bounds in screen pixels.
struct TabWindow {
  int64_t window_id = 0;
  int64_t left = 0, top = 0, width = 0, height = 0;
};
// The window of each listed tab id, asked over the browser's own DevTools socket from a
// blocking job; a tab whose window cannot be read is left out.
Result<std::map<std::string, TabWindow>> tab_windows_now(
    uint16_t port, const std::vector<std::string>& ids,
    std::chrono::milliseconds timeout = cdp_fetch_timeout);

// Whether a WebSocket URL's host is a loopback name or address.
bool is_loopback_ws_url(const std::string& url);

}  // namespace korvane
