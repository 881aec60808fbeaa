#pragma once

// One call of an interface command as the window hands it to the dispatcher: the name,
// the payload, who called, how to answer and how to reach the caller's byte channels.
// The window layer builds it; the dispatcher and the command bodies see only this.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/native_window.hpp"
#include "session/state_handle.hpp"
#include "util/command_answer.hpp"
#include "util/result.hpp"

namespace korvane {

// The window a call came from, as the window commands act on it. Safe to use from any
// thread: the window layer carries each request over to the window's own thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual Result<bool> is_maximized() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The work area of the monitor that holds the window, in logical pixels.
  virtual Result<Rect> work_area() = 0;
  virtual Status move_resize(Rect rect) = 0;
  // The selection's text; none when it holds no text. Waits for the selection's owner,
  // so it is called off the dispatch thread.
  virtual Result<std::optional<std::string>> read_clipboard_text(TextSelection which) = 0;
};

struct CallingView {
  std::string window_label;   // "main"
  std::string webview_label;  // "main", "korvane-browser", "korvane-devview"
  // Set only when the call came from a window's own web view, not from a child view.
  std::shared_ptr<WindowControl> window;
};

// A JSON text of named arguments, or raw bytes.
struct JsonArgs {
  std::string text;
};
struct BytesArgs {
  std::string bytes;
};
using CommandPayload = std::variant<JsonArgs, BytesArgs>;

struct CommandCall {
  std::string name;
  CommandPayload payload;
  CallingView view;
  CommandResponder respond;
  // Turns the channel reference that the page put into the arguments (the string
  // value of a key such as "onOutput") into a channel to that page.
  std::function<Result<std::shared_ptr<OutputChannel>>(std::string_view reference)> open_channel;
};

// Answers whether it took the call. A taken call is answered exactly once, possibly
// later and from another thread; a call not taken is left unanswered, and the window
// rejects it with "Command <name> not found". Called on the window's thread, so it
// must not block.
using CommandDispatcher = std::function<bool(CommandCall& call, const StateHandlePtr& app)>;

}  // namespace korvane
