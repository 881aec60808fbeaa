#pragma once

// The asset scheme of a web context: local files that the logic above this layer
// chooses, answered with their ranges for the media players. The answer is decided off
// the main thread and its file streamed by worker threads.

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "platform/file_response.hpp"

namespace korvane {

// The answer to one request: its full address and its Range header ("" when none).
// Called on a thread of the scheme's own, never the main thread.
using LocalFileServer = std::function<FileResponse(std::string_view url, std::string_view range)>;

// Registers `scheme` on `context`; a request of `uri` from a view that `admits` refuses
// (asked on the main thread) is answered 403 without asking `serve`. Both live as long
// as the context.
void register_local_file_scheme(WebKitWebContext* context, const char* scheme,
                                std::function<bool(WebKitWebView* view, const char* uri)> admits,
                                LocalFileServer serve);

}  // namespace korvane
