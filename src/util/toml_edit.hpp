#pragma once

// A small format-keeping TOML editor: toml++ parses and locates, and edits splice the
// text line by line, so comments, order and spacing of everything not touched stay
// byte for byte. Each edit parses the document again, so positions are always fresh,
// and an edit whose result does not parse is refused.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "util/result.hpp"

namespace korvane {

using TomlPath = std::vector<std::string>;

// A TOML basic string with everything escaped that must be; invalid UTF-8 becomes U+FFFD.
std::string toml_quote(std::string_view text);
// A key as written in a header or key-value line: bare when it can be, else quoted.
std::string toml_key(std::string_view key);

class TomlDocument {
 public:
  // Fails with the parser's description of the error.
  static Result<TomlDocument> parse(std::string text);

  const std::string& text() const { return text_; }
  const toml::table& root() const { return root_; }
  // The node at `path`, or null.
  const toml::node* find(const TomlPath& path) const;

  // Whether the table at `path` exists and is a table of header style (not inline,
  // not made by dotted keys).
  bool is_header_table(const TomlPath& path) const;

  // Makes the member at `path` a header-style table: kept when it is one, else any
  // earlier value is dropped and an empty table is added. Refuses shapes it cannot
  // rewrite without touching other text.
  Status ensure_header_table(const TomlPath& path);

  // Sets `key` in the header table at `table` to the TOML value text `value`,
  // replacing the old value in place or adding a line after the table's last key.
  Status set_value(const TomlPath& table, const std::string& key, const std::string& value);

  // Appends the TOML value text `value` to the array at `path`.
  Status append_to_array(const TomlPath& path, const std::string& value);

  // Drops the header line of the table at `path` while the table holds no keys of its
  // own, so it is written only through its subtables.
  Status make_implicit(const TomlPath& path);

 private:
  TomlDocument(std::string text, toml::table root);
  Status replace(size_t from, size_t to, const std::string& with);
  size_t offset(const toml::source_position& pos) const;
  size_t line_start(size_t line) const;
  std::string_view line_text(size_t line) const;
  std::optional<size_t> own_header_line(const TomlPath& path, const toml::table& table) const;
  size_t last_content_line(const toml::table& table, size_t header_line) const;
  std::string newline() const;

  std::string text_;
  toml::table root_;
  std::vector<size_t> line_starts_;
};

}  // namespace korvane
