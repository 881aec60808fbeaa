/*
 * Checks maximizing, snapping and clipboard reading through the WindowControl interface. The first
 * tests drive the commands against a recording fake, which shows the state changes and the
 * rectangles requested. The last one runs them through the adapter over a toolkit window, which
 * reaches that window by a callback on each call. That callback can report that the window is
 * gone, and the adapter must then answer with an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_commands.hpp"
#include "native_window_support.hpp"

namespace korvane {
namespace {

class RecordingWindow : public WindowControl {
 public:
  bool maximized = false;
  // When set, reading the maximized state fails with this text; the other operations ignore it.
  std::optional<std::string> failure;
  std::vector<Rect> moves;

  Result<bool> is_maximized() override {
    if (failure) return fail(*failure);
    return maximized;
  }
  Status maximize() override {
    maximized = true;
    return {};
  }
  Status unmaximize() override {
    maximized = false;
    return {};
  }
  // The odd width makes halves and thirds inexact, so rounding shows.
  Result<Rect> work_area() override { return Rect{100, 30, 1901, 1050}; }
  Status move_resize(Rect rect) override {
    moves.push_back(rect);
    return {};
  }
  Result<std::optional<std::string>> read_clipboard_text(TextSelection) override { return std::nullopt; }
};

// Toggling reads the state first, so a failed read ends the command with that error.
TEST(WindowCommands, ToggleTwiceReturnsToTheFirstStateAndPassesFailuresOn) {
  RecordingWindow window;
  ASSERT_TRUE(toggle_maximize_no_anim(window).has_value());
  EXPECT_TRUE(window.maximized);
  ASSERT_TRUE(toggle_maximize_no_anim(window).has_value());
  EXPECT_FALSE(window.maximized);
  window.failure = "window gone";
  EXPECT_EQ(toggle_maximize_no_anim(window).error(), "window gone");
}

TEST(WindowCommands, SnapModesPlaceTheWindowInTheWorkArea) {
  WindowControl::Rect area{100, 30, 1901, 1050};
  struct Case {
    const char* mode;
    // Half of 1901 rounds to 951, and right-hand rectangles are placed from the far edge: 100 +
    // 1901 - 951 = 1050. Two thirds give 1267, so "right23" starts at 734. An unknown mode fills
    // the area like "max".
    WindowControl::Rect rect;
  } cases[] = {
      {"leftHalf", {100, 30, 951, 1050}},   {"rightHalf", {1050, 30, 951, 1050}},
      {"left23", {100, 30, 1267, 1050}},    {"right23", {734, 30, 1267, 1050}},
      {"max", {100, 30, 1901, 1050}},       {"sideways", {100, 30, 1901, 1050}},
  };
  for (const auto& c : cases) {
    auto r = snap_rect(c.mode, area);
    EXPECT_EQ((std::vector{r.x, r.y, r.width, r.height}),
              (std::vector{c.rect.x, c.rect.y, c.rect.width, c.rect.height}))
        << c.mode;
  }
  RecordingWindow window;
  // Starts maximized to show that snapping also leaves that state.
  window.maximized = true;
  ASSERT_TRUE(snap_window(window, "rightHalf").has_value());
  EXPECT_FALSE(window.maximized);
  ASSERT_EQ(window.moves.size(), 1u);
  EXPECT_EQ(window.moves[0].x, 1050);
}

TEST(WindowCommands, OverTheToolkitWindowUntilItIsGone) {
  testing::RecordingNativeWindow native;
  bool open = true;
  // Captures `open` by reference, so changing it later makes the window vanish for the existing
  // adapter.
  auto window = native_window_control([&](const std::function<void(NativeWindow&)>& fn) {
    if (open) fn(native);
    return open;
  });
  ASSERT_TRUE(snap_window(*window, "leftHalf").has_value());
  EXPECT_EQ(native.actions, (std::vector<std::string>{"move 0,30", "resize 960x1050"}));
  // Sizes below 1 are raised to 1 before they reach the toolkit.
  ASSERT_TRUE(window->move_resize({1, 2, 0, -3}).has_value());
  EXPECT_EQ(native.actions.back(), "resize 1x1");

  native.write_clipboard_text("貼り付け\n");
  native.primary = "選択";
  auto pasted = window->read_clipboard_text(TextSelection::clipboard);
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(*pasted, std::optional<std::string>("貼り付け\n"));
  EXPECT_EQ(*window->read_clipboard_text(TextSelection::primary), std::optional<std::string>("選択"));

  open = false;
  EXPECT_EQ(window->is_maximized().error(), "window not found");
  EXPECT_EQ(window->read_clipboard_text(TextSelection::clipboard).error(), "window not found");
  EXPECT_EQ(toggle_maximize_no_anim(*window).error(), "window not found");
  EXPECT_EQ(window->work_area().error(), "window not found");
}

}  // namespace
}  // namespace korvane
