#pragma once

// The logic of the page bridge, apart from the toolkit that carries its bytes: reading
// the page's call messages, the permission checks, the window's own commands, the
// hand-over of the application's commands, and the page's event listeners.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_window.hpp"
#include "util/command_answer.hpp"
#include "util/result.hpp"
#include "util/sinks.hpp"
#include "window/app_config.hpp"
#include "window/builtin_commands.hpp"

namespace korvane {

// One call as the page's shell object posts it: "<id>\n<name>\n<arguments as JSON>".
struct PageMessage {
  uint64_t id = 0;
  std::string name;
  std::string args_text;
};
std::optional<PageMessage> parse_page_message(std::string_view text);

// A byte channel named in a command's arguments: "korvane-channel:<callback id>".
inline constexpr std::string_view channel_prefix = "korvane-channel:";
// The page's callback id; "invalid channel reference <reference>" when it names none.
Result<uint64_t> parse_channel_reference(std::string_view reference);

// One call message from a child view over the page (the dev preview's picker). It is
// handed on only when that view may make the call; the refusal, or the fault of a
// message that is no call, is the answer. The sender waits for no reply.
Status receive_child_message(std::string_view webview_label, std::string_view text,
                             const std::function<void(PageMessage message)>& hand_on);

// Lives on the window's own thread: every member is called there.
class PageBridge {
 public:
  struct Links {
    // Answers call `id` of the page; may be called from any thread.
    std::function<void(uint64_t id, CommandAnswer answer)> reply;
    // Hands an application command on; it is answered through `respond`.
    std::function<void(std::string name, std::string args_text, CommandResponder respond)> app_command;
  };

  PageBridge(const AppConfig& config, NativeWindow& window, std::shared_ptr<EventSink> sink, Links links);

  // One message from the main view's top frame while our own page is shown. A message
  // that is not a call is dropped; every call is answered exactly once.
  void receive(std::string_view message);

  // The page's handler ids for an event.
  std::vector<uint64_t> listeners_of(std::string_view event) const;

  // A new document: the listeners died with the old one.
  void page_replaced() { listeners_.clear(); }

 private:
  const AppConfig& config_;
  NativeWindow& window_;
  std::shared_ptr<EventSink> sink_;
  Links links_;
  EventListeners listeners_;
};

}  // namespace korvane
