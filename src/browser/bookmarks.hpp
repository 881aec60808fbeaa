#pragma once

// Chrome's bookmarks as a tree for a bookmarks menu: the bookmarks bar's entries, then
// "その他" and "同期済み" for the other and synced roots. Only http(s) addresses are
// kept, and folders only down to a fixed depth.
//
// On Linux Chrome keeps the file in ~/.config/google-chrome/<profile>/Bookmarks;
// Chromium's ~/.config/chromium is read when Chrome has none.

#include <filesystem>

#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/result.hpp"

namespace korvane {

inline constexpr int max_bookmark_folder_depth = 5;

// The tree of a bookmarks file's text.
Result<JsonText> bookmarks_from_text(std::string_view text);

// `read_chrome_bookmarks`, below the profile folder.
Result<JsonText> read_chrome_bookmarks();

}  // namespace korvane
