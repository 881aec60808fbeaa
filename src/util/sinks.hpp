#pragma once

// The seams through which the back end reaches the interface. The window binds them to
// the web view; tests bind them to recorders.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvane {

// Sends a named event with a JSON payload (as JSON text) to every listener.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

// What a view says about the bytes sent to it; either may be called from any thread.
struct ViewReceipts {
  std::function<void(uint64_t bytes)> taken;  // the view has taken this many more bytes
  std::function<void()> gone;                 // the view has closed
};

// Sends raw bytes to one attached view; a failed send ends the forwarder behind it.
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  virtual Status send(std::string bytes) = 0;
  // The scrollback, sent once before any live output when it is not empty; a view that
  // marks it apart (the phone's history flag) tells it from live output here.
  virtual Status send_scrollback(std::string bytes) { return send(std::move(bytes)); }
  // A channel whose view tells when it has taken what was sent, or has closed, keeps
  // the receipts, reports through them and answers true. Other channels answer false:
  // their view has taken the bytes once `send` returns.
  virtual bool report_to(ViewReceipts receipts) {
    (void)receipts;
    return false;
  }
};

// Emits through the sink when there is one; "no event sink" when there is none.
inline Status emit_event(EventSink* sink, std::string_view event, std::string payload_json) {
  if (sink == nullptr) return fail("no event sink");
  return sink->emit(event, std::move(payload_json));
}
inline Status emit_event(const std::shared_ptr<EventSink>& sink, std::string_view event,
                         std::string payload_json) {
  return emit_event(sink.get(), event, std::move(payload_json));
}

}  // namespace korvane
