#pragma once

// The asset scheme of a web context: local files that the logic above this layer
// chooses, answered with their ranges for the media players.

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "platform/file_response.hpp"

namespace korvane {

// The answer to one request: its full address and its Range header ("" when none).
using LocalFileServer = std::function<FileResponse(std::string_view url, std::string_view range)>;

// Registers `scheme` on `context`; a request from a view that `admits` refuses is
// answered 403 without asking `serve`. Both live as long as the context.
void register_local_file_scheme(WebKitWebContext* context, const char* scheme,
                                std::function<bool(WebKitWebView* view)> admits, LocalFileServer serve);

}  // namespace korvane
