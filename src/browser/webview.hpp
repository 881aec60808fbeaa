#pragma once

// The two web views of our own over the main window's page: the dev preview, with an
// element picker that hands a clicked element's description to the interface, and the
// embedded browser, which reports its navigations and can be captured as a PNG.
//
// Each kind exists at most once in the process; its handle lives in a slot of
// `WebViews`. The views themselves are the toolkit's (ChildViewHost); everything here
// is plain logic, so the tests run it against a recording host.
//
// Neither view can reach our commands: the browser view has no message handler at all,
// and the dev preview's only handler lives in a script world of its own, where only the
// picker script runs, and its messages are refused unless they are `devview_picked`.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_view.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "util/rgba_image.hpp"
#include "util/sinks.hpp"

namespace korvane {

inline constexpr std::string_view devview_view_label = "korvane-devview";
inline constexpr std::string_view browser_view_label = "korvane-browser";
// The smallest width and height a view is given, in logical pixels.
inline constexpr double min_view_side = 80;

// A view's rectangle in the page's logical pixels.
struct ViewRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Parses an absolute URL the way browsers do and answers the address to load; the
// error is the parser's text ("relative URL without a base", "empty host", "invalid
// port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character").
Result<std::string> parse_absolute_url(std::string_view text);

// A number as the log lines print it: the shortest text that reads back the same, no
// exponent, no fraction part when whole.
std::string log_number(double value);

// "open url=<first 80 bytes of url> at x,y wxh", cut at a whole character.
std::string devview_open_log_text(std::string_view url, const ViewRect& rect);

// Runs in the dev preview's own script world at the start of every top-level document.
extern const std::string_view picker_script;

class WebViews {
 public:
  // `host` is none until the window exists; `sink` takes the navigation events.
  Status devview_open(ChildViewHost* host, const std::string& url, const ViewRect& rect);
  Status devview_set_bounds(const ViewRect& rect);
  Status devview_navigate(const std::string& url);
  Status devview_set_picker(bool enabled);
  void devview_hide();
  void devview_reload();
  void devview_destroy();

  Status browser_open(ChildViewHost* host, std::shared_ptr<EventSink> sink, const std::string& url,
                      const ViewRect& rect);
  void browser_set_bounds(const ViewRect& rect);
  Status browser_navigate(const std::string& url);
  void browser_show(const ViewRect& rect);
  void browser_hide();
  void browser_close();
  void browser_reload();
  void browser_back();
  void browser_forward();

 private:
  struct Slot {
    std::mutex lock;  // guards view
    std::shared_ptr<ChildView> view;
  };
  static void close_slot(Slot& slot);
  static void evaluate_in(Slot& slot, const std::string& script);

  Slot devview_;
  Slot browser_;
};

// Payload of "browser://nav": where the embedded browser went.
struct BrowserNav {
  std::string url;

  static constexpr std::string_view json_name = "BrowserNav";
  static constexpr auto json_fields() { return std::tuple{json_field("url", &BrowserNav::url)}; }
};
inline constexpr PageEvent<BrowserNav> browser_nav_event{"browser://nav"};
// The dev preview's picker describes the picked element as it likes.
inline constexpr PageEvent<nlohmann::json> devview_picked_event{"devview://picked"};

// Sends "browser://nav"; a failed send is ignored.
void report_navigation(EventSink* sink, const std::string& url);

// ---- the snapshot of our own window

// A window of the desktop's list, as the snapshot chooses among them.
struct DesktopWindow {
  uint32_t id = 0;
  std::string app_name;
  std::optional<bool> minimized;  // none when its state cannot be read
};

// The window list and window images, as the snapshot needs them; errors are the
// screen-capture layer's descriptions.
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  virtual Result<std::vector<DesktopWindow>> list() = 0;
  virtual Result<RgbaImage> capture(uint32_t window) = 0;
};
// The X server's, through a connection opened for each call.
std::unique_ptr<WindowSource> x11_window_source();

// The first window, in list order, whose application name holds "korvane" or
// "コルバネ" in any letter case and that is not minimised.
std::optional<DesktopWindow> find_korvane_window(const std::vector<DesktopWindow>& windows);

struct PixelRect {
  uint32_t left = 0, top = 0, width = 0, height = 0;
};
// The rectangle scaled by dpr (1 unless it is above 0), rounded half away from zero and
// clamped into an image of width x height, at least one pixel each way. None for an
// empty image.
std::optional<PixelRect> snapshot_rect(const ViewRect& rect, double dpr, uint32_t width, uint32_t height);

// "data:image/png;base64,..." of the rectangle of the korvane window. When the window
// found is the one `page` describes, the rectangle is measured from where the page
// starts in it, else from the window's top-left corner.
Result<std::string> browser_snapshot(WindowSource& windows, const std::optional<PageArea>& page,
                                     const ViewRect& rect, double dpr);

}  // namespace korvane
