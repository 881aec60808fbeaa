#pragma once

// Plugin workspaces: one folder per plugin, named by its id, side by side in the plugins
// folder (<profile>/korvane/plugins), and the master workspace beside it. A plugin is its
// folder and nothing else; it counts as installed once it holds CLAUDE.md or
// manifest.json.
//
// Paths that callers give are checked lexically against the plugins folder; every write,
// rename and removal then goes through the plugins folder's descriptor and refuses to
// cross a symbolic link, so a link planted inside (a CLAUDE.md leading to ~/.bashrc, a
// linked subfolder) cannot carry a write out of it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// <profile>/korvane/plugins; nothing when the profile folder is unknown.
std::optional<std::string> plugins_dir();

// The visible plain files of a folder inside the plugins folder, full paths sorted by
// bytes; an empty list when the folder does not exist.
Result<std::vector<std::string>> read_dir_files(const std::string& dir);
// The ids of the installed plugins, in the listing's order.
Result<std::vector<std::string>> plugin_list_installed();
Result<std::string> plugin_workspace_path(const std::string& plugin_id);
// Creates the master workspace when needed; answers its canonical path.
Result<std::string> master_workspace_path();
// Creates the workspace; rewrites every `templates` file and writes each `data` file only
// when nothing of that name exists. Keys are paths relative to the workspace.
Result<std::string> plugin_ensure_workspace(const std::string& plugin_id,
                                            const std::map<std::string, std::string>& templates,
                                            const std::map<std::string, std::string>& data);
// An export is one text file that an import reads whole, and text files are read and
// written up to 4 MiB; so everything an export carries, as the JSON text the page
// writes, stays below that, with room left for the file's own head (slug, label, time).
inline constexpr size_t plugin_export_text_limit = 4'194'304 - 65'536;
// At most this many files are carried; the rest are named as left out.
inline constexpr size_t plugin_export_max_files = 1000;
// The bytes read from the workspace for one export, binary files sniffed included;
// what would need more is left out unread.
inline constexpr size_t plugin_export_read_limit = 4 * plugin_export_text_limit;
// Entries of `skipped` named one by one; more are only counted.
inline constexpr size_t plugin_export_max_named = 100;

// A visible entry of a workspace that an export leaves out, and why: "folder", "link",
// "not-regular" (a FIFO, socket or device), "binary" (not UTF-8 text, or holding a NUL
// byte: a picture, a PDF), "too-large" (more than a whole export holds) or "export-full"
// (the export had no room left for it).
struct PluginExportSkip {
  std::string name;
  std::string reason;

  static constexpr std::string_view json_name = "PluginExportSkip";
  static constexpr auto json_fields() {
    return std::tuple{json_field("name", &PluginExportSkip::name),
                      json_field("reason", &PluginExportSkip::reason)};
  }
};

struct PluginExportFiles {
  std::map<std::string, std::string> files;
  std::vector<PluginExportSkip> skipped;  // sorted by name
  uint64_t skipped_more = 0;              // entries left out beyond those named

  static constexpr std::string_view json_name = "PluginExportFiles";
  static constexpr auto json_fields() {
    return std::tuple{json_field("files", &PluginExportFiles::files),
                      json_field("skipped", &PluginExportFiles::skipped),
                      json_field("skippedMore", &PluginExportFiles::skipped_more)};
  }
};

// The files an export carries: the visible regular text files directly in the workspace,
// each opened from the workspace's descriptor without following a link or waiting on a
// FIFO, smallest first until the export's limits are reached. Names in `leave_out` (the
// data files of an export without data) are neither read nor named. Everything else
// that is visible and not carried is named in `skipped` with its reason. A file that
// cannot be read at all fails the export.
Result<PluginExportFiles> plugin_export_files(const std::string& plugin_id,
                                              const std::vector<std::string>& leave_out);
// `data` is a data URL or bare base64; the decoded bytes replace the file at `path`.
Status write_plugin_file_b64(const std::string& path, const std::string& data);
Status plugin_uninstall(const std::string& plugin_id);
Status plugin_delete_file(const std::string& plugin_id, const std::string& file);
// Never replaces an entry at `to`.
Status plugin_rename_file(const std::string& from, const std::string& to);

// Opens the file at `path` inside the plugins folder for writing, created or truncated,
// after creating the plugins folder and the folders on the way from its descriptor. A
// path outside the folder is refused as "path escapes plugins dir"; a link or a file
// that is not regular on the way fails to open.
Result<Fd> create_plugin_file(const std::string& path);

// The phone's path confined to <home>/korvane/plugins: its parent folder canonicalised
// and inside the plugins folder, joined with its file name.
Result<std::string> resolve_plugin_path(const std::string& path);

}  // namespace korvane
