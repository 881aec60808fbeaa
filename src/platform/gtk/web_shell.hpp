#pragma once

// korvane's window on GTK 3 and WebKitGTK: the main window with its menu and close
// handling, the embedded interface served under the app's own scheme, and the bridge
// that carries the page's calls up and answers, events and channel bytes back. What
// the page is served and what its calls do is decided above this layer and reaches it
// through ShellHooks, which the program binds.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_view.hpp"
#include "platform/file_response.hpp"
#include "platform/native_window.hpp"
#include "util/command_answer.hpp"
#include "util/result.hpp"
#include "util/sinks.hpp"

namespace korvane {

// The main window as it first appears.
struct WindowSettings {
  std::string title;
  std::string url;  // the page, relative to the app's origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  // Files dragged onto the window from other programs reach the page as
  // drag_drop_event events instead of going to the web view.
  bool drag_drop_enabled = false;
  // PNG images for the window's icon list; they must outlive the window.
  std::vector<std::string_view> icons;
};

// The page's event for files dragged onto the window. Its payload:
// {"type": "enter" | "over" | "leave" | "drop", "paths": [local paths of the dragged
// files], "position": {"x", "y"} in logical pixels from the web view's top left}. Every
// event of one drag carries the same paths; "leave" carries the last position seen.
inline constexpr std::string_view drag_drop_event = "window://drag-drop";

// The page's event for the window gaining (true) or losing (false) the keyboard focus
// of the desktop. The page's own blur also fires when its focus moves into a frame.
inline constexpr std::string_view window_focus_event = "window://focus-changed";

struct ServedFile {
  std::string body;
  std::string content_type;
};

// What the shell lends the logic above it once the display is open.
struct ShellParts {
  // The main window; its members are called on the GTK main thread only.
  NativeWindow& window;
  // Events to the page's listeners; from any thread.
  std::shared_ptr<EventSink> sink;
  // The main window from any thread, for the commands that run off the main thread.
  WithNativeWindow with_window;
  // Answers call `id` of the page; from any thread.
  std::function<void(uint64_t id, CommandAnswer answer)> reply;
  // A byte channel to the page's callback `callback_id`; from any thread.
  std::function<Result<std::shared_ptr<OutputChannel>>(uint64_t callback_id)> open_channel;
  // The dev preview and the embedded browser over the page; from any thread.
  std::shared_ptr<ChildViewHost> child_views;
};

// What the shell asks of the logic above it; every hook but `serve_local_file` is called
// on the GTK main thread.
struct ShellHooks {
  WindowSettings window;
  // The program's semantic version, as an automation session reports it.
  std::string version;
  // The embedded file at a request path; none for a path that has no file.
  std::function<std::optional<ServedFile>(std::string_view path)> serve_file;
  // A local file under asset://, with the request's Range header ("" when none); asked
  // for the main view's requests and for those of a child view that shows such a file
  // itself. Called on a thread of the scheme's own, not the main thread.
  std::function<FileResponse(std::string_view url, std::string_view range)> serve_local_file;
  // Whether a frame of the main view may show `url`, which is not our own page's address.
  // Frames hold plugin pages and notes under their loader, whose policy holds only while
  // they stay on it, so this is asked of every navigation of the view. A refusal says
  // why, and the navigation is dropped with that line in the log.
  std::function<Status(std::string_view url)> frame_may_show;
  // One call message of our own page, from its top frame.
  std::function<void(std::string_view message)> page_message;
  // One call message from the picker script of the child view `label`, in the same
  // form as the page's; only views made with a script have a way to send one.
  std::function<void(std::string_view label, std::string_view message)> child_message;
  // The page's handler ids for an event.
  std::function<std::vector<uint64_t>(std::string_view event)> listeners_of;
  // A new document replaced the page; what it registered went with the old one.
  std::function<void()> page_replaced;
  // Runs once, in the same turn of the loop that creates the window, so no call of the
  // page is handled before it has returned.
  std::function<void()> window_created;
};

struct ShellOptions {
  // Lets WebKitWebDriver drive the main view; only when the program is started for it.
  bool automation = false;
  // Whether the page's layers are composited with OpenGL. Without a graphics processor
  // that GL is a software rasterizer drawing the whole window again on every frame, on
  // every core, which costs many times what the web view's own painting of the changed
  // parts does.
  bool accelerated = true;
  // Called once the display is open, before the window is made.
  std::function<ShellHooks(const ShellParts& parts)> bind;
};

// The whole start-up: the display, the hooks, menu, close handling, the window and its
// view, then the event loop. Answers the exit status once the last window is gone.
int run(ShellOptions options);

}  // namespace korvane
