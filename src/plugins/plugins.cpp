#include "plugins/plugins.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "platform/confined.hpp"
#include "platform/fd.hpp"
#include "platform/folder_tree.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/path_parts.hpp"

namespace korvane {

namespace {

constexpr std::string_view kEscapes = "path escapes plugins dir";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A NUL byte is refused with the other forbidden characters: the C library would cut the
// name there.
bool valid_plugin_id(std::string_view id) {
  return !id.empty() && id != "." &&
         id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos && !contains(id, "..");
}

bool valid_relative_key(std::string_view key) {
  return !contains(key, "..") && !key.starts_with('/') && !key.starts_with('\\') &&
         key.find_first_of(std::string_view(":\0", 2)) == std::string_view::npos;
}

bool valid_workspace_file(std::string_view file) {
  return !file.empty() && !contains(file, "..") && !file.starts_with('/') &&
         file.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The part of an absolute path below the plugins folder, or nothing when the path has
// ".." anywhere or does not begin with the folder (compared by components, lexically).
std::optional<std::string> below_plugins(const std::string& path, const std::string& plugins) {
  if (contains(path, "..") || contains(path, std::string_view("\0", 1))) return std::nullopt;
  return path_below(path, plugins);
}

// A path below a folder split into the folder part and the last name.
struct Split {
  std::string folder;  // names joined with "/", empty for the folder itself
  std::string name;    // empty when the path names the folder itself
};
Split split_relative(std::string_view relative) {
  auto parts = path_components(relative);
  Split out;
  for (size_t i = 0; i + 1 < parts.names.size(); ++i) {
    if (!out.folder.empty()) out.folder += '/';
    out.folder += parts.names[i];
  }
  if (!parts.names.empty()) out.name = std::string(parts.names.back());
  return out;
}

Result<Fd> open_folder(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(errno_text(errno));
  return fd;
}

// Writes `bytes` to the file `relative` below `root`, creating its folders first.
// `exclusive`: an existing entry of that name (a link included) is left as it is.
Status write_beneath(int root, const std::string& root_path, const std::string& relative,
                     std::string_view bytes, bool exclusive) {
  Split split = split_relative(relative);
  std::string target = join_path(root_path, relative);
  auto folder = make_folders_beneath(root, split.folder);
  if (!folder) return fail("create_dir_all " + join_path(root_path, split.folder) + ": " + folder.error());
  if (split.name.empty()) return fail("write " + target + ": " + errno_text(EISDIR));
  int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
  // A regular file only, opened without waiting: a FIFO in the workspace cannot hold
  // the dispatch thread.
  auto file = open_file_beneath(folder->get(), split.name, flags, 0666);
  if (!file) {
    if (exclusive && file.error == EEXIST) return {};
    return fail("write " + target + ": " +
                (file.error == EINVAL ? std::string("not a regular file") : errno_text(file.error)));
  }
  if (auto written = write_all(file.fd.get(), bytes); !written)
    return fail("write " + target + ": " + written.error());
  return {};
}

Result<std::string> profile_plugins_dir() {
  auto plugins = plugins_dir();
  if (!plugins) return fail("no home dir");
  return *plugins;
}

}  // namespace

std::optional<std::string> plugins_dir() {
  auto profile = profile_dir();
  if (!profile) return std::nullopt;
  return (*profile / "korvane" / "plugins").string();
}

Result<std::vector<std::string>> read_dir_files(const std::string& dir) {
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  auto relative = below_plugins(dir, *plugins);
  if (!relative) return fail(std::string(kEscapes));
  if (!exists(dir)) return std::vector<std::string>{};

  auto root = open_folder(*plugins);
  if (!root) return fail("read_dir: " + root.error());
  auto folder = open_beneath(root->get(), *relative, O_RDONLY | O_DIRECTORY);
  if (!folder) return fail("read_dir: " + folder.error());
  auto listing = list_folder(std::move(*folder));
  if (!listing) return fail("read_dir: " + listing.error());
  if (!listing->error.empty()) return fail("entry: " + listing->error);

  std::vector<std::string> names;
  for (const auto& entry : listing->entries)
    if (entry.type == DT_REG && !entry.name.starts_with('.'))
      names.push_back(replace_invalid_utf8(entry.name));
  std::sort(names.begin(), names.end());
  for (auto& name : names) name = join_path(dir, name);
  return names;
}

Result<std::vector<std::string>> plugin_list_installed() {
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  if (!exists(*plugins)) return std::vector<std::string>{};
  auto folder = open_folder(*plugins);
  if (!folder) return fail("read_dir " + *plugins + ": " + folder.error());
  auto listing = list_folder(std::move(*folder));
  if (!listing) return fail("read_dir " + *plugins + ": " + listing.error());
  if (!listing->error.empty()) return fail("read entry: " + listing->error);
  std::vector<std::string> ids;
  for (const auto& entry : listing->entries) {
    if (!is_valid_utf8(entry.name)) continue;
    std::string workspace = join_path(*plugins, entry.name);
    struct stat st {};
    if (::stat(workspace.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (exists(join_path(workspace, "CLAUDE.md")) || exists(join_path(workspace, "manifest.json")))
      ids.push_back(entry.name);
  }
  return ids;
}

Result<std::string> plugin_workspace_path(const std::string& plugin_id) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  std::string workspace = join_path(*plugins, plugin_id);
  if (!exists(workspace)) return fail("workspace not installed: " + workspace);
  return replace_invalid_utf8(workspace);
}

Result<std::string> master_workspace_path() {
  auto profile = profile_dir();
  if (!profile) return fail("no home dir");
  auto master = *profile / "korvane" / "master";
  std::error_code ec;
  std::filesystem::create_directories(master, ec);
  if (ec) return fail("create master dir " + master.string() + ": " + ec.message());
  auto canonical = std::filesystem::canonical(master, ec);
  if (ec) return fail("canonicalize " + master.string() + ": " + ec.message());
  return replace_invalid_utf8(canonical.string());
}

Result<std::string> plugin_ensure_workspace(const std::string& plugin_id,
                                            const std::map<std::string, std::string>& templates,
                                            const std::map<std::string, std::string>& data) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  // Every key is checked before anything is created, so a refused one changes nothing.
  for (const auto* files : {&templates, &data})
    for (const auto& [key, _] : *files)
      if (!valid_relative_key(key)) return fail("invalid relative path: " + key);

  std::string workspace = join_path(*plugins, plugin_id);
  std::error_code ec;
  std::filesystem::create_directories(*plugins, ec);
  if (ec) return fail("create_dir_all " + workspace + ": " + ec.message());
  auto root = open_folder(*plugins);
  if (!root) return fail("create_dir_all " + workspace + ": " + root.error());
  auto folder = make_folders_beneath(root->get(), plugin_id);
  if (!folder) return fail("create_dir_all " + workspace + ": " + folder.error());

  for (const auto& [key, text] : templates)
    if (auto s = write_beneath(folder->get(), workspace, key, text, false); !s) return fail(s.error());
  for (const auto& [key, text] : data)
    if (auto s = write_beneath(folder->get(), workspace, key, text, true); !s) return fail(s.error());
  return replace_invalid_utf8(workspace);
}

namespace {

// The length of `text` as a JSON string the page writes (JSON.stringify): a quote,
// a backslash or a control character with a short escape takes two bytes, any other
// control character six.
size_t json_string_length(std::string_view text) {
  size_t length = 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
      length += 2;
    else if (c < 0x20)
      length += 6;
    else
      length += 1;
  }
  return length;
}

// A NUL byte marks a binary file even where the bytes happen to be valid UTF-8 (a file
// of zeros), and would be written out six times over as "\u0000".
bool is_plain_text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && is_valid_utf8(bytes);
}

// What an export may still carry.
struct ExportBudget {
  size_t text_left = plugin_export_text_limit;
  size_t read_left = plugin_export_read_limit;
  size_t files_left = plugin_export_max_files;
};

// How much of a file is read before the rest: enough to find the NUL bytes at the start
// of a picture, a PDF or an archive without reading all of it.
constexpr size_t kSniffBytes = 8192;

struct Candidate {
  std::string name;  // as the folder holds it
  uint64_t size = 0;
};

// What `take_file` answers for a file it carried, and for one that has gone since the
// listing, which stays out without a word; any other answer is the reason it stays out.
constexpr std::string_view kCarried = "";
constexpr std::string_view kGone = "gone";

// Reads one regular file of the workspace into `content` when the export has room for
// it; otherwise answers why it stays out, having read at most its first bytes.
Result<std::string_view> take_file(int folder, const Candidate& file, const std::string& shown,
                                   ExportBudget& budget, std::string& content) {
  auto too_large_or_full = [](size_t cost) -> std::string_view {
    return cost > plugin_export_text_limit ? "too-large" : "export-full";
  };
  // The entry's line in the export: indentation, name, ": ", content, ",", line feed.
  const size_t name_cost = 4 + json_string_length(shown) + 4;
  // The content costs at least its bytes and its quotes.
  const uint64_t least = file.size + 2 + name_cost;
  if (least > plugin_export_text_limit) return "too-large";
  if (budget.files_left == 0 || least > budget.text_left || file.size > budget.read_left)
    return "export-full";

  auto opened = open_file_beneath(folder, file.name, O_RDONLY);
  switch (opened.error) {
    case 0: break;
    case ENOENT: return kGone;
    case EISDIR: return "folder";
    case ELOOP: return "link";
    case EINVAL: return "not-regular";
    default: return fail(errno_text(opened.error));
  }
  // The file may have grown since it was listed: never read more than could be carried.
  const size_t limit = std::min(budget.text_left - name_cost - 2, budget.read_left);
  auto head = read_at_most(opened.fd.get(), std::min(limit + 1, kSniffBytes));
  if (!head) return fail(head.error());
  budget.read_left -= std::min(budget.read_left, head->size());
  if (head->find('\0') != std::string::npos) return "binary";
  content = std::move(*head);
  if (content.size() == kSniffBytes) {
    auto rest = read_at_most(opened.fd.get(), limit + 1 - kSniffBytes);
    if (!rest) return fail(rest.error());
    budget.read_left -= std::min(budget.read_left, rest->size());
    content += *rest;
  }
  if (content.size() > limit) return too_large_or_full(content.size() + 2 + name_cost);
  if (!is_plain_text(content)) return "binary";
  const size_t cost = json_string_length(content) + name_cost;
  if (cost > budget.text_left) return too_large_or_full(cost);
  budget.text_left -= cost;
  budget.files_left -= 1;
  return kCarried;
}

}  // namespace

Result<PluginExportFiles> plugin_export_files(const std::string& plugin_id,
                                              const std::vector<std::string>& leave_out) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  std::string workspace = join_path(*plugins, plugin_id);
  auto root = open_folder(*plugins);
  if (!root) return fail("read_dir " + workspace + ": " + root.error());
  auto folder = open_beneath(root->get(), plugin_id, O_RDONLY | O_DIRECTORY);
  if (!folder) return fail("read_dir " + workspace + ": " + folder.error());
  Fd listed(::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0));
  if (!listed) return fail("read_dir " + workspace + ": " + errno_text(errno));
  auto listing = list_folder(std::move(listed));
  if (!listing) return fail("read_dir " + workspace + ": " + listing.error());
  if (!listing->error.empty()) return fail("read_dir " + workspace + ": " + listing->error);

  PluginExportFiles out;
  std::vector<PluginExportSkip> skipped;
  std::vector<Candidate> candidates;
  for (auto& entry : listing->entries) {
    if (entry.name.starts_with('.') || std::ranges::find(leave_out, entry.name) != leave_out.end()) continue;
    struct stat st {};
    if (::fstatat(folder->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail("read " + join_path(workspace, replace_invalid_utf8(entry.name)) + ": " +
                  errno_text(errno));
    }
    std::string_view reason = S_ISDIR(st.st_mode)   ? "folder"
                              : S_ISLNK(st.st_mode) ? "link"
                              : S_ISREG(st.st_mode) ? ""
                                                    : "not-regular";
    if (reason.empty())
      candidates.push_back({std::move(entry.name), static_cast<uint64_t>(st.st_size)});
    else
      skipped.push_back({replace_invalid_utf8(entry.name), std::string(reason)});
  }
  // Smallest first, so that a few large files leave out as little as they can: the
  // definition files are small.
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return std::tie(a.size, a.name) < std::tie(b.size, b.name);
  });
  ExportBudget budget;
  for (const auto& file : candidates) {
    std::string name = replace_invalid_utf8(file.name);
    std::string content;
    auto taken = take_file(folder->get(), file, name, budget, content);
    if (!taken) return fail("read " + join_path(workspace, name) + ": " + taken.error());
    if (*taken == kCarried)
      out.files.insert_or_assign(std::move(name), std::move(content));
    else if (*taken != kGone)
      skipped.push_back({std::move(name), std::string(*taken)});
  }
  std::ranges::sort(skipped, [](const auto& a, const auto& b) { return a.name < b.name; });
  if (skipped.size() > plugin_export_max_named) {
    out.skipped_more = skipped.size() - plugin_export_max_named;
    skipped.resize(plugin_export_max_named);
  }
  out.skipped = std::move(skipped);
  return out;
}

Status write_plugin_file_b64(const std::string& path, const std::string& data) {
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  auto relative = below_plugins(path, *plugins);
  if (!relative) return fail(std::string(kEscapes));

  std::string_view payload = data;
  if (payload.starts_with("data:")) {
    size_t comma = payload.find(',');
    if (comma == std::string_view::npos) return fail("invalid data URL");
    payload.remove_prefix(comma + 1);
  }
  auto bytes = base64_decode(trim_white_space(payload));
  if (!bytes) return fail("base64 decode: " + bytes.error());

  std::error_code ec;
  std::filesystem::create_directories(*plugins, ec);
  if (ec) return fail("create_dir_all " + *split_parent_and_name(path).parent + ": " + ec.message());
  auto root = open_folder(*plugins);
  if (!root) return fail("write " + path + ": " + root.error());
  return write_beneath(root->get(), *plugins, *relative, *bytes, false);
}

Result<Fd> create_plugin_file(const std::string& path) {
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  auto relative = below_plugins(path, *plugins);
  if (!relative) return fail(std::string(kEscapes));
  Split split = split_relative(*relative);
  if (split.name.empty()) return fail(errno_text(EISDIR));
  std::error_code ec;
  std::filesystem::create_directories(*plugins, ec);
  if (ec) return fail(ec.message());
  auto root = open_folder(*plugins);
  if (!root) return fail(root.error());
  auto folder = make_folders_beneath(root->get(), split.folder);
  if (!folder) return fail(folder.error());
  auto opened = open_file_beneath(folder->get(), split.name, O_WRONLY | O_CREAT | O_TRUNC);
  if (!opened) return fail(errno_text(opened.error));
  return std::move(opened.fd);
}

Status plugin_uninstall(const std::string& plugin_id) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  std::string workspace = join_path(*plugins, plugin_id);
  if (!exists(workspace)) return {};
  if (!below_plugins(workspace, *plugins)) return fail(std::string(kEscapes));
  auto root = open_folder(*plugins);
  if (!root) return fail("remove_dir_all " + workspace + ": " + root.error());
  // A workspace that is a link loses the link only.
  if (auto removed = remove_tree_at(root->get(), plugin_id); !removed)
    return fail("remove_dir_all " + workspace + ": " + removed.error());
  return {};
}

Status plugin_delete_file(const std::string& plugin_id, const std::string& file) {
  if (!valid_plugin_id(plugin_id)) return fail("invalid plugin_id: " + plugin_id);
  if (!valid_workspace_file(file)) return fail("invalid file: " + file);
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  std::string target = join_path(join_path(*plugins, plugin_id), file);
  auto relative = below_plugins(target, *plugins);
  if (!relative) return fail(std::string(kEscapes));
  if (!exists(target)) return {};

  auto root = open_folder(*plugins);
  if (!root) return fail("remove_file " + target + ": " + root.error());
  Split split = split_relative(*relative);
  auto folder = open_beneath(root->get(), split.folder, O_RDONLY | O_DIRECTORY);
  if (!folder) return fail("remove_file " + target + ": " + folder.error());
  if (::unlinkat(folder->get(), split.name.c_str(), 0) != 0)
    return fail("remove_file " + target + ": " + errno_text(errno));
  return {};
}

Status plugin_rename_file(const std::string& from, const std::string& to) {
  auto plugins = profile_plugins_dir();
  if (!plugins) return fail(plugins.error());
  auto from_relative = below_plugins(from, *plugins);
  auto to_relative = below_plugins(to, *plugins);
  if (!from_relative || !to_relative) return fail(std::string(kEscapes));
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return fail("同名のファイルが既にあります");

  auto root = open_folder(*plugins);
  if (!root) return fail("rename: " + root.error());
  Split source = split_relative(*from_relative);
  Split target = split_relative(*to_relative);
  // The plugins folder itself is neither moved nor replaced.
  if (source.name.empty() || target.name.empty()) return fail("rename: " + errno_text(EINVAL));
  auto source_folder = open_beneath(root->get(), source.folder, O_RDONLY | O_DIRECTORY);
  if (!source_folder) return fail("rename: " + source_folder.error());
  auto target_folder = open_beneath(root->get(), target.folder, O_RDONLY | O_DIRECTORY);
  if (!target_folder) return fail("rename: " + target_folder.error());
  // An entry that appeared at `to` since the check above makes the rename fail.
  if (::renameat2(source_folder->get(), source.name.c_str(), target_folder->get(), target.name.c_str(),
                  RENAME_NOREPLACE) != 0)
    return fail("rename: " + errno_text(errno));
  return {};
}

Result<std::string> resolve_plugin_path(const std::string& path) {
  std::error_code ec;
  auto root = std::filesystem::canonical(home_dir() / "korvane" / "plugins", ec);
  if (ec) return fail("plugins root: " + ec.message());
  if (contains(path, std::string_view("\0", 1))) return fail("invalid path");
  auto split = split_parent_and_name(path);
  if (!split.parent || !split.name) return fail("invalid path");
  auto parent = std::filesystem::canonical(split.parent->empty() ? "." : *split.parent, ec);
  if (ec) return fail("canonicalize: " + ec.message());
  if (!path_below(parent.string(), root.string())) return fail("path outside plugins root");
  auto resolved = parent / *split.name;
  // The name itself may be a link planted inside: the file it leads to must lie inside too.
  if (std::filesystem::is_symlink(resolved, ec)) {
    auto real = std::filesystem::canonical(resolved, ec);
    if (ec || !path_below(real.string(), root.string())) return fail("path outside plugins root");
  }
  return replace_invalid_utf8(resolved.string());
}

}  // namespace korvane
