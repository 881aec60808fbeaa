#pragma once

// Local files in the page under asset://<root>/<path>, where <path> is the file's
// absolute path percent-encoded as one component (the page's conversion encodes every
// "/" as "%2F") and <root> the hexadecimal bytes of that same path. Each file is thus an
// origin of its own: a document shown from one (a canvas, a preview) reads by asset
// address nothing but itself, and no document can widen its reach by naming a folder.
// Every answer carries a policy that keeps the document off the network.
// The page may write any path there, and a page bug or markup injected into a view must
// not read the user's keys, so only regular files below the folders that the views show
// are served: the canvases folder, the plugin workspaces and the folders of open
// sessions. A path is refused when it is not its root, holds a "." or ".." step,
// an empty step, a NUL byte or, below its folder, a hidden name (".ssh", ".env",
// ".git"); the file is then opened from its folder's descriptor without crossing a
// symbolic link, so a link planted inside cannot lead out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/state_handle.hpp"
#include "platform/file_response.hpp"
#include "util/result.hpp"

namespace korvane {

inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_url_prefix = "asset://";
inline constexpr std::string_view asset_refusal = "asset protocol not configured to allow the path: ";

// Every answer's policy: what the document loads comes from its own root or is inline,
// and nothing goes to the network (no fetch, picture, form, frame or worker elsewhere).
inline constexpr std::string_view asset_document_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'; "
    "frame-src 'self'; worker-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'";

struct AssetAddress {
  std::string root;  // the one path the address may reach
  std::string path;
};

// What an asset address names: its host decoded from hexadecimal as the root; the text
// after the host, up to a query or fragment, percent-decoded once, with a leading "/"
// added when it has none. Nothing for another address or a malformed host or escape.
std::optional<AssetAddress> parse_asset_url(std::string_view url);

// The folders whose files the page may load.
std::vector<std::filesystem::path> asset_folders(const StateHandle& app);

// A frame's own document is loaded by the web process that also draws the main page, so
// a frame that navigates itself to a huge file (an agent's 8 GiB log) would take the
// whole window with it. Text and markup are built whole into a document: a few times the
// editor's limit. Pictures, PDFs, sound and video go to the engine's own viewers, which
// take more; as pictures and sources inside a page they are not navigations and keep no
// bound here.
inline constexpr uint64_t max_frame_document_bytes = uint64_t(16) << 20;
inline constexpr uint64_t max_frame_media_bytes = uint64_t(128) << 20;

// Whether a frame of the main view may navigate to `url`: a blank or inline document, or
// an asset address of one file that is no page or drawing, or is a canvas, and is no
// larger than a frame may show. Every other address (the web, data:, blob:, a plugin's
// page, an asset address that names a folder) would carry a frame's page out of the
// policy it runs under. A refusal says why, for the log.
Status frame_may_show(std::string_view url);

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

// A part that ends before the file does is answered at most this long; the answer then
// says how much of it was sent and the player asks for the rest.
inline constexpr uint64_t max_range_part = 8u << 20;

// The answer to a GET of `url` with its Range header (empty when it has none): 200 or
// 206 with the open file to stream from (nothing of it is read here), 403 with the
// refusal text, 404 for a missing file, 416 for a range beyond the end.
FileResponse answer_asset_request(std::string_view url, std::string_view range,
                                  const std::vector<std::filesystem::path>& folders);

}  // namespace korvane
