/*
 * Edits TOML text in place, using the parsed tree only to find where things stand. Each edit looks
 * up a node, turns its line and column into byte offsets through `line_starts_`, and hands one
 * splice to `replace`, which parses the new text and swaps in text, tree and line table together.
 * Node pointers and positions taken before a successful edit are therefore dead after it. New keys
 * need a table with a header line of its own, which `ensure_header_table` provides before
 * `set_value` is called.
 */
#include "util/toml_edit.hpp"

#include <algorithm>
#include <sstream>

#include "util/utf8.hpp"

namespace korvane {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skip_blanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Reads one key of a header line: bare, "basic" or 'literal'.
std::optional<std::string> read_key(std::string_view s, size_t& i) {
  // On success `i` is left just past the key, closing quote included, so the caller can go on with
  // the dot or bracket.
  if (i >= s.size()) return std::nullopt;
  std::string key;
  if (s[i] == '\'') {
    size_t end = s.find('\'', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    key = std::string(s.substr(i + 1, end - i - 1));
    i = end + 1;
    return key;
  }
  if (s[i] == '"') {
    // Header lines are only compared, so an escaped key is parsed back by toml++.
    size_t j = i + 1;
    // A backslash takes the next character with it, so an escaped quote does not end the key.
    for (; j < s.size() && s[j] != '"'; ++j)
      if (s[j] == '\\') ++j;
    if (j >= s.size()) return std::nullopt;
    std::string quoted(s.substr(i, j - i + 1));
    i = j + 1;
    try {
      auto parsed = toml::parse("k = " + quoted);
      auto value = parsed["k"].value<std::string>();
      if (!value) return std::nullopt;
      return *value;
    } catch (const toml::parse_error&) {
      return std::nullopt;
    }
  }
  size_t start = i;
  while (i < s.size() && is_bare_key_char(s[i])) ++i;
  if (i == start) return std::nullopt;
  return std::string(s.substr(start, i - start));
}

// The keys of a "[a.b]" header line, or nothing for any other line.
std::optional<TomlPath> header_keys(std::string_view line) {
  size_t i = 0;
  skip_blanks(line, i);
  // A "[[" line, the header of an array of tables, is refused here, so it never counts as a
  // table's own header.
  if (i >= line.size() || line[i] != '[' || (i + 1 < line.size() && line[i + 1] == '[')) return std::nullopt;
  ++i;
  TomlPath path;
  for (;;) {
    skip_blanks(line, i);
    auto key = read_key(line, i);
    if (!key) return std::nullopt;
    path.push_back(std::move(*key));
    skip_blanks(line, i);
    if (i < line.size() && line[i] == '.') {
      ++i;
      continue;
    }
    // What follows the bracket is not looked at, so a comment after the header does no harm.
    if (i < line.size() && line[i] == ']') return path;
    return std::nullopt;
  }
}

// Unlike `header_keys`, this looks only at the first character after the blanks, so "[[" lines
// count too.
bool starts_header(std::string_view line) {
  size_t i = 0;
  skip_blanks(line, i);
  return i < line.size() && line[i] == '[';
}

std::string header_line(const TomlPath& path) {
  std::string out = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += ".";
    out += toml_key(path[i]);
  }
  return out + "]";
}

}  // namespace

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  // Bytes of 0x80 and above are whole UTF-8 sequences once the invalid ones are replaced.
  for (unsigned char c : replace_invalid_utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string toml_key(std::string_view key) {
  // `all_of` is true for an empty range, so the empty key is tested apart and comes out as "" in
  // quotes.
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char)) return std::string(key);
  return toml_quote(key);
}

// Entry n - 1 of `line_starts_` is the byte offset of line n: "a\nb" gives 0 and 2. A text that
// ends in a newline gets a last entry equal to its size.
TomlDocument::TomlDocument(std::string text, toml::table root)
    : text_(std::move(text)), root_(std::move(root)) {
  line_starts_.push_back(0);
  for (size_t i = 0; i < text_.size(); ++i)
    if (text_[i] == '\n') line_starts_.push_back(i + 1);
}

Result<TomlDocument> TomlDocument::parse(std::string text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    std::ostringstream message;
    message << error.description() << " (line " << error.source().begin.line << ", column "
            << error.source().begin.column << ")";
    return fail(message.str());
  }
  return TomlDocument(std::move(text), std::move(root));
}

const toml::node* TomlDocument::find(const TomlPath& path) const {
  // An empty path answers the root table. The pointer belongs to `root_` and lasts only until the
  // next successful edit.
  const toml::node* node = &root_;
  for (const auto& key : path) {
    const auto* table = node->as_table();
    if (!table) return nullptr;
    node = table->get(key);
    if (!node) return nullptr;
  }
  return node;
}

// Lines count from 1. A line past the end answers the text's size, so "start of the next line"
// also works as an end or insertion point after the last line.
size_t TomlDocument::line_start(size_t line) const {
  if (line == 0) return 0;
  if (line - 1 < line_starts_.size()) return line_starts_[line - 1];
  return text_.size();
}

std::string_view TomlDocument::line_text(size_t line) const {
  size_t start = line_start(line);
  size_t end = line < line_starts_.size() ? line_starts_[line] : text_.size();
  std::string_view s(text_);
  s = s.substr(start, end - start);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Positions count code points from 1; the text is valid UTF-8 once it parsed.
size_t TomlDocument::offset(const toml::source_position& pos) const {
  // Columns are walked as code points because byte arithmetic would miss after any non-ASCII
  // character. In "é = 1" the value stands at column 5, and the four steps before it cover 2 + 1 +
  // 1 + 1 = 5 bytes.
  size_t i = line_start(pos.line);
  for (size_t column = 1; column < pos.column && i < text_.size(); ++column) {
    size_t len = utf8_sequence_length(text_, i);
    i += len == 0 ? 1 : len;
  }
  return i;
}

// A single CRLF anywhere makes inserted lines end in CRLF.
std::string TomlDocument::newline() const { return text_.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

// Comparing the keys tells a table's own header from one that merely implies it: when only [a.b]
// is written, table a is located at that line, but its keys are not just a, so there is no answer.
std::optional<size_t> TomlDocument::own_header_line(const TomlPath& path, const toml::table& table) const {
  if (table.is_inline()) return std::nullopt;
  size_t line = table.source().begin.line;
  auto keys = header_keys(line_text(line));
  if (keys && *keys == path) return line;
  return std::nullopt;
}

// Also true for a table implied by a subtable's header, which `own_header_line` does not accept.
bool TomlDocument::is_header_table(const TomlPath& path) const {
  const auto* node = find(path);
  const auto* table = node ? node->as_table() : nullptr;
  if (!table || table->is_inline()) return false;
  // Tables made by dotted keys start at their key, not at a header line.
  return starts_header(line_text(table->source().begin.line));
}

size_t TomlDocument::last_content_line(const toml::table& table, size_t header_line) const {
  // Starting from the header puts the first key of an empty table right below it.
  size_t last = header_line;
  for (auto&& [key, value] : table) {
    if (const auto* sub = value.as_table();
        sub && !sub->is_inline() && starts_header(line_text(sub->source().begin.line)))
      continue;  // a subtable with a header of its own lies elsewhere
    if (const auto* sub = value.as_table(); sub && !sub->is_inline())
      last = std::max(last, last_content_line(*sub, header_line));
    else
      last = std::max(last, static_cast<size_t>(value.source().end.line));
  }
  return last;
}

// Puts `with` in place of the bytes from `from` up to but not including `to`; equal offsets
// insert. The result is parsed before anything is assigned, so a refused edit leaves the document
// as it was.
Status TomlDocument::replace(size_t from, size_t to, const std::string& with) {
  std::string edited = text_.substr(0, from) + with + text_.substr(to);
  auto reparsed = parse(std::move(edited));
  if (!reparsed) return fail("edit would not parse: " + reparsed.error());
  *this = std::move(*reparsed);
  return {};
}

Status TomlDocument::ensure_header_table(const TomlPath& path) {
  // This must come first, as the parent path below is built from `path.end() - 1`.
  if (path.empty()) return fail("empty table path");
  TomlPath parent(path.begin(), path.end() - 1);
  // A missing parent is fine, since a header [a.b] creates a by itself. A parent that is a value,
  // an inline table or dotted keys cannot be extended by a header.
  if (!parent.empty() && find(parent) != nullptr && !is_header_table(parent))
    return fail("unsupported form of [" + header_line(parent) + "]");

  const toml::node* node = find(path);
  std::string nl = newline();
  if (node != nullptr) {
    const auto* table = node->as_table();
    if (table && !table->is_inline() && own_header_line(path, *table)) return {};
    if (table && !table->is_inline() && starts_header(line_text(table->source().begin.line))) {
      // Made only by a header of one of its subtables: give it a header of its own
      // just before that one, so keys added later land in this table.
      size_t at = line_start(table->source().begin.line);
      return replace(at, at, header_line(path) + nl);
    }
    // A plain value, an inline table or dotted keys: drop a value that stands alone
    // on its lines, refuse anything else.
    const auto* parent_table = find(parent.empty() ? TomlPath{} : parent);
    const auto* parent_as_table = parent.empty() ? &root_ : parent_table->as_table();
    const toml::key* key_node = nullptr;
    // `find` answers only the value, but the removal has to begin at the key, whose position is
    // held by the key object in the parent table.
    for (auto&& [k, v] : *parent_as_table)
      if (k.str() == path.back()) key_node = &k;
    if (key_node == nullptr || (table && !table->is_inline()))
      return fail("unsupported form of " + header_line(path));
    size_t first = key_node->source().begin.line;
    size_t last = node->source().end.line;
    std::string_view before = line_text(first).substr(0, key_node->source().begin.column - 1);
    // The offset is held within the line's text, which has lost its line ending, so `substr`
    // cannot be asked to start past the end.
    std::string_view tail = line_text(last).substr(
        std::min(line_text(last).size(), offset(node->source().end) - line_start(last)));
    size_t t = 0;
    skip_blanks(tail, t);
    // Only blanks may stand before the key, and only blanks or a comment after the value; that
    // comment goes away with the lines.
    if (before.find_first_not_of(" \t") != std::string_view::npos || (t < tail.size() && tail[t] != '#'))
      return fail("unsupported form of " + header_line(path));
    // From here on `node`, `table` and `key_node` are stale; the code below uses only the path and
    // the newline string.
    if (auto s = replace(line_start(first), line_start(last + 1), ""); !s) return s;
  }

  std::string addition;
  // The first newline ends an unfinished last line, the second leaves a blank line before the
  // header: "x = 1" becomes "x = 1", an empty line, then "[a]". An empty document gets the header
  // alone.
  if (!text_.empty() && text_.back() != '\n') addition += nl;
  if (!text_.empty()) addition += nl;
  addition += header_line(path) + nl;
  return replace(text_.size(), text_.size(), addition);
}

Status TomlDocument::set_value(const TomlPath& table_path, const std::string& key, const std::string& value) {
  const auto* node = find(table_path);
  const auto* table = node ? node->as_table() : nullptr;
  if (!table) return fail("no table " + header_line(table_path));
  if (const auto* existing = table->get(key)) {
    if (existing->is_table()) return fail("unsupported form of " + key);
    // Only the value's own span is replaced, so the key, the spacing and a comment behind it stay.
    return replace(offset(existing->source().begin), offset(existing->source().end), value);
  }
  // An implied table stops here, and so does the root, whose empty path matches no header:
  // existing root keys can be changed, new ones cannot be added.
  auto header = own_header_line(table_path, *table);
  if (!header) return fail("no header line for " + header_line(table_path));
  size_t after = last_content_line(*table, *header);
  std::string nl = newline();
  size_t at = line_start(after + 1);
  std::string line = toml_key(key) + " = " + value + nl;
  // Without this newline the new key would join an unfinished last line.
  if (at >= text_.size() && !text_.empty() && text_.back() != '\n') line = nl + line;
  return replace(at, at, line);
}

Status TomlDocument::append_to_array(const TomlPath& path, const std::string& value) {
  const auto* node = find(path);
  const auto* array = node ? node->as_array() : nullptr;
  if (!array) return fail("not an array");
  if (array->empty()) {
    size_t open = offset(array->source().begin);  // at the opening bracket
    return replace(open + 1, open + 1, value);
  }
  size_t after_last = offset(array->back().source().end);
  // Inserting directly behind the last element leaves a trailing comma where it was: [1, 2,] with
  // 3 becomes [1, 2, 3,].
  return replace(after_last, after_last, ", " + value);
}

Status TomlDocument::make_implicit(const TomlPath& path) {
  const auto* node = find(path);
  const auto* table = node ? node->as_table() : nullptr;
  if (!table || table->is_inline()) return {};
  auto header = own_header_line(path, *table);
  if (!header) return {};
  for (auto&& [key, value] : *table) {
    const auto* sub = value.as_table();
    bool elsewhere = sub && !sub->is_inline() && starts_header(line_text(sub->source().begin.line)) &&
                     sub->source().begin.line != *header;
    // Any member that is not a subtable under another header keeps this one, arrays of tables
    // included. A table with no members passes the loop, and without its header it is gone from
    // the document.
    if (!elsewhere) return {};  // keys of its own keep the header
  }
  // Ending at the start of the next line takes the line ending away too.
  return replace(line_start(*header), line_start(*header + 1), "");
}

}  // namespace korvane
