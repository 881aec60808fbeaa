/*
 * Checks addresses, drives the dev preview and the embedded browser, and cuts a PNG out of a
 * capture of our own window. An address passes through parse_absolute_url before it reaches a
 * view, and the preview narrows the accepted schemes further. Each view sits in a slot with its
 * own mutex: an open fills the slot or reuses what is there, a close empties it, and the other
 * calls do nothing on an empty slot. The snapshot is a separate path that lists windows, picks
 * ours, captures it, crops and encodes, without touching the slots.
 */
#include "browser/webview.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "platform/x11/windows.hpp"
#include "util/base64.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvane {

// ---- addresses

namespace {

// Covers text that does not start with a letter and text whose scheme is not ended by a colon:
// "example.com/a" stops at the slash and lands here.
constexpr std::string_view no_base = "relative URL without a base";

// The schemes whose addresses have a host in the browser sense. The comparison is exact, so the
// caller passes the scheme in lower case.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Bytes from 0x80 up pass, which lets host names in other scripts through. A percent sign is
// refused, so one that is left after decoding fails the host.
bool is_forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || std::strchr("#/:<>?@[\\]^|%", c) != nullptr;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; none when it
// is not a number.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  // "010" is read as octal 8, "0x10" as 16 and a lone "0" as decimal. "09" is no number, because 9
  // is not an octal digit.
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // Reached by a bare "0x", which counts as zero.
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int digit = hex_digit_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    // The cap below keeps this from wrapping: the value is at most 2^32 before the step, so even
    // times 16 it fits 64 bits. The loop goes on after the cap so that a bad digit further along
    // still gives none.
    value = value * base + digit;
    if (value > 0xffffffffull) value = 0x100000000ull;  // too large either way
  }
  return value;
}

// Whether the host's last label is a number, which makes the whole host an IPv4 address.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty()) return false;
  if (std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

// Takes one to four parts, the last one filling all the bytes that the others leave. "127.1" is
// valid: its last part may use three bytes.
Status check_ipv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::vector<uint64_t> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    // With no further dot the length is a huge number, which substr cuts to the end of the host.
    // An empty part before a dot, as in "1..2", is refused on its own because ipv4_number reads
    // empty text as 0.
    auto number = ipv4_number(host.substr(start, dot - start));
    if (!number || (dot != std::string_view::npos && dot == start)) return fail("invalid IPv4 address");
    parts.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Has to come before the shift below, which is meaningful only for one to four parts.
  if (parts.size() > 4) return fail("invalid IPv4 address");
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] > 255) return fail("invalid IPv4 address");
  if (parts.back() >= (uint64_t(1) << (8 * (5 - parts.size())))) return fail("invalid IPv4 address");
  return {};
}

// Takes the text between the brackets. Hexadecimal digits, colons and dots are accepted, so a zone
// suffix such as "%eth0" is refused.
Status check_ipv6(std::string_view inside) {
  if (inside.empty() ||
      !std::ranges::all_of(inside, [](char c) { return hex_digit_value(c) >= 0 || c == ':' || c == '.'; }))
    return fail("invalid IPv6 address");
  return {};
}

// A percent sign without two hexadecimal digits after it stays as it is, and the host check then
// refuses it. Decoded bytes are not scanned again: "%2541" becomes "%41", not "A".
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += char(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Status check_authority(std::string_view authority) {
  // The last @ ends the user name and password, so an earlier one belongs to them and not to the
  // host.
  size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = host_port, port;
  // A bracketed address holds colons of its own, so its end has to be found before a port is
  // looked for.
  if (host_port.starts_with('[')) {
    size_t close = host_port.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    if (auto status = check_ipv6(host_port.substr(1, close - 1)); !status) return status;
    std::string_view after = host_port.substr(close + 1);
    if (!after.empty() && after[0] != ':') return fail("invalid IPv6 address");
    port = after.empty() ? after : after.substr(1);
    host = host_port.substr(0, close + 1);
  } else if (size_t colon = host_port.find(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  // An empty port, as in "host:", passes the digit check below, but an empty host does not.
  if (host.empty()) return fail("empty host");
  if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
    return fail("invalid port number");
  // Leaving the loop at the first value above 65535 keeps a long run of digits from overflowing.
  uint64_t port_value = 0;
  for (char c : port) {
    port_value = port_value * 10 + uint64_t(c - '0');
    if (port_value > 65535) return fail("invalid port number");
  }
  // The brackets themselves are forbidden domain characters, so a checked IPv6 host must leave
  // here.
  if (host.starts_with('[')) return {};
  std::string decoded = ascii_lower(percent_decoded(host));
  if (std::ranges::any_of(decoded,
                          [](char c) { return is_forbidden_domain_char(static_cast<unsigned char>(c)); }))
    return fail("invalid domain character");
  if (ends_in_number(decoded)) return check_ipv4(decoded);
  return {};
}

}  // namespace

// Answers the cleaned text, not a rewritten address: letter case, escapes and slashes stay as they
// were typed. The checks work on copies or views of it.
Result<std::string> parse_absolute_url(std::string_view text) {
  // Leading and trailing controls and blanks go, and tabs and line ends anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string url;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') url += c;

  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !is_alpha(url[0])) return fail(std::string(no_base));
  size_t colon = 0;
  // Stops at the first character that cannot be part of a scheme, which must be the colon.
  while (colon < url.size() && (is_alpha(url[colon]) || (url[colon] >= '0' && url[colon] <= '9') ||
                                url[colon] == '+' || url[colon] == '-' || url[colon] == '.'))
    ++colon;
  if (colon == url.size() || url[colon] != ':') return fail(std::string(no_base));
  std::string scheme = ascii_lower(std::string_view(url).substr(0, colon));
  // Other schemes and file: have no host to check here and go back as they are. "localhost:3000"
  // is one of them, with "localhost" as its scheme; is_previewable later refuses it for the
  // preview.
  if (!is_special(scheme) || scheme == "file") return url;

  std::string_view rest = std::string_view(url).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto status = check_authority(authority); !status) return fail(status.error());
  return url;
}

// ---- log lines

std::string log_number(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // tiniest ones need over 320 characters after it.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::string devview_open_log_text(std::string_view url, const ViewRect& rect) {
  constexpr size_t max_bytes = 80;
  // A three-byte character at bytes 79 to 81 moves the cut from 80 to 79, so it is left out whole.
  // The size test below also keeps url[cut] from being read past the end.
  size_t cut = std::min(url.size(), max_bytes);
  // Back to the start of a character when byte 80 falls inside one.
  if (cut < url.size())
    while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xc0) == 0x80) --cut;
  return "open url=" + std::string(url.substr(0, cut)) + " at " + log_number(rect.x) + "," +
         log_number(rect.y) + " " + log_number(rect.w) + "x" + log_number(rect.h);
}

// ---- the views

namespace {

// A panel that reports a width of 0 gets 80, while 300 stays 300.
double view_side(double side) { return std::max(side, min_view_side); }

// Stops at the first failure, so the size is not touched when the move fails.
Status place(ChildView& view, const ViewRect& rect) {
  if (auto status = view.set_position(rect.x, rect.y); !status) return status;
  return view.set_size(view_side(rect.w), view_side(rect.h));
}

// An asset address names its file's origin in hexadecimal.
bool is_asset_address(std::string_view url) {
  constexpr std::string_view prefix = "asset://";
  size_t slash = url.find('/', prefix.size());
  if (!url.starts_with(prefix) || slash == std::string_view::npos) return false;
  std::string_view host = url.substr(prefix.size(), slash - prefix.size());
  return !host.empty() && host.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Expects text that parse_absolute_url has accepted. The web schemes match in any letter case.
bool is_previewable(std::string_view url) {
  std::string scheme = ascii_lower(url.substr(0, url.find(':')));
  return scheme == "http" || scheme == "https" || is_asset_address(url);
}

// A preview shows a web page or a local file that the window serves under its asset
// scheme: no file: or script addresses. The same rule holds for opening and navigating.
constexpr std::string_view not_previewable = "url: only http, https and asset addresses can be previewed";

}  // namespace

void report_navigation(EventSink* sink, const std::string& url) {
  (void)emit_page_event(sink, browser_nav_event, BrowserNav{url});
}

// Creates the preview on the first call and reuses it afterwards. The address is logged before it
// is parsed, so refused ones show in the log too.
Status WebViews::devview_open(ChildViewHost* host, const std::string& url, const ViewRect& rect) {
  log_line("[devview]", devview_open_log_text(url, rect));
  // A scheme that cannot be previewed fails at once, but a parse error is kept for later. It fails
  // the call only when a view must be created; an existing one is still moved and shown, without
  // navigating.
  auto parsed = parse_absolute_url(url);
  if (parsed && !is_previewable(*parsed)) return fail(std::string(not_previewable));

  std::shared_ptr<ChildView> view;
  {
    // The lock is held just long enough to copy the pointer, so creating a view does not block the
    // slot. The copy also keeps the view alive if the slot is emptied meanwhile.
    std::lock_guard l(devview_.lock);
    view = devview_.view;
  }
  if (!view) {
    // Called on the spot, so that every way creation can fail comes out at one place and is logged
    // there.
    auto created = [&]() -> Result<std::shared_ptr<ChildView>> {
      if (!host) return fail("main window not found");
      if (!parsed) return fail("url: " + parsed.error());
      ChildViewOptions options{.label = std::string(devview_view_label),
                               .url = *parsed,
                               .x = rect.x,
                               .y = rect.y,
                               .width = view_side(rect.w),
                               .height = view_side(rect.h),
                               .script = std::string(picker_script),
                               .on_navigation = {}};
      auto child = host->add_child(options);
      // Passed on without the "add_child: " prefix, so callers see the same text as for a null
      // host.
      if (!child && child.error() == "main window not found") return child;
      if (!child) return fail("add_child: " + child.error());
      return child;
    }();
    if (!created) {
      log_line("[devview]", "create failed: " + created.error());
      return fail(created.error());
    }
    view = *created;
    std::lock_guard l(devview_.lock);
    devview_.view = view;
  }
  // A new and a reused view both come through here. Only a placing error is returned; failures to
  // navigate or show are dropped.
  if (auto status = place(*view, rect); !status) return status;
  if (parsed) (void)view->navigate(*parsed);
  (void)view->show();
  return {};
}

// With no preview open there is nothing to place, and that counts as success.
Status WebViews::devview_set_bounds(const ViewRect& rect) {
  std::lock_guard l(devview_.lock);
  if (!devview_.view) return {};
  return place(*devview_.view, rect);
}

// The address is checked before the slot, so a bad one is an error even when no preview is open.
Status WebViews::devview_navigate(const std::string& url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed) return fail("url: " + parsed.error());
  if (!is_previewable(*parsed)) return fail(std::string(not_previewable));
  std::lock_guard l(devview_.lock);
  if (!devview_.view) return {};
  return devview_.view->navigate(*parsed);
}

Status WebViews::devview_set_picker(bool enabled) {
  std::lock_guard l(devview_.lock);
  if (!devview_.view) return {};
  // The guard makes the call harmless in a document where the picker function does not exist. Each
  // new document starts with the picker off, so it has to be switched on again after a navigation.
  return devview_.view->evaluate(std::string("window.__korvane_set_picker && window.__korvane_set_picker(") +
                                 (enabled ? "true" : "false") + ");");
}

// Leaves the view in its slot for the next open to reuse; devview_destroy makes the next open
// create a new one.
void WebViews::devview_hide() {
  std::lock_guard l(devview_.lock);
  if (devview_.view) (void)devview_.view->hide();
}

void WebViews::devview_reload() { evaluate_in(devview_, "location.reload();"); }

void WebViews::devview_destroy() { close_slot(devview_); }

// Unlike devview_open, an address that does not parse fails the call even when the view exists.
Status WebViews::browser_open(ChildViewHost* host, std::shared_ptr<EventSink> sink, const std::string& url,
                              const ViewRect& rect) {
  auto parsed = parse_absolute_url(url);
  if (!parsed) return fail("url: " + parsed.error());
  {
    // The reuse path stays under the lock and ignores the results, so a failed move does not keep
    // the page from loading or showing. The lock is released before a view is created.
    std::lock_guard l(browser_.lock);
    if (auto& view = browser_.view) {
      (void)view->set_position(rect.x, rect.y);
      (void)view->set_size(view_side(rect.w), view_side(rect.h));
      (void)view->navigate(*parsed);
      (void)view->show();
      return {};
    }
  }
  if (!host) return fail("main window not found");
  // No script goes into this view. The callback owns a share of the sink, so the sink lives as
  // long as the callback does.
  ChildViewOptions options{
      .label = std::string(browser_view_label),
      .url = *parsed,
      .x = rect.x,
      .y = rect.y,
      .width = view_side(rect.w),
      .height = view_side(rect.h),
      .script = std::nullopt,
      .on_navigation = [sink](const std::string& address) { report_navigation(sink.get(), address); }};
  auto child = host->add_child(options);
  if (!child) {
    if (child.error() == "main window not found") return fail(child.error());
    return fail("add_child: " + child.error());
  }
  std::lock_guard l(browser_.lock);
  browser_.view = *child;
  return {};
}

void WebViews::browser_set_bounds(const ViewRect& rect) {
  std::lock_guard l(browser_.lock);
  if (browser_.view) (void)place(*browser_.view, rect);
}

Status WebViews::browser_navigate(const std::string& url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed) return fail("url: " + parsed.error());
  std::lock_guard l(browser_.lock);
  if (!browser_.view) return {};
  return browser_.view->navigate(*parsed);
}

// Does not go through place, which would give up the resize when the move fails; here the size and
// the show are tried in any case.
void WebViews::browser_show(const ViewRect& rect) {
  std::lock_guard l(browser_.lock);
  if (!browser_.view) return;
  (void)browser_.view->set_position(rect.x, rect.y);
  (void)browser_.view->set_size(view_side(rect.w), view_side(rect.h));
  (void)browser_.view->show();
}

void WebViews::browser_hide() {
  std::lock_guard l(browser_.lock);
  if (browser_.view) (void)browser_.view->hide();
}

void WebViews::browser_close() { close_slot(browser_); }
// Reload, back and forward run as scripts in the page through evaluate_in, and do nothing without
// a view.
void WebViews::browser_reload() { evaluate_in(browser_, "location.reload();"); }
void WebViews::browser_back() { evaluate_in(browser_, "history.back();"); }
void WebViews::browser_forward() { evaluate_in(browser_, "history.forward();"); }

// The slot is emptied first, so it is free for a new view even if hiding or closing fails. An
// empty slot makes a second close harmless.
void WebViews::close_slot(Slot& slot) {
  std::lock_guard l(slot.lock);
  auto view = std::exchange(slot.view, nullptr);
  if (!view) return;
  (void)view->hide();
  (void)view->close();
}

void WebViews::evaluate_in(Slot& slot, const std::string& script) {
  std::lock_guard l(slot.lock);
  if (slot.view) (void)slot.view->evaluate(script);
}

// ---- the snapshot

namespace {

// Keeps no state between calls, so a window that was listed can be gone by the time it is
// captured.
class X11WindowSource : public WindowSource {
 public:
  Result<std::vector<DesktopWindow>> list() override {
    auto display = X11Display::open();
    if (!display) return fail(display.error());
    auto listed = list_windows(**display);
    if (!listed) return fail(listed.error());
    std::vector<DesktopWindow> windows;
    for (const auto& window : *listed) {
      // A window whose state cannot be read stays in the list with `minimized` unset, and
      // find_korvane_window then treats it as not minimised.
      auto state = read_window_state(**display, window.id);
      windows.push_back(
          {window.id, window.app_name, state ? std::optional<bool>(state->minimized) : std::nullopt});
    }
    return windows;
  }
  Result<RgbaImage> capture(uint32_t window) override {
    auto display = X11Display::open();
    if (!display) return fail(display.error());
    // Read afresh because capture_window works from the state, and the earlier listing did not
    // keep it.
    auto state = read_window_state(**display, window);
    if (!state) return fail("the window has gone");
    return capture_window(**display, *state);
  }
};

// Rounded half away from zero into 64 bits, saturating; NaN gives 0.
int64_t to_pixels(double value) {
  // Converting NaN or a value out of range to an integer is undefined in C++, so these cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  // The bound is 2^63. The largest int64_t is one less and has no exact double, hence the test
  // includes equality.
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (rounded <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

}  // namespace

std::unique_ptr<WindowSource> x11_window_source() { return std::make_unique<X11WindowSource>(); }

std::optional<DesktopWindow> find_korvane_window(const std::vector<DesktopWindow>& windows) {
  for (const auto& window : windows) {
    // Lowering affects ASCII letters; the Japanese name has no letter case and is compared as it
    // stands.
    std::string name = ascii_lower(window.app_name);
    bool ours = name.find("korvane") != std::string::npos || name.find("コルバネ") != std::string::npos;
    if (ours && !window.minimized.value_or(false)) return window;
  }
  return std::nullopt;
}

// For an 800x600 image, dpr 2 and the rectangle -10,50 500x400, the scaled numbers are -20,100
// 1000x800 and the result is 0,100 800x500.
std::optional<PixelRect> snapshot_rect(const ViewRect& rect, double dpr, uint32_t width, uint32_t height) {
  // An empty image would give the clamps below an upper bound of -1, under their lower bound,
  // which std::clamp does not allow.
  if (width == 0 || height == 0) return std::nullopt;
  // The comparison is also false for NaN, which then scales by 1.
  double scale = dpr > 0 ? dpr : 1.0;
  auto clamp = [](int64_t value, int64_t low, int64_t high) { return std::clamp(value, low, high); };
  int64_t left = clamp(to_pixels(rect.x * scale), 0, int64_t(width) - 1);
  int64_t top = clamp(to_pixels(rect.y * scale), 0, int64_t(height) - 1);
  // `left` is at most width - 1, so at least one pixel remains and the range from 1 is valid. The
  // height follows the same rule from `top`.
  int64_t w = clamp(to_pixels(rect.w * scale), 1, int64_t(width) - left);
  int64_t h = clamp(to_pixels(rect.h * scale), 1, int64_t(height) - top);
  return PixelRect{uint32_t(left), uint32_t(top), uint32_t(w), uint32_t(h)};
}

// Each step depends on the one before and the first failure ends the call. List and capture errors
// carry the step's name in front.
Result<std::string> browser_snapshot(WindowSource& windows, const std::optional<PageArea>& page,
                                     const ViewRect& rect, double dpr) {
  auto list = windows.list();
  if (!list) return fail(std::string(window_list_step) + ": " + list.error());
  auto window = find_korvane_window(*list);
  if (!window) return fail("korvane window not found");
  auto image = windows.capture(window->id);
  if (!image) return fail(std::string(window_capture_step) + ": " + image.error());

  // Our own window: measured from where the page starts, below the menu bar.
  uint32_t origin_x = 0, origin_y = 0;
  if (page && page->window == window->id) {
    // Clamped so that the subtractions below cannot wrap. With an 800 pixel high image and a page
    // starting at 30, 770 rows remain; a page starting past the edge leaves 0 and ends as an empty
    // image.
    origin_x = uint32_t(std::clamp<int64_t>(page->x, 0, image->width));
    origin_y = uint32_t(std::clamp<int64_t>(page->y, 0, image->height));
  }
  auto cut = snapshot_rect(rect, dpr, image->width - origin_x, image->height - origin_y);
  if (!cut) return fail("the window's image is empty");
  RgbaImage part;
  part.width = cut->width;
  part.height = cut->height;
  // The size_t cast makes the product wider than 32 bits, with four bytes for each pixel.
  part.pixels.resize(size_t(part.width) * part.height * 4);
  // Copied row by row, because a row of the window's image can be longer than a row of the cut
  // part.
  for (uint32_t row = 0; row < part.height; ++row)
    std::memcpy(&part.pixels[row * part.row_bytes()],
                image->pixel(origin_x + cut->left, origin_y + cut->top + row), part.row_bytes());
  auto png = encode_png(part);
  if (!png) return fail("png encode: " + png.error());
  return "data:image/png;base64," + base64_encode(*png);
}

// The picker: a highlight box and a name label over the element under the pointer while
// it is on, and one click that is kept from the page and handed to the interface. It runs
// in the view's own script world, so the page can neither call its handler nor change
// the functions it describes elements with.
const std::string_view picker_script = R"JS((() => {
  if (window.__korvane_picker_installed) return;
  window.__korvane_picker_installed = true;
  const accent = '#16768D';
  const layer = 'position:fixed;pointer-events:none;z-index:2147483647;display:none;';
  const box = document.createElement('div');
  box.style.cssText = layer + 'box-sizing:border-box;border:2px solid ' + accent +
    ';background:rgba(22,118,141,0.18);transition:left 60ms ease,top 60ms ease,width 60ms ease,height 60ms ease;';
  const label = document.createElement('div');
  label.style.cssText = layer + 'background:' + accent + ';color:#fff;font-weight:600;font-size:11px;' +
    'line-height:1.4;font-family:system-ui,-apple-system,"Segoe UI",sans-serif;padding:2px 8px;' +
    'border-radius:4px;white-space:nowrap;max-width:60vw;overflow:hidden;text-overflow:ellipsis;';
  const attach = () => {
    const root = document.documentElement;
    if (!root) return;
    if (box.parentNode !== root) root.appendChild(box);
    if (label.parentNode !== root) root.appendChild(label);
  };
  attach();
  let enabled = false;
  const hide = () => {
    box.style.display = 'none';
    label.style.display = 'none';
  };
  window.__korvane_set_picker = (on) => {
    enabled = !!on;
    if (!enabled) hide();
  };
  const classNames = (el) => (el.getAttribute('class') || '').split(/\s+/).filter((c) => c);
  const shortName = (el) => {
    let name = (el.tagName || '').toLowerCase();
    if (el.id) name += '#' + el.id;
    const classes = classNames(el);
    if (classes.length) name += '.' + classes.slice(0, 2).join('.');
    return name;
  };
  const selectorOf = (el) => {
    if (!(el instanceof Element)) return '';
    if (el.id) return '#' + CSS.escape(el.id);
    const steps = [];
    let node = el;
    while (node instanceof Element && node.tagName.toLowerCase() !== 'html' && steps.length < 6) {
      let step = node.tagName.toLowerCase();
      if (typeof node.className === 'string' && node.className.trim()) {
        step += '.' + node.className.trim().split(/\s+/).slice(0, 2).map((c) => CSS.escape(c)).join('.');
      }
      const parent = node.parentElement;
      if (parent) {
        const same = Array.from(parent.children).filter((c) => c.tagName === node.tagName);
        if (same.length > 1) step += ':nth-of-type(' + (same.indexOf(node) + 1) + ')';
      }
      steps.unshift(step);
      node = parent;
    }
    return steps.join(' > ');
  };
  const describe = (el) => {
    const attrs = {};
    if (el.attributes) for (const a of Array.from(el.attributes)) attrs[a.name] = a.value;
    let classes = '';
    if (typeof el.className === 'string') classes = el.className.trim();
    else if (el.className && typeof el.className.baseVal === 'string') classes = el.className.baseVal;
    return {
      selector: selectorOf(el),
      tag: el.tagName ? el.tagName.toLowerCase() : '',
      text: (el.textContent || '').trim().slice(0, 240),
      classes,
      attrs,
      url: location.href,
    };
  };
  const highlight = (event) => {
    if (!enabled) return;
    const el = event.target;
    if (!(el instanceof Element)) return;
    attach();
    const r = el.getBoundingClientRect();
    box.style.left = r.left + 'px';
    box.style.top = r.top + 'px';
    box.style.width = r.width + 'px';
    box.style.height = r.height + 'px';
    box.style.display = 'block';
    label.textContent = shortName(el);
    label.style.left = r.left + 'px';
    label.style.top = Math.max(0, r.top - 22) + 'px';
    label.style.display = 'block';
  };
  document.addEventListener('mouseover', highlight, true);
  document.addEventListener('mousemove', highlight, true);
  document.addEventListener('click', (event) => {
    if (!enabled) return;
    event.preventDefault();
    event.stopPropagation();
    const info = describe(event.target);
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.korvane) {
      handlers.korvane.postMessage('0\ndevview_picked\n' + JSON.stringify({ info }));
    }
    window.__korvane_set_picker(false);
  }, true);
})();)JS";

}  // namespace korvane
