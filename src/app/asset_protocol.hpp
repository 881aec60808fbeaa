#pragma once

// Local files in the page under asset://localhost/<path>, where <path> is the file's
// absolute path percent-encoded as one component (the page's conversion encodes every
// "/" as "%2F"). The page may write any path there, and a page bug or markup injected
// into a view must not read the user's keys, so only regular files below the folders
// that the views show are served: the canvases folder, the plugin workspaces and the
// folders of open sessions. A path is refused when it holds a "." or ".." step, an
// empty step, a NUL byte or, below its folder, a hidden name (".ssh", ".env", ".git");
// the file is then opened from its folder's descriptor without crossing a symbolic
// link, so a link planted inside cannot lead out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/state_handle.hpp"
#include "platform/file_response.hpp"

namespace korvane {

inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_url_prefix = "asset://localhost/";
inline constexpr std::string_view asset_refusal = "asset protocol not configured to allow the path: ";

// The local path that an asset address names: the text after the prefix, up to a query
// or fragment, percent-decoded once, with a leading "/" added when it has none. Nothing
// for another address or a malformed escape.
std::optional<std::string> asset_url_path(std::string_view url);

// The folders whose files the page may load.
std::vector<std::filesystem::path> asset_folders(const StateHandle& app);

// A "Range" header against a file of `size` bytes.
struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};
// One "bytes=" range (first-last, first- or -suffix); an empty, malformed or multiple
// range asks for the whole file, as if the header were absent.
ByteRange parse_byte_range(std::string_view header, uint64_t size);

// A part that ends before the file does is read into memory, at most this much; the
// answer then says how much of it was sent and the player asks for the rest.
inline constexpr uint64_t max_memory_range = 8u << 20;

// The answer to a GET of `url` with its Range header (empty when it has none): 200 or
// 206 with the file, 403 with the refusal text, 404 for a missing file, 416 for a range
// beyond the end.
FileResponse answer_asset_request(std::string_view url, std::string_view range,
                                  const std::vector<std::filesystem::path>& folders);

}  // namespace korvane
