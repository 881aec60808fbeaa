#pragma once

// The program's top-level window as the desktop toolkit shows it: the operations that
// the page's own window, app, clipboard and dialog commands act on. The GTK shell
// implements it; tests put a recording window in its place. Every call is made on the
// toolkit's own thread, and dialogs answer there too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvane {

struct MessageDialog {
  enum class Kind { info, warning, error };
  enum class Buttons { ok, ok_cancel, yes_no };
  std::string message;
  Kind kind = Kind::info;
  Buttons buttons = Buttons::ok;
  std::optional<std::string> title;
};

// The X selections that hold text: the clipboard (copy and paste) and the primary
// selection (what was last selected, pasted with the middle button).
enum class TextSelection { clipboard, primary };

// The selection a page names: "clipboard" or "primary".
inline Result<TextSelection> text_selection_named(std::string_view name) {
  if (name == "clipboard") return TextSelection::clipboard;
  if (name == "primary") return TextSelection::primary;
  return fail("selection: expected \"clipboard\" or \"primary\"");
}

struct FileDialog {
  enum class Mode { open, open_folder, save };
  // A named choice of the files shown, by their extensions (without the dot).
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const Filter&) const = default;
  };
  Mode mode = Mode::open;
  std::string title;
  bool multiple = false;
  std::vector<Filter> filters;
  // The file name the dialog starts with.
  std::optional<std::string> current_name;
};

// The last key the page's view was given: the key as the page names it
// (KeyboardEvent.key), the modifiers held, a number that grows with every press, and
// how long ago it came. What a frame in the page forwards as a key is checked against
// it, since the page never hears a frame's keys itself.
struct PressedKey {
  std::string key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  uint64_t serial = 0;
  int64_t age_ms = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  struct Point {
    int x = 0, y = 0;
  };
  struct Size {
    int width = 0, height = 0;
  };
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  enum class Which { current, primary };
  // A monitor as the toolkit describes it; all zero, scale 1 and no name when the
  // display has no monitor.
  struct Monitor {
    std::optional<std::string> name;
    Rect geometry;
    int scale_factor = 1;
  };

  // Closes the window; the program ends with it.
  virtual void destroy() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_focused() = 0;
  virtual bool is_fullscreen() = 0;
  virtual bool is_visible() = 0;
  virtual bool is_resizable() = 0;
  virtual bool is_decorated() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void move(Point position) = 0;
  virtual void resize(Size size) = 0;
  virtual Point position() = 0;
  virtual Size size() = 0;
  virtual std::string title() = 0;
  virtual int scale_factor() = 0;
  // None before the first key press.
  virtual std::optional<PressedKey> last_key_press() = 0;
  // Starts a move of the window by the pointer, from where the pointer is.
  virtual Status start_dragging() = 0;
  // The work area of the monitor that holds the window, in logical pixels; none when
  // there is no monitor.
  virtual std::optional<Rect> work_area() = 0;
  virtual Monitor monitor(Which which) = 0;
  // The version of the web engine that shows the page, "major.minor.micro".
  virtual std::string engine_version() = 0;
  virtual void write_clipboard_text(const std::string& text) = 0;
  // The selection's text, asked of its owner; `done` gets none when it holds no text.
  virtual void read_clipboard_text(TextSelection which,
                                   std::move_only_function<void(std::optional<std::string> text)> done) = 0;
  // A modal message; `done` learns whether the user confirmed (OK or Yes).
  virtual void show_message(const MessageDialog& dialog,
                            std::move_only_function<void(bool confirmed)> done) = 0;
  // A file chooser; `done` gets the chosen paths, or none when the user cancelled.
  virtual void choose_files(
      const FileDialog& dialog,
      std::move_only_function<void(std::optional<std::vector<std::string>> paths)> done) = 0;
};

// Runs `fn` with the window on the toolkit's thread and waits for it, from any thread;
// false, without running it, once the window is gone.
using WithNativeWindow = std::function<bool(const std::function<void(NativeWindow&)>& fn)>;

}  // namespace korvane
