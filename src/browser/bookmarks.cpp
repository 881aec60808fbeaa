/*
 * Turns a browser's bookmarks file into the compact JSON text of a simpler tree of folders and
 * addresses. The disk entry point picks one file, reads it with a size limit and a UTF-8 check,
 * and passes the text on to be parsed. The parsing function hands the entries under the known
 * roots to one recursive converter, which answers nothing for a node to be left out, so an odd
 * entry vanishes without failing the rest.
 */
#include "browser/bookmarks.hpp"

#include <fcntl.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/confined.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/utf8.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Node = nlohmann::ordered_json;

const std::string* text_member(const JsonValue& node, std::string_view key) {
  const JsonValue* member = node.find(key);
  return member != nullptr && member->kind() == JsonValue::Kind::string ? &member->string() : nullptr;
}

// Only folders are held to the depth limit. With a limit of 5, a folder at depth 5 is kept along
// with the addresses in it, while a folder inside that one, at depth 6, is dropped with all it
// holds.
std::optional<Node> convert_bookmark_node(const JsonValue& node, int depth) {
  const std::string* type = text_member(node, "type");
  if (type == nullptr) return std::nullopt;
  const std::string* name = text_member(node, "name");
  if (*type == "folder") {
    if (depth > max_bookmark_folder_depth) return std::nullopt;
    Node children = Node::array();
    const JsonValue* list = node.find("children");
    if (list != nullptr && list->kind() == JsonValue::Kind::array)
      for (const auto& child : list->array())
        if (auto converted = convert_bookmark_node(child, depth + 1))
          children.push_back(std::move(*converted));
    Node folder;
    folder["kind"] = "folder";
    folder["name"] = name != nullptr ? *name : "フォルダ";
    folder["children"] = std::move(children);
    return folder;
  }
  if (*type == "url") {
    const std::string* url = text_member(node, "url");
    if (url == nullptr || !url->starts_with("http")) return std::nullopt;
    Node bookmark;
    bookmark["kind"] = "url";
    bookmark["name"] = name != nullptr ? *name : *url;
    bookmark["url"] = *url;
    return bookmark;
  }
  return std::nullopt;
}

// Follows links and tells only whether something is there; a status error counts as absent.
// Whether the file can be read shows later, in read_text.
bool readable(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  return !error && fs::exists(status);
}

// Default's file, else the first profile folder in listing order that has one.
std::optional<fs::path> bookmarks_file_in(const fs::path& browser_folder) {
  fs::path candidate = browser_folder / "Default" / "Bookmarks";
  if (readable(candidate)) return candidate;
  std::error_code error;
  fs::directory_iterator entries(browser_folder, error);
  if (error) return std::nullopt;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (readable(it->path() / "Bookmarks")) return it->path() / "Bookmarks";
  }
  return std::nullopt;
}

// Tens of thousands of bookmarks stay far below this; the parsed tree costs a few times
// the file's size.
constexpr size_t kBookmarksLimit = size_t(32) << 20;

// Chrome keeps the file as a regular file: a link, a FIFO or a device in its place is
// refused without waiting, and the read stops at the limit.
Result<std::string> read_text(const fs::path& path) {
  auto read = read_regular_file(path, kBookmarksLimit);
  if (!read) return fail("read " + path.string() + ": " + read.text);
  if (!is_valid_utf8(read.bytes))
    return fail("read " + path.string() + ": stream did not contain valid UTF-8");
  return std::move(read.bytes);
}

}  // namespace

Result<JsonText> bookmarks_from_text(std::string_view text) {
  auto tree = parse_json(text);
  if (!tree) return fail("parse: " + tree.error());
  const JsonValue* roots = tree->find("roots");
  if (tree->kind() != JsonValue::Kind::object || roots == nullptr) return fail("no roots");
  Node answer = Node::array();
  if (const JsonValue* bar = roots->find("bookmark_bar")) {
    const JsonValue* children = bar->find("children");
    if (children != nullptr && children->kind() == JsonValue::Kind::array)
      for (const auto& child : children->array())
        if (auto converted = convert_bookmark_node(child, 0)) answer.push_back(std::move(*converted));
  }
  for (auto [key, label] : {std::pair{"other", "その他"}, std::pair{"synced", "同期済み"}}) {
    const JsonValue* root = roots->find(key);
    if (root == nullptr) continue;
    // The root itself takes depth 0 here, so its subfolders start at 1, whereas those of the bar
    // start at 0.
    auto converted = convert_bookmark_node(*root, 0);
    // Converting the root as a folder reuses the filtering; then just its children are kept, under
    // the fixed label. A root with nothing left after filtering adds no empty folder.
    if (!converted || (*converted)["kind"] != "folder" || (*converted)["children"].empty()) continue;
    Node folder;
    folder["kind"] = "folder";
    folder["name"] = label;
    folder["children"] = std::move((*converted)["children"]);
    answer.push_back(std::move(folder));
  }
  return JsonText{to_compact_text(answer)};
}

Result<JsonText> read_chrome_bookmarks() {
  auto profile = profile_dir();
  if (!profile) return fail("no home dir");
  std::optional<fs::path> file = bookmarks_file_in(*profile / ".config" / "google-chrome");
  // Chromium is tried only when no Chrome file was found: one that is found but fails to read or
  // parse ends the call with that error.
  if (!file) file = bookmarks_file_in(*profile / ".config" / "chromium");
  if (!file) return fail("Chrome のブックマークが見つかりません");
  auto text = read_text(*file);
  if (!text) return fail(text.error());
  return bookmarks_from_text(*text);
}

}  // namespace korvane
