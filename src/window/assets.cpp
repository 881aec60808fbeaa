/*
 * Turns a request path into the bytes and content type of an embedded file. The path is first cut
 * to its plain form, then looked up by binary search in the sorted table, and the entry found is
 * decompressed afresh on each request, with no cache. The content type is worked out separately
 * from the path alone, so it does not depend on the file being in the table.
 */
#include "window/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "util/text.hpp"

namespace korvane {

// The result is a view into the request or a literal, so it must not outlive the request text.
// "/app.js?v=2#top" gives "/app.js", and "?v=2" is left empty and so gives "/index.html".
std::string_view asset_path_of(std::string_view request_path) {
  size_t end = request_path.find_first_of("?#");
  if (end != std::string_view::npos) request_path = request_path.substr(0, end);
  if (request_path.empty() || request_path == "/") return "/index.html";
  return request_path;
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // The search yields the first entry not below `path`, which may be a different one, hence the
  // comparison.
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view request_path) const {
  const AssetEntry* entry = find(asset_path_of(request_path));
  if (!entry) return std::nullopt;
  std::string out(entry->raw_size, '\0');
  size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(entry->body_size, entry->body, &out_size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  // The buffer has exactly the recorded size: a longer body fails to decode, and a shorter one
  // would leave zero bytes at the end, so both are refused.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry->raw_size) return std::nullopt;
  return out;
}

std::string_view asset_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 31> mime_types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},
      {".avif", "image/avif"},
      {".pdf", "application/pdf"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".m4a", "audio/mp4"},
      {".ogg", "audio/ogg"},
      {".webm", "video/webm"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".mov", "video/quicktime"},
  }};
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // The last dot counts and case does not: "/app.js.map" is looked up as ".map" and "/LOGO.PNG" as
  // ".png". A query must already be gone, as ".js?v=2" would match nothing.
  std::string ext = ascii_lower(path.substr(dot));
  for (const auto& [suffix, type] : mime_types) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace korvane
