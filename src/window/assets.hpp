#pragma once

// The embedded interface: every file of the built page, Brotli-compressed and compiled
// in, found by its path and served with a content type chosen by its extension.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

struct AssetEntry {
  std::string_view path;  // begins with "/"
  const uint8_t* body;    // Brotli-compressed
  size_t body_size;
  size_t raw_size;
};

// One source expression per script asset: "'sha256-" + Base64 of the SHA-256 of the
// uncompressed file + "'".
struct CspHash {
  std::string_view kind;  // "script"
  std::string_view text;
};

class AssetTable {
 public:
  // `entries` sorted by path.
  AssetTable(std::span<const AssetEntry> entries, std::span<const CspHash> hashes)
      : entries_(entries), hashes_(hashes) {}

  // The decompressed bytes of a request path; the query and fragment are not part of
  // the path. None for an unknown path or a body that does not decompress.
  std::optional<std::string> get(std::string_view request_path) const;
  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const CspHash> csp_hashes() const { return hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const CspHash> hashes_;
};

// The request path without its query or fragment; "/" becomes "/index.html".
std::string_view asset_path_of(std::string_view request_path);

// The content type by the path's extension; "application/octet-stream" when unknown.
std::string_view asset_mime_type(std::string_view path);

// The table compiled into korvane; defined by the generated source of the build.
const AssetTable& embedded_assets();

}  // namespace korvane
