#pragma once

// The seams through which the back end reaches the interface. The window binds them to
// the web view; tests bind them to recorders.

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

// Sends raw bytes to one attached view; a failed send ends the forwarder behind it.
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  virtual Status send(std::string bytes) = 0;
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
