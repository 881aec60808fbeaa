/*
 * Splits paths into names by text alone and builds the other answers from those names. The names
 * are views into the caller's path, so the split and prefix functions copy them into new strings
 * before returning. A ".." stays an ordinary name and is never resolved.
 */
#include "util/path_parts.hpp"

namespace korvane {

PathComponents path_components(std::string_view path) {
  PathComponents parts;
  parts.absolute = !path.empty() && path.front() == '/';
  size_t start = 0;
  // Runs once more when start equals the size, so "a/" ends in an empty name, which is dropped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    // "./a" keeps its dot as a name, while "a/./b" gives "a" and "b".
    bool leading_dot = start == 0 && name == "." && !parts.absolute;
    if (!name.empty() && (name != "." || leading_dot)) parts.names.push_back(name);
    start = end + 1;
  }
  return parts;
}

namespace {

std::string joined(bool absolute, const std::vector<std::string_view>& names, size_t count) {
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out;
}

}  // namespace

ParentAndName split_parent_and_name(std::string_view path) {
  auto parts = path_components(path);
  ParentAndName out;
  if (parts.names.empty()) return out;
  // "/a" gives the parent "/", and "a" gives an empty string rather than no parent.
  out.parent = joined(parts.absolute, parts.names, parts.names.size() - 1);
  std::string_view last = parts.names.back();
  if (last != "." && last != "..") out.name = std::string(last);
  return out;
}

std::optional<std::string> path_below(std::string_view path, std::string_view prefix) {
  auto whole = path_components(path);
  auto head = path_components(prefix);
  // Comparing whole names keeps "/ab" from counting as below "/a".
  if (whole.absolute != head.absolute || whole.names.size() < head.names.size()) return std::nullopt;
  for (size_t i = 0; i < head.names.size(); ++i)
    if (whole.names[i] != head.names[i]) return std::nullopt;
  std::string rest;
  for (size_t i = head.names.size(); i < whole.names.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += whole.names[i];
  }
  return rest;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder gets no slash, which would make a relative name absolute.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace korvane
