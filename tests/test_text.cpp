/*
 * Pins down the text helpers and the Base64 codec, largely by running tables of input and expected
 * output through them. Two notions of white space are kept apart: trim strips ASCII blanks alone,
 * while is_blank and trim_white_space go by the Unicode property. Bytes that are not valid UTF-8
 * have to come through unchanged.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include "util/base64.hpp"

namespace korvane {
namespace {

TEST(Text, BlankMeansUnicodeWhiteSpaceOnlyAndValidUtf8) {
  struct Case {
    std::string text;
    bool blank;
  };
  for (const Case& c : std::vector<Case>{
           {"", true},
           {" \t\r\n\v\f", true},
           {"\u00a0\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", true},
           {" x ", false},
           {"\u200b", false},  // zero width space is not white space
           {"\u180e", false},
           {" \xff", false},   // bytes that do not decode are shown, not blank
           {"\xc2", false},
       })
    EXPECT_EQ(is_blank(c.text), c.blank) << testing::PrintToString(c.text);
}

TEST(Text, TrimLowerAndHexAreAsciiOnly) {
  EXPECT_EQ(trim(" \t\v\f a b \r\n"), "a b");
  EXPECT_EQ(trim("\u3000a\u3000"), "\u3000a\u3000");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(ascii_lower("X-Korvane-TOKEN \u00c9"), "x-korvane-token \u00c9");
  EXPECT_EQ(hex_digit_value('0') + hex_digit_value('f') + hex_digit_value('F'), 0 + 15 + 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
}

TEST(Text, DebugQuotedEscapesControlsAndKeepsOtherBytes) {
  // The explicit length 16 is needed because the literal holds a NUL, at which a plain C string
  // would end. The two bytes of U+00E9 count separately.
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t\0\x01\x1b\x7f \u00e9\xff", 16)),
            "\"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{1b}\\u{7f} \u00e9\xff\"");
  // The C1 controls are code points U+0080 to U+009F; U+00A0 is not one.
  EXPECT_EQ(debug_quoted("\u0080x\u009b\u00a0\xc2"), "\"\\u{80}x\\u{9b}\u00a0\xc2\"");
}

TEST(Text, TrimWhiteSpaceTakesTheUnicodeProperty) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" \t a b \r\n", "a b"},
      {"\u3000\u00a0a\u2003b\u2028\u0085", "a\u2003b"},
      {"\u200b a", "\u200b a"},  // zero width space is not white space
      {"\xff \xff", "\xff \xff"},
      {"\u3000 \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Base64, DecodesOnlyCanonicalTextAndSaysWhy) {
  struct Case {
    std::string text;
    std::string expected;  // the bytes, or the refusal's text
    bool ok;
  };
  // The last symbol may not carry bits that no byte uses. One byte takes 8 of the 12 bits in two
  // symbols, so Q (010000) is fine after T but R (010001) is refused; likewise E (000100) passes
  // in "TWE=" and F (000101) does not. Symbols are reported by their ASCII code, such as 42 for
  // '*'.
  const Case cases[] = {
      {"", "", true},
      {"TWE=", "Ma", true},
      {"TWFu", "Man", true},
      {"TQ==", "M", true},
      {"TWE", "Invalid input length: 3", false},
      {"TW*u", "Invalid symbol 42, offset 2.", false},
      {"T===", "Invalid symbol 61, offset 1.", false},
      {"TR==", "Invalid last symbol 82, offset 1.", false},
      {"TWF=", "Invalid last symbol 70, offset 2.", false},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_EQ(decoded.has_value(), c.ok) << c.text;
    // The ASSERT above makes sure that the side read here, value or error, is the one present.
    EXPECT_EQ(c.ok ? *decoded : decoded.error(), c.expected) << c.text;
    if (c.ok) {
      EXPECT_EQ(base64_encode(*decoded), c.text);
    }
  }
}

}  // namespace
}  // namespace korvane
