#pragma once

// A page's alert, confirm and prompt without WebKit's own dialog, whose title would show
// the page's address ("JavaScript - korvane://localhost/index.html"): ours is titled by
// the window for our page and by the site's host for a web page, and asks in the
// interface's language. A page about to be left is let go without asking.

#include <webkit2/webkit2.h>

namespace korvane {

void answer_script_dialogs(WebKitWebView* view);

}  // namespace korvane
