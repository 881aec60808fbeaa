#include "files/file_access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <tuple>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/folder_tree.hpp"
#include "platform/io.hpp"
#include "util/base64.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"
#include "util/path_parts.hpp"

namespace korvane {

namespace {

// What the C library would silently cut a path at.
constexpr std::string_view kNulInPath = "path contains a NUL byte";

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The messages in which the interface's and the phone's atomic writes differ.
struct WriteWording {
  std::string_view too_long;  // followed by the byte count and " bytes)"
  std::string no_parent;
  std::string no_name;
};

Status write_atomically(const std::string& path, std::string_view data, const WriteWording& words) {
  if (data.size() > max_text_file_bytes)
    return fail(std::string(words.too_long) + std::to_string(data.size()) + " bytes)");
  auto split = split_parent_and_name(path);
  if (!split.parent) return fail(words.no_parent);
  if (!split.name) return fail(words.no_name);
  if (has_nul(path)) return fail("create tmp: " + std::string(kNulInPath));
  std::filesystem::path target = std::filesystem::path(*split.parent) / *split.name;

  // Leftovers of crashed writes never use the names up: each write draws its own.
  auto names = TempSiblingNames::unguessable(".korvane.tmp");
  auto failure = replace_file(target, data, names);
  if (!failure) return {};
  switch (failure->step) {
    case ReplaceStep::pick_name: return fail("could not pick a unique tmp file name");
    case ReplaceStep::create: return fail("create tmp: " + failure->text);
    case ReplaceStep::write: return fail("write: " + failure->text);
    case ReplaceStep::sync: return fail("sync: " + failure->text);
    case ReplaceStep::rename: return fail("rename: " + failure->text);
  }
  return fail(failure->text);
}

// The Unicode lower-case form (full case mapping, locale-independent).
std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// The extension as the path rules define it: after the last "." of the last name, when
// something stands before that dot (".bashrc" has none, "a." the empty one).
std::optional<std::string> extension_of(const std::string& path) {
  auto name = split_parent_and_name(path).name;
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// Opens a file for a bounded read. O_NONBLOCK so that a FIFO cannot hold the open; only
// regular files are read further.
Result<Fd> open_for_reading(const std::string& path, struct stat& st) {
  if (has_nul(path)) return fail(std::string(kNulInPath));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(errno_text(errno));
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  return fd;
}

std::string not_regular_text(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file";
}

// Room for the members of the answer around a data URL: the name, escaped, may take six
// bytes for each of its at most 255.
constexpr size_t kAnswerRoom = 2048;

// A data URL of a large file fills tens of thousands of fresh pages; on huge pages the
// kernel takes a few dozen faults instead, which otherwise cost as much as the encoding.
void advise_huge_pages(char* data, size_t size) {
  constexpr uintptr_t kHuge = 2u << 20;
  auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// "data:<mime>;base64,<bytes>" from a regular file of at most `limit` bytes, encoded
// while reading, so that the file's bytes are never held whole beside their text.
struct DataUrlRead {
  std::string data_url;
  uint64_t size = 0;
  bool too_large = false;
};
Result<DataUrlRead> read_data_url(const std::string& path, std::string_view mime, size_t limit) {
  struct stat st {};
  auto fd = open_for_reading(path, st);
  if (!fd) return fail(fd.error());
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(st));

  DataUrlRead out;
  std::string prefix = "data:" + std::string(mime) + ";base64,";
  size_t expected = std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), limit);
  // With room for the answer's other members, which `file_data_url_text` puts in front.
  out.data_url.reserve(kAnswerRoom + prefix.size() + base64_encoded_size(expected));
  advise_huge_pages(out.data_url.data(), out.data_url.capacity());
  out.data_url.append(prefix);

  // A multiple of 3, so that every chunk but the last encodes without padding.
  constexpr size_t kChunk = 3 * 16384;
  std::string buffer(kChunk, '\0');
  size_t held = 0;  // bytes in the buffer not encoded yet, fewer than 3 between reads
  auto encode = [&](size_t count) {
    size_t at = out.data_url.size();
    out.data_url.resize_and_overwrite(at + base64_encoded_size(count), [&](char* text, size_t n) {
      base64_encode_into(std::string_view(buffer.data(), count), text + at);
      return n;
    });
  };
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer.data() + held, kChunk - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) break;
    out.size += static_cast<uint64_t>(n);
    if (out.size > limit) {
      out.too_large = true;
      out.data_url.clear();
      return out;
    }
    held += static_cast<size_t>(n);
    size_t whole = held / 3 * 3;
    encode(whole);
    std::copy(buffer.begin() + static_cast<ptrdiff_t>(whole), buffer.begin() + static_cast<ptrdiff_t>(held),
              buffer.begin());
    held -= whole;
  }
  encode(held);
  return out;
}

std::string_view image_mime(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  return "";
}

std::string_view media_mime(std::string_view ext) {
  if (auto image = image_mime(ext); !image.empty()) return image;
  if (ext == "bmp") return "image/bmp";
  if (ext == "pdf") return "application/pdf";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "m4a" || ext == "aac") return "audio/mp4";
  if (ext == "ogg" || ext == "oga") return "audio/ogg";
  if (ext == "flac") return "audio/flac";
  return "";
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view data) {
  return write_atomically(path, data, {"refusing to write > 4 MiB (", "no parent", "no file name"});
}

Status write_text_file(const std::string& path, std::string_view contents) {
  return write_atomically(path, contents,
                          {"refusing to write a file > 4 MiB (", "invalid path (no parent): " + path,
                           "invalid path (no file name): " + path});
}

Result<std::string> read_text_file(const std::string& path) {
  if (has_nul(path)) return fail("open: " + std::string(kNulInPath));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail("open: " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("metadata: " + errno_text(errno));
  auto too_large = [](off_t size) { return fail("file too large: " + std::to_string(size) + " bytes"); };
  if (static_cast<uint64_t>(st.st_size) > max_text_file_bytes) return too_large(st.st_size);
  // A FIFO or a device reports no size and may never end.
  if (!S_ISREG(st.st_mode)) return fail("read: " + not_regular_text(st));
  auto bytes = read_at_most(fd.get(), max_text_file_bytes + 1);
  if (!bytes) return fail("read: " + bytes.error());
  if (bytes->size() > max_text_file_bytes) {
    // The file grew while it was read.
    if (::fstat(fd.get(), &st) != 0) st.st_size = static_cast<off_t>(bytes->size());
    return too_large(std::max<off_t>(st.st_size, static_cast<off_t>(bytes->size())));
  }
  if (!is_valid_utf8(*bytes)) return fail("read: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<std::vector<DirListItem>> read_dir(const std::string& path) {
  if (has_nul(path)) return fail("read_dir: " + std::string(kNulInPath));
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail("read_dir: " + errno_text(errno));
  // An entry the listing cannot read is skipped, as is whatever an error cuts off.
  auto listing = list_folder(std::move(fd));
  if (!listing) return fail("read_dir: " + listing.error());

  struct Keyed {
    DirListItem item;
    bool dotted;
    std::string lower;
  };
  std::vector<Keyed> entries;
  for (const auto& entry : listing->entries) {
    if (entry.name == ".DS_Store" || entry.type == DT_UNKNOWN) continue;
    std::string shown = replace_invalid_utf8(entry.name);
    bool dotted = shown.front() == '.';
    std::string lower = unicode_lower(shown);
    entries.push_back({{std::move(shown), entry.type == DT_DIR}, dotted, std::move(lower)});
  }

  std::stable_sort(entries.begin(), entries.end(), [](const Keyed& a, const Keyed& b) {
    return std::forward_as_tuple(!a.item.is_dir, a.dotted, a.lower) <
           std::forward_as_tuple(!b.item.is_dir, b.dotted, b.lower);
  });
  std::vector<DirListItem> items;
  items.reserve(entries.size());
  for (auto& entry : entries) items.push_back(std::move(entry.item));
  return items;
}

Result<std::string> create_dir(const std::string& path) {
  if (has_nul(path)) return fail("create_dir: " + std::string(kNulInPath));
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail("create_dir: " + ec.message());
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail("canonicalize: " + ec.message());
  return replace_invalid_utf8(canonical.string());
}

Result<std::string> read_image_data_url(const std::string& path) {
  auto ext = extension_of(path);
  std::string_view mime = ext ? image_mime(unicode_lower(*ext)) : "";
  if (mime.empty()) mime = "image/png";
  auto read = read_data_url(path, mime, max_image_bytes);
  if (!read) return fail("read " + path + ": " + read.error());
  if (read->too_large) return fail("画像が大きすぎます (2MB以下にしてください)");
  return std::move(read->data_url);
}

Result<FileDataUrl> read_file_data_url(const std::string& path) {
  std::string ext = unicode_lower(extension_of(path).value_or(""));
  std::string_view mime = media_mime(ext);
  if (mime.empty()) return fail("対応していない形式です: ." + ext + " (画像/PDF/音声のみ)");
  bool audio = mime.starts_with("audio/");
  auto read = read_data_url(path, mime, audio ? max_audio_bytes : max_media_bytes);
  if (!read) return fail("read " + path + ": " + read.error());
  if (read->too_large)
    return fail(std::string("ファイルが大きすぎます (") + (audio ? "90" : "25") + "MB以下にしてください)");
  FileDataUrl out;
  out.name = replace_invalid_utf8(split_parent_and_name(path).name.value_or(""));
  out.mime = std::string(mime);
  out.size = read->size;
  out.data_url = std::move(read->data_url);
  return out;
}

Status open_url(const std::string& url) { return open_url(url, Environment::current()); }

Status open_url(const std::string& url, const Environment& env) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return fail("invalid url: " + url);
  if (has_nul(url)) return fail("URL を開けませんでした: " + std::string(kNulInPath));
  // The desktop's opener in place of macOS `open`; the URL is its one argument, and
  // beginning with the scheme it cannot read as an option.
  ChildLaunch launch;
  launch.program = "xdg-open";
  launch.args = {url};
  launch.env = env;
  launch.stdin_fd = STDIN_FILENO;
  launch.stdout_fd = STDOUT_FILENO;
  launch.stderr_fd = STDERR_FILENO;
  auto pid = start_child(launch);
  if (!pid) return fail("URL を開けませんでした: " + pid.error());
  // Not watched; only reaped, so that it leaves no zombie behind.
  reap_in_background(*pid);
  return {};
}

RecordText<FileDataUrl> file_data_url_text(FileDataUrl&& file) {
  // Built around the data URL where it lies, so that its text is never copied: the
  // read left room in front of it for the other members. Its characters need no
  // escaping. The record is written with an empty data URL, which comes last, and the
  // URL goes between its quotes.
  std::string out = std::move(file.data_url);
  file.data_url.clear();
  std::string head = record_text(file);
  head.resize(head.size() - 2);  // the closing quote and brace
  out.insert(0, head);
  out += "\"}";
  return {std::move(out)};
}

}  // namespace korvane
