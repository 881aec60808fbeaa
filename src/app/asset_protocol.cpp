/*
 * Answers requests for local files under asset addresses and decides which addresses a frame may
 * load. parse_asset_url decodes an address into a root and a path, and both entry points go on
 * only if the two are equal and well formed. answer_asset_request then looks for the path below
 * the given folders, opens it from the folder that holds it and describes the part to stream,
 * passing the open descriptor on in the response. frame_may_show reads no content and opens
 * nothing: it judges type, place and size before the request is made.
 */
#include "app/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/confined.hpp"
#include "platform/io.hpp"
#include "util/text.hpp"
#include "window/assets.hpp"
#include "canvas/canvas.hpp"
#include "plugins/plugins.hpp"

namespace korvane {

namespace {

// The part of `path` below `folder`, or nothing when it lies elsewhere. Both are
// absolute; `folder` has no trailing "/".
std::optional<std::string_view> below(std::string_view path, const std::string& folder) {
  // The general test below expects a "/" right after the folder's name, which the root folder
  // already has as its last character.
  if (folder == "/") return path.substr(1);
  // The separator test keeps "/a/bc" from counting as below "/a/b". The folder itself, with or
  // without a final "/", is not below itself.
  if (!path.starts_with(folder) || path.size() <= folder.size() + 1 || path[folder.size()] != '/')
    return std::nullopt;
  return path.substr(folder.size() + 1);
}

// Whether every "/"-separated step of `steps` passes `plain`.
template <class Pred>
bool every_step(std::string_view steps, Pred plain) {
  size_t start = 0;
  // Running up to and including the end makes a trailing "/" yield a last, empty step: "a/" gives
  // "a" and "". Empty text gives one empty step, so "/" alone is not well formed.
  while (start <= steps.size()) {
    size_t end = steps.find('/', start);
    if (end == std::string_view::npos) end = steps.size();
    if (!plain(steps.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Only an absolute path of real steps is looked for at all.
bool well_formed(std::string_view path) {
  // A NUL byte would end the path early in calls that take a C string, so the path checked and the
  // path used would differ.
  return path.starts_with('/') && path.find('\0') == std::string_view::npos &&
         every_step(path.substr(1),
                    [](std::string_view step) { return !step.empty() && step != "." && step != ".."; });
}

// Below its folder no step is hidden.
bool visible(std::string_view relative) {
  // Given only the part below the folder, so a folder that itself lies under a hidden name can
  // still be served. The empty test must come before front().
  return every_step(relative, [](std::string_view step) { return !step.empty() && step.front() != '.'; });
}

FileResponse text_answer(int status, std::string reason, std::string text) {
  FileResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.content_type = "text/plain; charset=utf-8";
  response.headers = {{"Content-Security-Policy", std::string(asset_document_policy)}};
  // The length is taken before the text is moved into the body.
  response.length = text.size();
  response.body = std::move(text);
  return response;
}

FileResponse refused(std::string_view path) {
  return text_answer(403, "Forbidden", std::string(asset_refusal) + std::string(path));
}

}  // namespace

std::optional<AssetAddress> parse_asset_url(std::string_view url) {
  if (!url.starts_with(asset_url_prefix)) return std::nullopt;
  std::string_view rest = url.substr(asset_url_prefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  AssetAddress address;
  // Each byte takes two digits, so an odd length cannot be a root.
  if (host.empty() || host.size() % 2 != 0) return std::nullopt;
  for (size_t i = 0; i < host.size(); i += 2) {
    int high = hex_digit_value(host[i]), low = hex_digit_value(host[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    address.root += static_cast<char>(high * 16 + low);
  }
  std::string_view encoded = rest.substr(slash + 1);
  // The query or fragment is cut before decoding, so an encoded "%3F" stays a question mark in the
  // file's name.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string& path = address.path;
  path.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    // Both digits must lie inside the text. A cut-off escape such as "%4" at the end leaves high
    // at -1, which makes low -1 too and rejects the address.
    int high = i + 2 < encoded.size() ? hex_digit_value(encoded[i + 1]) : -1;
    int low = high >= 0 ? hex_digit_value(encoded[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Slashes left unencoded name the same path, so relative references in a served
  // page resolve beside it.
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return address;
}

std::vector<std::filesystem::path> asset_folders(const StateHandle& app) {
  std::vector<std::filesystem::path> folders{canvases_dir()};
  if (auto plugins = plugins_dir()) folders.emplace_back(*plugins);
  for (const auto& session : app.registry.all()) {
    // A session with no folder is skipped, as an empty path names nothing to serve.
    if (!session->cwd.empty()) folders.emplace_back(session->cwd);
  }
  return folders;
}

Status frame_may_show(std::string_view url) {
  if (url == "about:blank" || url == "about:srcdoc") return {};
  auto address = parse_asset_url(url);
  // Only the scheme goes into the log: the rest of a web address may carry a token.
  auto refused = [&] {
    std::string_view scheme = url.substr(0, std::min<size_t>(url.find(':'), 24));
    return fail("a frame may not show this " + std::string(scheme) + ": address");
  };
  // The path must be exactly the one its host spells out, so a frame cannot go to one file under
  // the origin of another.
  if (!address || address->path != address->root || !well_formed(address->path)) return refused();
  // A page or drawing runs script of its own; the page frames those only from the
  // canvases, so a plugin page cannot trade its loader for a page of its workspace.
  std::string_view type = asset_mime_type(address->path);
  // Compared by prefix, as a type may be followed by parameters such as a charset.
  if (type.starts_with("text/html") || type.starts_with("image/svg+xml")) {
    std::string canvases = canvases_dir().lexically_normal().string();
    while (canvases.size() > 1 && canvases.back() == '/') canvases.pop_back();
    if (!below(address->path, canvases)) return refused();
  }
  // A file that cannot be looked at now is answered by the request itself (not found,
  // refused), in a few bytes.
  struct stat st {};
  if (::stat(address->path.c_str(), &st) != 0) return {};
  // An SVG drawing is built as a document, so it falls under the smaller bound in spite of its
  // image type.
  bool media = (type.starts_with("image/") && !type.starts_with("image/svg+xml")) ||
               type.starts_with("audio/") || type.starts_with("video/") || type == "application/pdf";
  uint64_t bound = media ? max_frame_media_bytes : max_frame_document_bytes;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file of exactly the bound passes: 16777216 bytes for a document, 134217728 for media.
  if (size > bound)
    return fail("too large to show in a frame: " + address->path + " (" + std::to_string(size) +
                " bytes, at most " + std::to_string(bound) + ")");
  return {};
}

ByteRange parse_byte_range(std::string_view header, uint64_t size) {
  ByteRange whole;
  if (!header.starts_with("bytes=")) return whole;
  std::string_view bounds = header.substr(6);
  size_t dash = bounds.find('-');
  if (dash == std::string_view::npos || bounds.find(',') != std::string_view::npos) return whole;
  std::string_view first_text = bounds.substr(0, dash), last_text = bounds.substr(dash + 1);
  ByteRange range{ByteRange::Kind::part, 0, 0};
  // No first number means the last bytes of the file. With 1000 bytes, "bytes=-200" gives 800 to
  // 999, and "bytes=-5000" gives the whole 0 to 999.
  if (first_text.empty()) {
    auto suffix = parse_decimal(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
    return range;
  }
  auto first = parse_decimal(first_text);
  // An open end becomes the largest number and is cut to the file's last byte below: "bytes=500-"
  // of 1000 bytes gives 500 to 999.
  auto last = last_text.empty() ? std::optional<uint64_t>(UINT64_MAX) : parse_decimal(last_text);
  if (!first || !last || *last < *first) return whole;
  // This also catches an empty file, so size - 1 below cannot wrap round.
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  range.first = *first;
  range.last = std::min(*last, size - 1);
  return range;
}

FileResponse answer_asset_request(std::string_view url, std::string_view range_header,
                                  const std::vector<std::filesystem::path>& folders) {
  auto address = parse_asset_url(url);
  if (!address) {
    std::string_view raw = url.starts_with(asset_url_prefix) ? url.substr(asset_url_prefix.size()) : url;
    return refused(raw);
  }
  const std::string& path = address->path;
  if (!well_formed(path) || path != address->root) return refused(path);

  BeneathOpen opened;
  opened.error = EXDEV;
  bool missing = false;
  for (const auto& folder : folders) {
    std::string root = folder.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // below() compares absolute paths, so a relative or empty folder is passed over.
    if (root.empty() || root.front() != '/') continue;
    auto relative = below(path, root);
    // A hidden name rules out this folder only. With the folders "/w" and "/w/.x/p", the file
    // "/w/.x/p/a" is hidden below the first but plain "a" below the second.
    if (!relative || !visible(*relative)) continue;
    opened = open_file_beneath(std::filesystem::path(root), *relative, O_RDONLY);
    if (opened) break;
    // The same file may still be reachable below another folder of the list.
    if (opened.error == ENOENT || opened.error == ENOTDIR) missing = true;
  }
  if (!opened) {
    // Not found is said only if some folder could have held the path; a path outside them all, or
    // hidden in them, gets the refusal and learns nothing of whether the file exists.
    if (missing) return text_answer(404, "Not Found", "not found");
    return refused(path);
  }

  struct stat st {};
  // Asks the descriptor, not the path, so the size belongs to the file that will be streamed even
  // if the name is replaced meanwhile.
  if (::fstat(opened.fd.get(), &st) != 0) return text_answer(500, "Internal Server Error", errno_text(errno));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  FileResponse response;
  response.content_type = std::string(asset_mime_type(path));
  // Tells the client that ranges are understood, to keep to the type given here and to store no
  // copy.
  response.headers = {{"Accept-Ranges", "bytes"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"},
                      {"Content-Security-Policy", std::string(asset_document_policy)}};
  ByteRange range = parse_byte_range(range_header, size);
  switch (range.kind) {
    case ByteRange::Kind::whole:
      response.file = std::move(opened.fd);
      response.length = size;
      return response;
    case ByteRange::Kind::unsatisfiable: {
      FileResponse answer = text_answer(416, "Range Not Satisfiable", "range not satisfiable");
      // The form for a failed range: a star in place of the bounds, then the real size, from which
      // the client can choose a valid one.
      answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return answer;
    }
    case ByteRange::Kind::part: break;
  }
  response.status = 206;
  response.reason = "Partial Content";
  // Of a 100 MiB file, "bytes=0-50000000" is cut to 0 to 8388607, which is 8 MiB. A range that
  // reaches the last byte keeps its full length.
  if (range.last + 1 < size) range.last = std::min(range.last, range.first + max_range_part - 1);
  response.file = std::move(opened.fd);
  response.offset = range.first;
  // Both ends are inclusive, hence the added one. The length must match the bounds stated in
  // Content-Range, so both are worked out after the cut.
  response.length = range.last - range.first + 1;
  response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.last) + "/" + std::to_string(size));
  return response;
}

}  // namespace korvane
