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

Result<PluginExportFiles> plugin_export_files(const std::string& plugin_id) {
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
  for (const auto& entry : listing->entries) {
    if (entry.name.starts_with('.') || entry.type == DT_DIR) continue;
    auto read = read_file_beneath(folder->get(), entry.name, plugin_export_file_limit);
    std::string name = replace_invalid_utf8(entry.name);
    switch (read.error) {
      case 0:
        if (!is_valid_utf8(read.bytes))
          return fail("read " + join_path(workspace, name) + ": not UTF-8 text");
        out.files.emplace(std::move(name), std::move(read.bytes));
        break;
      case EISDIR: break;
      case ELOOP: out.skipped.push_back({std::move(name), "link"}); break;
      case EINVAL: out.skipped.push_back({std::move(name), "not-regular"}); break;
      case EFBIG: out.skipped.push_back({std::move(name), "too-large"}); break;
      default: return fail("read " + join_path(workspace, name) + ": " + read.text);
    }
  }
  std::sort(out.skipped.begin(), out.skipped.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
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
