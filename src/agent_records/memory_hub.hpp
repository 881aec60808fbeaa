#pragma once

// The memory hub: the notes that agents keep as small Markdown files under the
// profile folder's .claude, the index page HUB.md, the interface's tab pages and
// onboarding marker, and the rules file with its block in the agents' CLAUDE.md.
//
// Layout below <profile>/.claude:
//   dev-memory/*.md, memory-hub/global/*.md   the shared notes
//   projects/<folder>/memory/*.md              one project's notes
//   projects/<folder>/*.jsonl                  transcripts, read for the working folder
//   memory-hub/HUB.md, RULES.md, .onboarded, tabs/<id>.html
//   CLAUDE.md                                  holds the rules block
// Every path starts at `profile_dir`, never at the home variables.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confined.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

struct MemoryEntry {
  std::string name;
  std::string description;
  std::string type_;
  std::string tag;
  std::vector<std::string> links;
  std::string path;
  int64_t updated_ms = 0;

  static constexpr std::string_view json_name = "MemoryEntry";
  static constexpr auto json_fields() {
    return std::tuple{json_field("name", &MemoryEntry::name),
                      json_field("description", &MemoryEntry::description),
                      json_field("type_", &MemoryEntry::type_),
                      json_field("tag", &MemoryEntry::tag),
                      json_field("links", &MemoryEntry::links),
                      json_field("path", &MemoryEntry::path),
                      json_field("updated_ms", &MemoryEntry::updated_ms)};
  }
};

struct MemoryProject {
  std::string key;
  std::string label;
  std::string path;
  std::vector<MemoryEntry> entries;  // newest first
  int64_t last_ms = 0;

  static constexpr std::string_view json_name = "MemoryProject";
  static constexpr auto json_fields() {
    return std::tuple{json_field("key", &MemoryProject::key), json_field("label", &MemoryProject::label),
                      json_field("path", &MemoryProject::path),
                      json_field("entries", &MemoryProject::entries),
                      json_field("last_ms", &MemoryProject::last_ms)};
  }
};

struct HubSummary {
  MemoryProject global;
  std::vector<MemoryProject> projects;  // most recently updated first
  uint64_t total = 0;
  uint64_t project_count = 0;

  static constexpr std::string_view json_name = "HubSummary";
  static constexpr auto json_fields() {
    return std::tuple{json_field("global", &HubSummary::global),
                      json_field("projects", &HubSummary::projects), json_field("total", &HubSummary::total),
                      json_field("project_count", &HubSummary::project_count)};
  }
};

// The value of `key` in a note's front matter: the first line that, trimmed, starts
// with the key, optional white space and ":", and whose value is not empty once
// trimmed of white space, then of double quotes, single quotes and white space again.
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key);

// A note read from its text; nothing when the text has no front matter ("---" at the
// start, closed by "\n---"). `file_name` gives the default name.
std::optional<MemoryEntry> parse_note(std::string_view text, std::string_view file_name);

// The notes of one folder, newest first (a stable sort: equal times keep the listing's
// order). An unreadable folder gives none.
std::vector<MemoryEntry> read_memory_notes(const std::filesystem::path& folder);

Result<HubSummary> memory_hub_scan();
// Writes HUB.md and answers its path.
Result<std::string> memory_hub_build();
// The text of a note or hub page inside <profile>/.claude.
Result<std::string> memory_hub_read(const std::string& path);

// Replaces a Markdown file through "<name>.md.korvane-tmp" beside it (beside the link's
// target for a symlinked file, so the link stays).
// Replaces the Markdown file through "<name>.md.korvane-tmp" beside it. A link at the
// target is written through when `at_name` follows links (the agents' CLAUDE.md), and
// replaced otherwise (our own files).
Status write_md_atomically(const std::filesystem::path& target, std::string_view bytes,
                           AtName at_name = AtName::follow_link);

// Tabs: <profile>/.claude/memory-hub/tabs/<id>.html, the id 1-64 of [A-Za-z0-9_-].
Result<std::filesystem::path> hub_tab_path(std::string_view id);
Result<std::string> memory_hub_tab_read(std::string_view id);
Result<std::string> memory_hub_tab_write(std::string_view id, std::string_view html);
Status memory_hub_tab_delete(std::string_view id);
bool memory_onboarded();
Status memory_mark_onboarded();

// The rules file and the block in CLAUDE.md that points agents to it.
inline constexpr std::string_view memory_rules_start = "<!-- korvane:memory-rules:start -->";
inline constexpr std::string_view memory_rules_end = "<!-- korvane:memory-rules:end -->";
extern const std::string_view default_memory_rules;
Result<std::string> memory_rules_read();
Status memory_rules_write(std::string_view content);
Result<bool> memory_rules_apply(bool enable);
Result<bool> memory_rules_status();

}  // namespace korvane
