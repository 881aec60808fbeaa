/*
 * Carries out pointer and keyboard requests as X test events and reports the outcome as JSON.
 * Every operation starts with `open_session`, which pairs a fresh connection with the primary
 * monitor's origin and scale; the positions then pass through `InputSession`, while typing and key
 * combinations use only the connection. Steps run strictly in order, pointer move before button,
 * modifiers before key, and the first failing step ends the operation with a prefix naming it.
 * Events sent before a failure are not undone, so an error can follow a partly performed action.
 * No state outlives a call apart from the constant key tables.
 */
#include "desktop/input.hpp"

#include <X11/X.h>
#include <X11/keysym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "desktop/capture.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvane {
namespace {

// One operation's connection with the mapping from logical to physical positions.
struct InputSession {
  // Owns the connection, so the session's end is also what lets go of held keys and buttons; a
  // session must therefore live until the operation's last event.
  std::unique_ptr<XTestInput> input;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  double scale = 1.0;

  // X positions are 16-bit on the wire: clamping keeps a far-off position off the
  // screen's edge instead of wrapping it round onto the screen.
  int32_t physical(int32_t origin, int32_t logical) const {
    // Computed in double so that a large logical position cannot overflow before the clamp. Only
    // the scaled part is rounded: with origin 1920 and scale 1.5, logical 101 gives 1920 +
    // round(151.5) = 2072.
    double value = double(origin) + std::round(double(logical) * scale);
    return static_cast<int32_t>(std::clamp(value, -32768.0, 32767.0));
  }
  // The inverse of `physical`, for positions read back from the server.
  int64_t logical(int32_t origin, int32_t physical) const {
    // Takes the origin off before dividing, the reverse order of `physical`: 2072 with origin 1920
    // and scale 1.5 gives 152 / 1.5 = 101.33, which rounds back to 101.
    return static_cast<int64_t>(std::round((double(physical) - double(origin)) / scale));
  }
  Status move(int32_t x, int32_t y) { return input->move_to(physical(origin_x, x), physical(origin_y, y)); }
};

Result<InputSession> open_session(const InputSettings& settings) {
  auto input = XTestInput::open(settings.x11);
  if (!input) return fail("XTest初期化失敗(アクセシビリティ権限?): " + input.error());
  InputSession session;
  session.input = std::move(*input);
  // Without a primary monitor the origin stays (0, 0), so positions count from the root window's
  // corner; an unknown scale likewise becomes 1.0. Neither case fails the operation.
  if (auto monitor = find_primary_monitor(session.input->display())) {
    session.origin_x = monitor->x;
    session.origin_y = monitor->y;
  }
  session.scale = display_scale(session.input->display()).value_or(1.0);
  return session;
}

// Matches exact lower-case names; anything else, "left" and the empty string included, means the
// left button and is no error.
unsigned button_number(const std::string& name) {
  if (name == "right") return Button3;
  if (name == "middle") return Button2;
  return Button1;
}

// The prefix tells the caller which step went wrong, for instance "click1: " or "click2: " in a
// double click.
Failure step_failed(std::string_view prefix, const std::string& error) {
  return fail(std::string(prefix) + error);
}

// The command key that agents name ("cmd+c") does on Linux what Control does; the
// Super key copies nothing and, on some desktops, opens the overview.
const std::map<std::string_view, KeySym>& modifier_keys() {
  // Built once, on first use. The keys are views of string literals, which live as long as the
  // program; a view of a temporary string would dangle here.
  static const std::map<std::string_view, KeySym> keys = {
      {"cmd", XK_Control_L}, {"command", XK_Control_L}, {"super", XK_Super_L},     {"win", XK_Super_L},
      {"meta", XK_Super_L},  {"ctrl", XK_Control_L},    {"control", XK_Control_L}, {"alt", XK_Alt_L},
      {"option", XK_Alt_L},  {"shift", XK_Shift_L},
  };
  return keys;
}

// Consulted only for the last part of a combination, and before the single-character rule. Names
// must be lower case, as `combo_parts` delivers them.
const std::map<std::string_view, KeySym>& named_keys() {
  static const std::map<std::string_view, KeySym> keys = {
      {"up", XK_Up},         {"down", XK_Down},   {"left", XK_Left},           {"right", XK_Right},
      {"tab", XK_Tab},       {"esc", XK_Escape},  {"escape", XK_Escape},       {"enter", XK_Return},
      {"return", XK_Return}, {"space", XK_space}, {"backspace", XK_BackSpace}, {"delete", XK_Delete},
  };
  return keys;
}

// The characters that have a key of their own on the ANSI layout; their keysyms are
// their ASCII codes.
constexpr std::string_view key_characters = "abcdefghijklmnopqrstuvwxyz0123456789=-][';\\,/.`";

// Counts as `scalars` does, one for each ill-formed byte, so the two agree on any text; empty text
// gives 0.
size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    size_t length = utf8_sequence_length(text, i);
    i += length == 0 ? 1 : length;
  }
  return count;
}

// The scalar values of the text; an ill-formed byte stands for U+FFFD.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Goes through uint8_t because char may be signed: a byte such as 0xE3 would otherwise be
    // sign-extended and fill the high bits of the result.
    auto byte = [&](size_t k) { return char32_t(uint8_t(text[i + k])); };
    // The lead byte gives its low bits and each following byte six more: E3 81 82 becomes 0x3000 |
    // 0x40 | 0x02 = U+3042.
    char32_t c = length == 1   ? byte(0)
                 : length == 2 ? ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)
                 : length == 3 ? ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)
                               : ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                     ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

nlohmann::json point(int32_t x, int32_t y) { return nlohmann::json::array({x, y}); }

}  // namespace

// The result has at least one part, even for an empty combination, and `key_combo` relies on that
// when it takes the last one. "Ctrl + Shift+T" gives "ctrl", "shift", "t".
std::vector<std::string> combo_parts(std::string_view combo) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = combo.find('+', start);
    std::string_view part =
        trim_white_space(combo.substr(start, end == std::string_view::npos ? end : end - start));
    std::string lowered;
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would not become "i" and "SHIFT" would miss its table entry.
    icu::UnicodeString::fromUTF8(icu::StringPiece(part.data(), int32_t(part.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    parts.push_back(std::move(lowered));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::vector<std::pair<int32_t, int32_t>> drag_points(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  double dx = double(x2) - double(x1), dy = double(y2) - double(y1);
  double distance = std::sqrt(dx * dx + dy * dy);
  // About one step per 12 logical pixels, but at least 8 and at most 40. A drag of 240 makes 20
  // steps, one of 60 makes 8 steps of 7.5, one of 1000 makes 40 steps of 25; a drag of no length
  // gives the same point 8 times.
  auto steps = static_cast<uint32_t>(std::clamp(distance / 12.0, 8.0, 40.0));
  auto rounded = [](double value) {
    return static_cast<int32_t>(std::clamp(std::round(value), double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
  };
  std::vector<std::pair<int32_t, int32_t>> points;
  // Starts at 1 because the pointer already stands on the start point when the drag begins. At i =
  // steps the fraction is exactly 1, so the last point is the end point without rounding drift.
  for (uint32_t i = 1; i <= steps; ++i) {
    double t = double(i) / double(steps);
    points.emplace_back(rounded(x1 + dx * t), rounded(y1 + dy * t));
  }
  return points;
}

Result<nlohmann::json> move_mouse(int32_t x, int32_t y, const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  if (auto moved = session->move(x, y); !moved) return step_failed("move_mouse: ", moved.error());
  return nlohmann::json{{"ok", true}, {"x", x}, {"y", y}};
}

// The answer echoes the button name and the logical position as given, not the button number or
// the clamped physical position.
Result<nlohmann::json> click(int32_t x, int32_t y, const std::string& button, const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  if (auto moved = session->move(x, y); !moved) return step_failed("move: ", moved.error());
  if (auto clicked = session->input->click(button_number(button)); !clicked)
    return step_failed("click: ", clicked.error());
  return nlohmann::json{{"button", button}, {"ok", true}, {"x", x}, {"y", y}};
}

Result<nlohmann::json> double_click(int32_t x, int32_t y, const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  if (auto moved = session->move(x, y); !moved) return step_failed("move: ", moved.error());
  // Both clicks go over the same connection with no move or pause added between them, since the
  // receiving program decides by time and distance whether two clicks are a double click.
  if (auto clicked = session->input->click(Button1); !clicked)
    return step_failed("click1: ", clicked.error());
  if (auto clicked = session->input->click(Button1); !clicked)
    return step_failed("click2: ", clicked.error());
  return nlohmann::json{{"ok", true}, {"x", x}, {"y", y}};
}

Result<nlohmann::json> drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button,
                            const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  if (auto moved = session->move(x1, y1); !moved) return step_failed("move start: ", moved.error());
  unsigned number = button_number(button);
  // The press must come after the move to the start, or the drag would pick up whatever lay under
  // the old pointer position.
  if (auto pressed = session->input->button(number, true); !pressed)
    return step_failed("press: ", pressed.error());
  // From here on a failure still lets go of the button: the session's connection
  // releases whatever it holds before the answer leaves.
  auto points = drag_points(x1, y1, x2, y2);
  for (auto [x, y] : points) {
    if (auto moved = session->move(x, y); !moved) return step_failed("move step: ", moved.error());
    // The pause also follows the last move, so the pointer rests on the end point before the
    // button is released. At the default 8 ms, the longest drag spends about 320 ms here.
    std::this_thread::sleep_for(settings.drag_pause);
  }
  if (auto released = session->input->button(number, false); !released)
    return step_failed("release: ", released.error());
  return nlohmann::json{
      {"from", point(x1, y1)}, {"ok", true}, {"steps", points.size()}, {"to", point(x2, y2)}};
}

Result<nlohmann::json> scroll(int32_t x, int32_t y, int32_t dx, int32_t dy, const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  if (auto moved = session->move(x, y); !moved) return step_failed("move: ", moved.error());
  // Wheel buttons: 4 up, 5 down, 6 left, 7 right.
  auto notches = [&](int32_t amount, unsigned negative, unsigned positive) -> Status {
    unsigned number = amount < 0 ? negative : positive;
    // Widened to 64 bits before `abs`, because the lowest int32_t has no positive counterpart in
    // 32 bits. The cap applies to each axis on its own.
    int64_t count = std::min<int64_t>(std::abs(int64_t(amount)), settings.max_wheel_notches);
    for (int64_t i = 0; i < count; ++i)
      if (auto clicked = session->input->click(number); !clicked) return clicked;
    return {};
  };
  // Positive dx scrolls right and positive dy down: dy = -3 sends three clicks of button 4. The
  // horizontal part goes first and stays done if the vertical part then fails.
  if (dx != 0)
    if (auto scrolled = notches(dx, 6, 7); !scrolled) return step_failed("scroll x: ", scrolled.error());
  if (dy != 0)
    if (auto scrolled = notches(dy, 4, 5); !scrolled) return step_failed("scroll y: ", scrolled.error());
  return nlohmann::json{{"ok", true}};
}

Result<nlohmann::json> cursor_location(const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  auto position = session->input->pointer_position();
  if (!position) return step_failed("location: ", position.error());
  return nlohmann::json{{"x", session->logical(session->origin_x, position->first)},
                        {"y", session->logical(session->origin_y, position->second)}};
}

Result<nlohmann::json> type_text(const std::string& text, const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  // The whole text is decoded before the first key is sent, which lets the loop look one character
  // ahead for a line end.
  auto characters = scalars(text);
  for (size_t i = 0; i < characters.size(); ++i) {
    // A CR LF line end is one Return.
    if (characters[i] == '\r' && i + 1 < characters.size() && characters[i + 1] == '\n') continue;
    if (auto typed = session->input->type_character(characters[i]); !typed)
      return step_failed("type: ", typed.error());
  }
  // `typed` counts the scalars of the text given, not the characters sent: "a\r\nb" answers 4
  // although the skipped CR leaves three to send.
  return nlohmann::json{{"ok", true}, {"typed", scalar_count(text)}};
}

Result<nlohmann::json> key_combo(const std::string& combo, const InputSettings& settings) {
  auto session = open_session(settings);
  if (!session) return fail(session.error());
  auto parts = combo_parts(combo);
  std::vector<X11KeyCode> pressed;
  // Each modifier goes down before the next part is looked at; whatever is held when
  // a later part fails is let go by the session's connection.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifier_keys().find(parts[i]);
    if (modifier == modifier_keys().end()) return fail("未知の修飾キー: " + parts[i]);
    auto code = session->input->press_key(modifier->second);
    if (!code) return step_failed("mod press: ", code.error());
    // Keeps the key code that `press_key` returned, since `release_key` needs the code rather than
    // the keysym.
    pressed.push_back(*code);
  }
  const std::string& name = parts.back();
  X11KeySym symbol = NoSymbol;
  if (auto named = named_keys().find(name); named != named_keys().end()) {
    symbol = named->second;
  } else if (scalar_count(name) == 1) {
    if (name.size() != 1 || key_characters.find(name[0]) == std::string_view::npos)
      return fail("キー '" + name + "' はキーコードに変換できない (文字入力は type_text を使う)");
    symbol = static_cast<unsigned char>(name[0]);
  } else {
    return fail("未知のキー: " + name);
  }
  if (auto tapped = session->input->tap(symbol); !tapped) return step_failed("key: ", tapped.error());
  // Modifiers come up in the reverse of the order they went down, and only after the tap, so that
  // the key is struck while all of them are held.
  for (auto code = pressed.rbegin(); code != pressed.rend(); ++code)
    if (auto released = session->input->release_key(*code); !released)
      return step_failed("mod release: ", released.error());
  return nlohmann::json{{"combo", combo}, {"ok", true}};
}

}  // namespace korvane
