/*
 * Checks JSON in both directions: text to a tree of values, tree or text to typed records, and
 * records back to text and to TypeScript declarations. Small helpers turn each outcome, good or
 * bad, into one string, so that tables of cases can compare exact messages. A record can be
 * decoded from the parsed tree or straight from the text; only the second way knows the position,
 * so its errors end with a line and column. The sample types carry a single field table that
 * reading, writing and declaring share.
 */
#include "util/json_reader.hpp"

#include <gtest/gtest.h>

#include "util/json_record.hpp"

#include <string>

namespace korvane {

enum class Colour { deep_red, blue };
// The specialization must stand in the namespace that holds the template, so it and its
// enumeration come before the unnamed namespace opens.
template <>
struct JsonEnum<Colour> {
  static constexpr std::string_view type_name = "Colour";
  // Names are matched to enumerators by position: index 0 is deep_red and index 1 is blue.
  // Reordering one list without the other would silently swap the texts.
  static constexpr std::array<std::string_view, 2> names = {"deep-red", "blue"};
};

namespace {

// The optional size may be missing when read, but is written as null when empty.
struct Leaf {
  std::string name;
  std::optional<int> size;
  static constexpr std::string_view json_name = "Leaf";
  static constexpr auto json_fields() {
    return std::tuple{json_field("name", &Leaf::name), json_field("size", &Leaf::size)};
  }
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

// Brings together the field kinds: leaves may be absent on reading but is always written, an empty
// note is written as null, and an empty hint is left out. The key zId would sort last yet stands
// first, which makes table order visible in the output.
struct Tree {
  Uuid id;
  Colour colour = Colour::blue;
  std::vector<Leaf> leaves;
  std::optional<std::string> note;
  std::optional<std::string> hint;
  static constexpr std::string_view json_name = "Tree";
  static constexpr auto json_fields() {
    return std::tuple{json_field("zId", &Tree::id), json_field("colour", &Tree::colour),
                      json_field_or_default("leaves", &Tree::leaves), json_field("note", &Tree::note),
                      json_field_omitted_when_empty("hint", &Tree::hint)};
  }
  friend bool operator==(const Tree&, const Tree&) = default;
};

// Reduces a parse to "ok" or its message, dropping the value.
std::string parse_error(std::string_view text) {
  auto value = parse_json(text);
  return value ? "ok" : value.error();
}

std::string described(std::string_view text) {
  auto value = parse_json(text);
  return value ? describe_json(*value) : "error: " + value.error();
}

// Columns count bytes from 1, and at the end of input the column equals the bytes read on that
// line, so empty text gives column 0. In the code point case the four bytes lie in columns 2 to 5
// and the error is reported at the closing quote, column 6. The last case shows that a line break
// starts the column anew.
TEST(JsonReader, SyntaxErrorsCarryTheirTextAndPosition) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"{\n\"a\":\n[1,\n2\n x", "expected `,` or `]` at line 5 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(JsonReader, DepthLimitIs128LevelsCountingTheOuterValue) {
  // Builds equal numbers of opening and closing brackets, so depth is the only thing that can be
  // wrong with the text.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(parse_error(nested(127)), "ok");
  // The error comes at the 128th opening bracket, so 127 levels are the most that pass.
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  // Objects count towards the same limit. The 100,000 unclosed brackets must stop there too,
  // rather than recurse on to the end of the input.
  EXPECT_EQ(parse_error(objects).rfind("recursion limit exceeded", 0), 0u);
  EXPECT_EQ(parse_error(std::string(100000, '[')).rfind("recursion limit exceeded", 0), 0u);
}

// Integers stay integers from -9223372036854775808 to 18446744073709551615; one step beyond either
// end they become floating point, and the lower one rounds to ...808.0. A plain -0 is the integer
// 0, while a number too small for a double becomes zero and keeps its sign. One that is too large
// is a parse error instead.
TEST(JsonReader, ValuesAreDescribedAsMessagesNameThem) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"0", "integer `0`"},
      {"-0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551616", "floating point `18446744073709551616.0`"},
      {"-9223372036854775809", "floating point `-9223372036854775808.0`"},
      {"1.5", "floating point `1.5`"},
      {"100.0", "floating point `100.0`"},
      {"1E20", "floating point `1e20`"},
      {"1e-7", "floating point `1e-7`"},
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
      {"0.000000000000000000000000000000000000000000000000000000000000000001e-400",
       "floating point `0.0`"},
      {R"("a\"b\\c\nd\u0001")", "string \"a\\\"b\\\\c\\nd\\u{1}\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(described(c.text), c.expected) << c.text;
}

TEST(JsonReader, TreeKeepsMemberOrderAndRepeatsAndConvertsToSortedNlohmann) {
  auto value = parse_json(R"({"b":1,"a":[true,null,"\u00e9"],"b":2})");
  ASSERT_TRUE(value);
  const auto& members = value->object();
  // The tree keeps both members named b. Lookup by key gives the later one, and the conversion
  // keeps that value as well, so the two agree on repeated keys.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(value->find("b")->number().u, 2u);
  EXPECT_EQ(value->find("zz"), nullptr);
  EXPECT_EQ(to_nlohmann(*value).dump(), R"({"a":[true,null,"é"],"b":2})");
  auto numbers = parse_json("[-5, 5, 2.5]");
  ASSERT_TRUE(numbers);
  // The fraction stays and the whole numbers gain none, so the conversion preserves the kind of
  // each number.
  EXPECT_EQ(to_nlohmann(*numbers).dump(), "[-5,5,2.5]");
}

// Parse errors get a prefix to set them apart from decoding errors. The branches are chosen at
// compile time because std::to_string accepts neither a string nor an optional.
template <class T>
std::string typed(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return "parse: " + value.error();
  T out{};
  auto status = decode_json(std::move(*value), out);
  if (!status) return status.error();
  if constexpr (std::is_same_v<T, std::string>) return out;
  else if constexpr (std::is_same_v<T, std::optional<uint16_t>>) return out ? std::to_string(*out) : "none";
  else return std::to_string(out);
}

// A wrong kind is an invalid type and a number outside the range an invalid value. So 65536 for
// u16 is a value error, but 18446744073709551616 for u64 is a type error, because parsing has
// already made it floating point. 1.0 is refused for an integer although it is whole, while a
// double accepts -3.
TEST(JsonReader, TypedFieldsCheckTypeAndRange) {
  EXPECT_EQ(typed<uint16_t>("65535"), "65535");
  EXPECT_EQ(typed<uint16_t>("65536"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(typed<uint16_t>("-1"), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(typed<uint16_t>("1.0"), "invalid type: floating point `1.0`, expected u16");
  EXPECT_EQ(typed<std::optional<uint16_t>>("null"), "none");
  // An optional accepts null, but its errors name the inner type alone.
  EXPECT_EQ(typed<std::optional<uint16_t>>("\"7\""), "invalid type: string \"7\", expected u16");
  EXPECT_EQ(typed<uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(typed<int64_t>("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(typed<uint64_t>("18446744073709551616"),
            "invalid type: floating point `18446744073709551616.0`, expected u64");
  EXPECT_EQ(typed<double>("-3"), "-3.000000");
  EXPECT_EQ(typed<double>("true"), "invalid type: boolean `true`, expected f64");
  EXPECT_EQ(typed<bool>("0"), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(typed<std::string>("12"), "invalid type: integer `12`, expected a string");
  EXPECT_EQ(typed<std::string>("\"\""), "");

  std::vector<std::string> list;
  // A bad element fails the whole list, with the same message a lone string would give and no
  // index.
  EXPECT_EQ(decode_json(std::move(*parse_json("[\"a\",1]")), list).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(decode_json(std::move(*parse_json("{}")), list).error(),
            "invalid type: map, expected a sequence");
}

// Success gives the index into the list of names, and matching is case-sensitive. The wording
// follows the number of names: one stands alone, two are joined by "or", and three are introduced
// by "one of".
TEST(JsonReader, EnumsNameTheAcceptedVariants) {
  constexpr std::array<std::string_view, 2> kinds = {"claude", "codex"};
  constexpr std::array<std::string_view, 3> origins = {"human", "agent", "system"};
  constexpr std::array<std::string_view, 1> one = {"only"};
  EXPECT_EQ(*decode_json_enum(JsonValue(std::string("codex")), kinds), 1u);
  EXPECT_EQ(decode_json_enum(JsonValue(std::string("Codex")), kinds).error(),
            "unknown variant `Codex`, expected `claude` or `codex`");
  EXPECT_EQ(decode_json_enum(JsonValue(std::string("x")), origins).error(),
            "unknown variant `x`, expected one of `human`, `agent`, `system`");
  EXPECT_EQ(decode_json_enum(JsonValue(std::string("x")), one).error(),
            "unknown variant `x`, expected `only`");
  EXPECT_EQ(decode_json_enum(JsonValue(true), kinds).error(),
            "invalid type: boolean `true`, expected a string");
}

// A record in the manner of the session-creation arguments.
struct Args {
  // The type has no json_name, so the callers below pass the name that appears in the messages.
  std::string cwd;
  uint16_t cols = 0;
  std::optional<std::string> label;
  std::vector<std::string> claude_args;
  static constexpr auto json_fields() {
    return std::tuple{json_field("cwd", &Args::cwd), json_field("cols", &Args::cols),
                      json_field("label", &Args::label),
                      json_field_or_default("claudeArgs", &Args::claude_args)};
  }
};

// An absent label shows as a dash and each argument ends with a comma, so a full record reads
// /w|80|L|a,b, and an empty list leaves nothing after the last bar.
std::string show(const Args& a) {
  std::string out = a.cwd + "|" + std::to_string(a.cols) + "|" + (a.label ? *a.label : "-") + "|";
  for (const auto& arg : a.claude_args) out += arg + ",";
  return out;
}

// Decodes by way of the tree, which holds no positions.
std::string record(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return "parse: " + value.error();
  auto args = decode_struct<Args>(std::move(*value), "Args");
  return args ? show(*args) : args.error();
}

// Decodes directly from the text. The call to finish looks for anything left after the record and
// runs only after a good read, so the first error is the one reported.
std::string record_from_text(std::string_view text) {
  JsonReader reader(text);
  Args args;
  auto status = reader.read_struct(args, "Args");
  if (status) status = reader.finish();
  return status ? show(args) : status.error();
}

// A default covers a missing claudeArgs but not a null one. In the array form every place must be
// filled: three elements are refused although the fourth field has a default. With five, the tree
// reports the length, while the text reader stops at the extra element in column 18. A missing
// field is reported at the closing brace, since only there is it certain.
TEST(JsonReader, RecordsFromObjectsOrArrays) {
  struct Case {
    std::string text, tree, text_form;
  } cases[] = {
      {R"({"cwd":"/w","cols":80,"other":[1]})", "/w|80|-|", "/w|80|-|"},
      {R"({"cols":80,"cwd":"/w","label":null,"claudeArgs":["-c"]})", "/w|80|-|-c,", "/w|80|-|-c,"},
      {R"({"cwd":"/w","cols":80,"claudeArgs":null})",
       "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"cwd":"/w","cwd":"/x","cols":1})", "duplicate field `cwd`",
       "duplicate field `cwd` at line 1 column 17"},
      {R"({"cols":1})", "missing field `cwd`", "missing field `cwd` at line 1 column 10"},
      {R"({"cwd":"/w"})", "missing field `cols`", "missing field `cols` at line 1 column 12"},
      {R"({"cwd":"/w","cols":70000})", "invalid value: integer `70000`, expected u16",
       "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      {R"(["/w",80,"L",["a","b"]])", "/w|80|L|a,b,", "/w|80|L|a,b,"},
      {R"(["/w",80,null])", "invalid length 3, expected struct Args with 4 elements",
       "invalid length 3, expected struct Args with 4 elements at line 1 column 14"},
      {R"(["/w",80,null,[],5])", "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 18"},
      {R"([1])", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct Args",
       "invalid type: string \"x\", expected struct Args at line 1 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record(c.text), c.tree) << c.text;
    EXPECT_EQ(record_from_text(c.text), c.text_form) << c.text;
  }
}

// Elements are checked for their type before the length, as with a rectangle of four numbers.
struct Rect {
  // None of the four has a default on reading; the zeros here merely initialise the members.
  double x = 0, y = 0, w = 0, h = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("x", &Rect::x), json_field("y", &Rect::y),
                      json_field("w", &Rect::w), json_field("h", &Rect::h)};
  }
};

TEST(JsonReader, ArrayRecordsCheckElementsBeforeTheLength) {
  // Returns the sum of the four numbers, so one string can stand for a whole good result: 1 + 2.5
  // + 3 - 4 gives 2.500000.
  auto rect = [](std::string_view text) {
    auto r = decode_struct<Rect>(std::move(*parse_json(text)), "Bounds");
    return r ? std::to_string(r->x + r->y + r->w + r->h) : r.error();
  };
  EXPECT_EQ(rect("[1,2.5,3,-4]"), "2.500000");
  // This array is both too short and wrongly typed, and the type error wins because it is met
  // first.
  EXPECT_EQ(rect("[1,\"2\"]"), "invalid type: string \"2\", expected f64");
  EXPECT_EQ(rect("[1,2]"), "invalid length 2, expected struct Bounds with 4 elements");
  // With several fields missing, the first in table order is named. Keys are case-sensitive, so X
  // in the next case is an unknown member and leaves x to be read from its own key.
  EXPECT_EQ(rect("{}"), "missing field `x`");
  EXPECT_EQ(rect("{\"X\":1,\"width\":2,\"x\":1,\"y\":1,\"w\":1,\"h\":1}"), "4.000000");
}

// One field table reads and writes a record: members in table order (not sorted),
// empty options as null unless left out, enumerations and ids as text; what is
// written reads back as the same record.
TEST(JsonRecord, WritesInTableOrderAndReadsBack) {
  // The second leaf's name ends in a byte that is not valid UTF-8. It is written as the
  // replacement character, the bytes EF BF BD, and does not make the writing fail.
  Tree tree{*Uuid::parse("6f1c1f7e-8a55-4c4e-9d7a-2b0c3a1d5e00"), Colour::deep_red,
            {{"a", 3}, {"b\xff", std::nullopt}}, std::nullopt, std::nullopt};
  std::string text = record_text(tree);
  EXPECT_EQ(text,
            R"({"zId":"6f1c1f7e-8a55-4c4e-9d7a-2b0c3a1d5e00","colour":"deep-red",)"
            R"("leaves":[{"name":"a","size":3},{"name":"b)" "\xEF\xBF\xBD" R"(","size":null}],"note":null})");
  // The hint is filled so that the round trip covers it too. The bad byte has to go first, because
  // its replacement would read back as a different name and the comparison would fail.
  tree.hint = "h";
  tree.leaves[1].name = "b";
  auto back = decode_struct<Tree>(*parse_json(record_text(tree)), "Tree");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, tree);
  // A free value sorts its members, for callers that merge members of their own.
  EXPECT_EQ(encode_json<nlohmann::json>(tree.leaves[0]).dump(), R"({"name":"a","size":3})");
  EXPECT_EQ(decode_struct<Tree>(*parse_json(R"({"zId":"6f1c1f7e-8a55-4c4e-9d7a-2b0c3a1d5e00","colour":"red"})"), "Tree").error(),
            "unknown variant `red`, expected `deep-red` or `blue`");
}

TEST(JsonRecord, DescribesReadAndWrittenFormsForThePage) {
  TsDeclarations read;
  // Asking for the list type also declares what it is made of, while the list itself gets no
  // declaration and is just the element's name with brackets.
  EXPECT_EQ(ts_type<std::vector<Tree>>(read, JsonDirection::read), "Tree[]");
  ASSERT_EQ(read.declarations().size(), 3u);  // Colour, Leaf, Tree: each after what it names
  EXPECT_EQ(read.declarations()[0].second, "export type Colour = 'deep-red' | 'blue';");
  // For reading, a question mark means the page may leave the member out, which holds for leaves
  // through its default and for both optional fields.
  EXPECT_EQ(read.declarations()[2].second,
            "export interface Tree {\n  zId: string;\n  colour: Colour;\n  leaves?: Leaf[];\n"
            "  note?: string | null;\n  hint?: string | null;\n}");
  TsDeclarations written;
  ts_type<Tree>(written, JsonDirection::written);
  // For writing, leaves and note are always present, so the question mark goes. Only hint keeps
  // it, because it is omitted when empty.
  EXPECT_EQ(written.declarations()[2].second,
            "export interface Tree {\n  zId: string;\n  colour: Colour;\n  leaves: Leaf[];\n"
            "  note: string | null;\n  hint?: string | null;\n}");
  // The parentheses matter: without them the brackets would bind to null alone and the type would
  // mean a number or a list of nulls.
  EXPECT_EQ(ts_type<std::vector<std::optional<int>>>(written, JsonDirection::written), "(number | null)[]");
  EXPECT_TRUE(written.conflicts().empty());
  // One name with two shapes cannot both be right.
  ts_type<Tree>(written, JsonDirection::read);
  // Leaf conflicts because its size may be left out on reading but not on writing, and Tree for
  // its own members. Colour has the same text both ways and is not listed.
  EXPECT_EQ(written.conflicts(), (std::vector<std::string>{"Leaf", "Tree"}));
}

}  // namespace
}  // namespace korvane
