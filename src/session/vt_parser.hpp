#pragma once

// Escape-sequence parser after the DEC VT500-series state machine (Paul Williams'
// diagram, vt100.net/emu/dec_ansi_parser), with UTF-8 decoding in the ground state.
//
// Where we part from the diagram:
// - Bytes 0x80..0xFF are UTF-8, not C1 controls. In the ground state they are decoded;
//   a malformed sequence (a bad lead byte, a missing continuation, an overlong form, a
//   surrogate, a value above U+10FFFF) becomes one U+FFFD per maximal bad subpart, so
//   the performer never sees invalid text. Inside an escape or control sequence they
//   are ignored; inside a string they are consumed.
// - ':' separates sub-values of a parameter instead of sending the sequence to
//   csi_ignore, and a private marker ('<', '=', '>', '?') is kept as the first
//   intermediate byte.
// - The DCS states and the SOS/PM/APC state are merged into one string state: nothing
//   acts on their contents, and only ESC, CAN and SUB leave any of them.
// - OSC strings also end at BEL, as xterm's do. Their contents are dropped.
// - Caps: 32 parameter values in all (sub-values included), 2 intermediate bytes,
//   values saturate at 65,535. A sequence that passes a cap is consumed but not
//   dispatched.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

// The parameters of one CSI sequence: each parameter is its value followed by its
// ':' sub-values; an empty parameter reads as 0.
class CsiParams {
 public:
  static constexpr size_t max_values = 32;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::span<const uint16_t> operator[](size_t index) const {
    return {values_ + starts_[index], lengths_[index]};
  }
  // The first value of parameter `index`, 0 when there is no such parameter.
  uint16_t first(size_t index) const { return index < count_ ? values_[starts_[index]] : 0; }

 private:
  friend class VtParser;
  uint16_t values_[max_values] = {};
  uint8_t starts_[max_values] = {};
  uint8_t lengths_[max_values] = {};
  uint8_t count_ = 0;
};

// What the parser calls back. Runs of plain text come in one call; ASCII runs come
// undecoded so a screen can copy them straight through.
class VtPerformer {
 public:
  virtual ~VtPerformer() = default;
  // Printable ASCII, 0x20..0x7E only.
  virtual void print_ascii(std::string_view text) = 0;
  // Decoded characters, each a Unicode scalar value (never a surrogate), none below 0x20.
  virtual void print(std::u32string_view text) = 0;
  // A C0 control byte (0x00..0x1F), also one met inside an escape or control sequence.
  virtual void execute(uint8_t control) = 0;
  virtual void csi_dispatch(const CsiParams& params, std::string_view intermediates, char final_byte) = 0;
};

class VtParser {
 public:
  // Carries state across calls, so a sequence or a character split between two
  // chunks is handled as if it came whole.
  void advance(VtPerformer& performer, std::span<const uint8_t> bytes);
  void advance(VtPerformer& performer, std::string_view bytes) {
    advance(performer, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

 private:
  enum class State : uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi_entry,
    csi_param,
    csi_intermediate,
    csi_ignore,
    string,  // DCS, SOS, PM, APC
    osc_string,
  };

  size_t ground_run(VtPerformer& performer, const uint8_t* data, size_t size);
  void finish_utf8(VtPerformer& performer);
  void step(VtPerformer& performer, uint8_t byte);
  void enter_escape();
  void enter_csi();
  void collect(uint8_t byte);
  void param_digit(uint8_t byte);
  void param_separator(uint8_t byte);
  void open_param();
  void push_value();
  void close_param();
  void csi_dispatch(VtPerformer& performer, uint8_t final_byte);

  State state_ = State::ground;

  // UTF-8 decoding in progress: the code point so far, continuation bytes still
  // expected, and the allowed range of the next one.
  uint32_t utf8_code_ = 0;
  uint8_t utf8_needed_ = 0;
  uint8_t utf8_low_ = 0x80;
  uint8_t utf8_high_ = 0xBF;

  CsiParams params_;
  uint32_t value_ = 0;       // the value being read, saturated
  uint8_t value_count_ = 0;  // values stored in params_
  bool param_open_ = false;  // a parameter has begun and is not yet stored
  char intermediates_[2] = {};
  uint8_t intermediate_count_ = 0;
  bool overflow_ = false;  // a cap was passed: consume but do not dispatch
};

}  // namespace korvane
