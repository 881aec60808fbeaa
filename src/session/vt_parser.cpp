/*
 * Turns a byte stream of terminal output into calls on a `VtPerformer`: runs of text, control
 * bytes and finished CSI sequences. `advance` alternates between `ground_run`, which takes text in
 * bulk and decodes UTF-8, and `step`, which moves the state machine by one byte. Digits and
 * separators gather in `params_` until a final byte hands them over through `csi_dispatch`.
 * Progress lives in the parser's members, so the chunks of one stream must reach the same parser
 * in order.
 */
#include "session/vt_parser.hpp"

#include <algorithm>

namespace korvane {

namespace {

constexpr char32_t replacement_character = 0xFFFD;
constexpr uint32_t max_param_value = 65535;

bool printable_ascii(uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

// Collects decoded characters and hands them over in runs.
class PrintBuffer {
 public:
  explicit PrintBuffer(VtPerformer& performer) : performer_(performer) {}
  // Text still held is delivered when `ground_run` returns, before `step` handles the control byte
  // that stopped it.
  ~PrintBuffer() { flush(); }
  void push(char32_t c) {
    if (size_ == sizeof(chars_) / sizeof(chars_[0])) flush();
    chars_[size_++] = c;
  }
  void flush() {
    if (size_ == 0) return;
    performer_.print(std::u32string_view(chars_, size_));
    size_ = 0;
  }

 private:
  VtPerformer& performer_;
  char32_t chars_[256];
  size_t size_ = 0;
};

}  // namespace

void VtParser::advance(VtPerformer& performer, std::span<const uint8_t> bytes) {
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    if (state_ == State::ground) {
      i += ground_run(performer, data + i, size - i);
      // The chunk ended in text. Without this, `step` would read past the end; a character cut off
      // here waits in the `utf8_` members for the next call.
      if (i == size) break;
    }
    step(performer, data[i]);
    ++i;
  }
}

// Consumes printable text from the start of `data` and answers how many bytes it took;
// it stops at the first control byte (or DEL), which `step` then handles.
size_t VtParser::ground_run(VtPerformer& performer, const uint8_t* data, size_t size) {
  PrintBuffer decoded(performer);
  size_t i = 0;
  while (i < size) {
    uint8_t byte = data[i];
    if (byte < 0x80) {
      if (utf8_needed_ > 0) {
        // A character cut short by a plain byte: the bad part is replaced, the byte stands.
        decoded.push(replacement_character);
        utf8_needed_ = 0;
      }
      if (!printable_ascii(byte)) break;
      size_t end = i + 1;
      while (end < size && printable_ascii(data[end])) ++end;
      // Decoded characters came before this run, so they must be printed first.
      decoded.flush();
      performer.print_ascii(std::string_view(reinterpret_cast<const char*>(data + i), end - i));
      i = end;
      continue;
    }
    ++i;
    if (utf8_needed_ > 0) {
      // U+00E9 arrives as C3 A9: the lead leaves 3 with one byte to come, and A9 gives (3 << 6) |
      // 0x29 = 0xE9. A narrowed range holds for the second byte alone, so it is widened again
      // afterwards.
      if (byte >= utf8_low_ && byte <= utf8_high_) {
        utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
        utf8_low_ = 0x80;
        utf8_high_ = 0xBF;
        if (--utf8_needed_ == 0) decoded.push(static_cast<char32_t>(utf8_code_));
        continue;
      }
      // Not a continuation that this character allows: replace what came so far and
      // read this byte again as the start of a new character.
      decoded.push(replacement_character);
      utf8_needed_ = 0;
    }
    // The ranges of the second byte exclude overlong forms, surrogates and values above
    // U+10FFFF, so every completed character is a valid scalar value.
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      utf8_needed_ = 1;
      utf8_code_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      utf8_needed_ = 2;
      utf8_code_ = byte & 0x0F;
      // E0 80 would be overlong, so 80 is refused: it prints one replacement for E0 and, read
      // again as a lead, a second one for itself.
      if (byte == 0xE0) utf8_low_ = 0xA0;
      if (byte == 0xED) utf8_high_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      utf8_needed_ = 3;
      utf8_code_ = byte & 0x07;
      if (byte == 0xF0) utf8_low_ = 0x90;
      if (byte == 0xF4) utf8_high_ = 0x8F;
    } else {
      decoded.push(replacement_character);
    }
  }
  return i;
}

void VtParser::finish_utf8(VtPerformer& performer) {
  if (utf8_needed_ == 0) return;
  utf8_needed_ = 0;
  char32_t replacement = replacement_character;
  performer.print(std::u32string_view(&replacement, 1));
}

void VtParser::step(VtPerformer& performer, uint8_t byte) {
  // Transitions from anywhere.
  if (byte == 0x18 || byte == 0x1A) {
    finish_utf8(performer);
    performer.execute(byte);
    state_ = State::ground;
    return;
  }
  // ESC restarts from whatever state the parser is in. A string closed by ESC `\` leaves here for
  // `escape`, where the `\` leads back to ground.
  if (byte == 0x1B) {
    finish_utf8(performer);
    enter_escape();
    return;
  }

  switch (state_) {
    case State::ground:
      finish_utf8(performer);
      if (byte < 0x20) performer.execute(byte);
      return;

    case State::escape:
      if (byte < 0x20) {
        performer.execute(byte);
      } else if (byte < 0x30) {
        collect(byte);
        state_ = State::escape_intermediate;
      } else if (byte == '[') {
        enter_csi();
      } else if (byte == ']') {
        state_ = State::osc_string;
      } else if (byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
        state_ = State::string;
      } else if (byte < 0x7F) {
        state_ = State::ground;  // an ESC sequence: nothing on the screen acts on it
      }
      return;

    // Waits for the final byte, so that in ESC `(` `B` the `B` is not printed as text.
    case State::escape_intermediate:
      if (byte < 0x20) {
        performer.execute(byte);
      } else if (byte < 0x30) {
        collect(byte);
      } else if (byte < 0x7F) {
        state_ = State::ground;
      }
      return;

    case State::csi_entry:
    case State::csi_param:
      if (byte < 0x20) {
        performer.execute(byte);
      } else if (byte < 0x30) {
        collect(byte);
        state_ = State::csi_intermediate;
      } else if (byte <= '9') {
        param_digit(byte);
        state_ = State::csi_param;
      } else if (byte == ':' || byte == ';') {
        param_separator(byte);
        state_ = State::csi_param;
      } else if (byte < 0x40) {
        // A private marker counts only before the parameters.
        if (state_ == State::csi_entry) {
          // In `ESC [ ? 25 h` the `?` is collected first, so the performer sees the intermediate
          // `?` and one parameter, 25.
          collect(byte);
          state_ = State::csi_param;
        } else {
          state_ = State::csi_ignore;
        }
      } else if (byte < 0x7F) {
        csi_dispatch(performer, byte);
      }
      return;

    case State::csi_intermediate:
      if (byte < 0x20) {
        performer.execute(byte);
      } else if (byte < 0x30) {
        collect(byte);
      } else if (byte < 0x40) {
        state_ = State::csi_ignore;
      } else if (byte < 0x7F) {
        csi_dispatch(performer, byte);
      }
      return;

    // Keeps swallowing up to the final byte, or the rest of the refused sequence would show as
    // text. Control bytes inside it still act.
    case State::csi_ignore:
      if (byte < 0x20) {
        performer.execute(byte);
      } else if (byte >= 0x40 && byte < 0x7F) {
        state_ = State::ground;
      }
      return;

    case State::string: return;

    case State::osc_string:
      if (byte == 0x07) state_ = State::ground;
      return;
  }
}

void VtParser::enter_escape() {
  state_ = State::escape;
  intermediate_count_ = 0;
  overflow_ = false;
}

void VtParser::enter_csi() {
  state_ = State::csi_entry;
  params_.count_ = 0;
  value_ = 0;
  value_count_ = 0;
  param_open_ = false;
  intermediate_count_ = 0;
  overflow_ = false;
}

void VtParser::collect(uint8_t byte) {
  if (intermediate_count_ == sizeof(intermediates_)) {
    overflow_ = true;
    return;
  }
  intermediates_[intermediate_count_++] = static_cast<char>(byte);
}

void VtParser::param_digit(uint8_t byte) {
  if (!param_open_) open_param();
  // Capping at each digit keeps the product within 32 bits and the stored value within 16: 70000
  // becomes 65535 and stays there whatever digits follow.
  value_ = std::min<uint32_t>(value_ * 10 + (byte - '0'), max_param_value);
}

// `:` stores a value but keeps the parameter open, while `;` also closes it and opens the next.
// `4:3;1` ends with starts 0 and 2 and lengths 2 and 1. An empty place stores 0.
void VtParser::param_separator(uint8_t byte) {
  if (!param_open_) open_param();
  push_value();
  if (byte == ';') {
    close_param();
    open_param();
  }
}

void VtParser::open_param() {
  param_open_ = true;
  if (params_.count_ == CsiParams::max_values) {
    overflow_ = true;
    return;
  }
  params_.starts_[params_.count_] = value_count_;
  params_.lengths_[params_.count_] = 0;
}

void VtParser::push_value() {
  uint32_t value = value_;
  value_ = 0;
  if (overflow_) return;
  if (value_count_ == CsiParams::max_values) {
    overflow_ = true;
    return;
  }
  params_.values_[value_count_++] = static_cast<uint16_t>(value);
  ++params_.lengths_[params_.count_];
}

void VtParser::close_param() {
  param_open_ = false;
  if (!overflow_) ++params_.count_;
}

void VtParser::csi_dispatch(VtPerformer& performer, uint8_t final_byte) {
  state_ = State::ground;
  // A `;` just before the final byte leaves an empty parameter open, which is stored as 0: `ESC [
  // 5 ; H` gives 5 and 0, while `ESC [ H` gives no parameters.
  if (param_open_) {
    push_value();
    close_param();
  }
  if (overflow_) return;
  // Both arguments refer to the parser's own buffers, which later sequences overwrite, so the
  // performer must read them during the call.
  performer.csi_dispatch(params_, std::string_view(intermediates_, intermediate_count_),
                         static_cast<char>(final_byte));
}

}  // namespace korvane
