#pragma once

// The interface's access to the user's files: text reads and atomic writes, folder
// listings, folder creation, files as base64 data URLs, and opening web links. Paths are
// used as the caller gives them; these commands keep to no folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// Writes of interface and phone files, and reads of text files, stop at 4 MiB.
inline constexpr size_t max_text_file_bytes = 4'194'304;
inline constexpr size_t max_image_bytes = 2'000'000;
inline constexpr size_t max_audio_bytes = 90'000'000;
inline constexpr size_t max_media_bytes = 25'000'000;

struct DirListItem {
  std::string name;     // invalid UTF-8 replaced by U+FFFD
  bool is_dir = false;  // a real folder; a link to one is not

  static constexpr std::string_view json_name = "DirListItem";
  static constexpr auto json_fields() {
    return std::tuple{json_field("name", &DirListItem::name), json_field("is_dir", &DirListItem::is_dir)};
  }
};

struct FileDataUrl {
  std::string name;
  std::string mime;
  uint64_t size = 0;
  std::string data_url;

  // Written by `file_data_url_text`, in this order.
  static constexpr std::string_view json_name = "FileDataUrl";
  static constexpr auto json_fields() {
    return std::tuple{json_field("name", &FileDataUrl::name), json_field("mime", &FileDataUrl::mime),
                      json_field("size", &FileDataUrl::size), json_field("data_url", &FileDataUrl::data_url)};
  }
};

// Replaces `path` with `data` through a temporary sibling of its own
// (".<name>.korvane.tmp.<random>", created exclusively), flushed and renamed over it.
// Creates no folders. For the phone's files and the LAN-access setting.
Status write_file_atomically(const std::string& path, std::string_view data);

Result<std::string> read_text_file(const std::string& path);
// The same atomic write, with the interface's wording of the first messages.
Status write_text_file(const std::string& path, std::string_view contents);
// Folders first, then names without a leading "." before those with one, then by the
// Unicode lower-case form; ".DS_Store" is left out.
Result<std::vector<DirListItem>> read_dir(const std::string& path);
// Creates the folder and its missing parents; answers its canonical path.
Result<std::string> create_dir(const std::string& path);
Result<std::string> read_image_data_url(const std::string& path);
Result<FileDataUrl> read_file_data_url(const std::string& path);
// Hands an http or https URL to the desktop's opener (`xdg-open`) without waiting for it.
Status open_url(const std::string& url);
// The same, with the opener looked up on `env`'s PATH and given that environment.
Status open_url(const std::string& url, const Environment& env);

// The record's JSON text, taken over: the text is built around its data URL in place.
RecordText<FileDataUrl> file_data_url_text(FileDataUrl&& file);

}  // namespace korvane
