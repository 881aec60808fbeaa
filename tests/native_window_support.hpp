/*
 * Implements NativeWindow with no toolkit behind it: commands append text to one ordered log,
 * while queries answer with fixed values or with fields that a test sets beforehand. Dialogs stay
 * open until the test acts, since the request and its callback are stored and nothing completes
 * before that callback is called. Clipboard reads, by contrast, complete inside the call.
 */
#pragma once

// A stand-in for the toolkit's window, for the page bridge and the window commands.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_window.hpp"

namespace korvane::testing {

// A toolkit window that records what it is asked to do and keeps each dialog's answer
// for the test to give.
class RecordingNativeWindow : public NativeWindow {
 public:
  bool maximized = false;
  bool has_pointer = false;
  std::optional<std::string> clipboard;
  std::optional<std::string> primary;
  std::vector<std::string> actions;
  std::vector<MessageDialog> messages;
  // Entry i answers messages[i], as both lists grow together in show_message; file_answers pairs
  // with file_dialogs in the same way.
  std::vector<std::move_only_function<void(bool)>> message_answers;
  std::vector<FileDialog> file_dialogs;
  std::vector<std::move_only_function<void(std::optional<std::vector<std::string>>)>> file_answers;

  void destroy() override { actions.push_back("destroy"); }
  bool is_maximized() override { return maximized; }
  bool is_focused() override { return true; }
  bool is_fullscreen() override { return false; }
  bool is_visible() override { return true; }
  bool is_resizable() override { return true; }
  bool is_decorated() override { return true; }
  void maximize() override {
    // Logged even when already maximized, so a repeated command shows up as a second entry.
    maximized = true;
    actions.push_back("maximize");
  }
  void unmaximize() override {
    maximized = false;
    actions.push_back("unmaximize");
  }
  void move(Point p) override {
    actions.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void resize(Size s) override {
    actions.push_back("resize " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  // Fixed, as is the size: move and resize are only logged and do not change what these report.
  Point position() override { return {5, 6}; }
  Size size() override { return {800, 600}; }
  // The double quotes must be escaped by a caller that puts the title into JSON.
  std::string title() override { return "say \"hi\""; }
  int scale_factor() override { return 2; }
  std::optional<PressedKey> last_key_press() override { return PressedKey{"K", true, true, false, 3, 12}; }
  Status start_dragging() override {
    // A refused drag leaves no entry in the log.
    if (!has_pointer) return fail("no pointer");
    actions.push_back("drag");
    return {};
  }
  std::optional<Rect> work_area() override { return Rect{0, 30, 1920, 1050}; }
  Monitor monitor(Which which) override {
    return {which == Which::current ? "DP-1" : "HDMI-1", {0, 0, 1920, 1080}, 1};
  }
  std::string engine_version() override { return "2.50.1"; }
  void write_clipboard_text(const std::string& text) override {
    actions.push_back("clipboard " + text);
    clipboard = text;
  }
  void read_clipboard_text(TextSelection which,
                           std::move_only_function<void(std::optional<std::string>)> done) override {
    // Runs before this call returns, with nullopt for a selection that was never set;
    // write_clipboard_text fills only the clipboard, not primary.
    done(which == TextSelection::primary ? primary : clipboard);
  }
  void show_message(const MessageDialog& dialog,
                    std::move_only_function<void(bool)> done) override {
    messages.push_back(dialog);
    message_answers.push_back(std::move(done));
  }
  void choose_files(
      const FileDialog& dialog,
      std::move_only_function<void(std::optional<std::vector<std::string>>)> done) override {
    file_dialogs.push_back(dialog);
    file_answers.push_back(std::move(done));
  }
};

}  // namespace korvane::testing
