/*
 * Collects the Markdown notes kept under .claude, sorts them by file time and turns them into a
 * summary, an index page and single-page reads. A note file passes through front matter parsing
 * into a MemoryEntry, entries are gathered per folder into a MemoryProject, and the scan joins the
 * shared and project groups into a HubSummary that the build renders as HUB.md. Reading a page
 * starts instead from a caller's path, which must resolve to a permitted page inside .claude. Tab
 * pages and the onboarding marker are plain files under memory-hub. Nothing is cached between
 * calls, so each scan reads the disk again.
 */
#include "agent_records/memory_hub.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/atomic_file.hpp"
#include "platform/confined.hpp"
#include "platform/io.hpp"
#include "platform/line_reader.hpp"
#include "agent_records/history_preview.hpp"
#include "agent_records/memory_files.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Lines that carry the working folder are short; longer ones (pasted files, pictures)
// are passed over unread.
constexpr size_t transcript_line_limit = size_t(1) << 20;

// Strips repeated characters from both ends independently, so quotes need not be balanced: ""a"
// gives a. The result is a view into the caller's text.
std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The front matter and the body, split at the first "\n---" after the opening "---".
std::optional<std::pair<std::string_view, std::string_view>> split_front_matter(std::string_view text) {
  if (!text.starts_with("---")) return std::nullopt;
  // The search starts at 3, so the line break right after the opening dashes can already belong to
  // the closing mark. In "---\nname: a\n---\nHi" the match is at 11, which gives "\nname: a" as
  // front matter and "\nHi" as body.
  size_t close = text.find("\n---", 3);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(3, close - 3), text.substr(close + 4)};
}

// "[[target]]" references in order of first appearance, each once.
std::vector<std::string> body_links(std::string_view body) {
  std::vector<std::string> links;
  size_t i = 0;
  while (i + 2 <= body.size()) {
    if (body.compare(i, 2, "[[") != 0) {
      ++i;
      continue;
    }
    // The target runs to the nearest "]]", whatever stands between, so "[[a [[b]]" yields the
    // single target "a [[b". An opening pair with no close is stepped over by one character.
    size_t close = body.find("]]", i + 2);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string link(trim_white_space(body.substr(i + 2, close - i - 2)));
    // Targets are compared after trimming, so "[[a]] [[ a ]] [[b]]" gives a and b. Blank targets
    // are dropped.
    if (!link.empty() && std::find(links.begin(), links.end(), link) == links.end())
      links.push_back(std::move(link));
    i = close + 2;
  }
  return links;
}

// Stability matters to memory_hub_scan: it appends one folder's notes to another's before sorting,
// and notes with equal times stay in that order.
void sort_newest_first(std::vector<MemoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.updated_ms > b.updated_ms; });
}

// The working folder that one of the project's transcripts records: the first of at
// most 40 lines per file that holds "cwd" as a string, at the top or, when the top has
// no "cwd" at all, in an object "payload".
std::optional<std::string> transcript_working_folder(const fs::path& folder) {
  std::error_code ec;
  // A listing error ends the walk like a normal end, and the caller then falls back to the
  // folder's own name. Files come in directory order, so with several transcripts the first usable
  // one listed wins, not the newest.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".jsonl") continue;
    // No link, no FIFO or device, and no line held past the limit: a transcript that
    // is anything else cannot stall or flood the scan.
    auto file = open_regular_file(it->path(), O_RDONLY);
    if (!file) continue;
    LineReader reader(file.fd.get(), transcript_line_limit);
    for (int lines = 0; lines < 40; ++lines) {
      auto line = reader.read_line_trimmed();
      // A line over the limit still uses up one of the 40 tries, because continue passes through
      // the loop's increment.
      if (std::holds_alternative<LineReader::TooLong>(line)) continue;
      auto* text = std::get_if<std::string>(&line);
      // Neither text nor an overlong line means this file has nothing more to give, so the search
      // moves on to the next transcript.
      if (text == nullptr) break;
      auto value = parse_json(*text);
      if (!value) continue;
      const JsonValue* cwd = value->find("cwd");
      if (cwd == nullptr) {
        const JsonValue* payload = value->find("payload");
        if (payload != nullptr) cwd = payload->find("cwd");
      }
      if (cwd != nullptr && cwd->kind() == JsonValue::Kind::string) return cwd->string();
    }
  }
  return std::nullopt;
}

// Without the separator the whole text comes back, and a text that ends in it gives an empty
// string: "/home/a/app" split at '/' gives "app".
std::string after_last(const std::string& text, char separator) {
  size_t at = text.rfind(separator);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// A folder becomes a project when its memory subfolder holds at least one readable note. Plain
// files and projects without notes yield nothing, so they do not appear in the hub or its counts.
std::optional<MemoryProject> project_group(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder / "memory", ec)) return std::nullopt;
  auto notes = read_memory_notes(folder / "memory");
  if (notes.empty()) return std::nullopt;
  MemoryProject project;
  std::string name = folder.filename().native();
  // The key is the exact folder name or nothing. A name that is not UTF-8 gets an empty key
  // instead of a repaired one that would match no folder on disk; label and path may still show
  // the repaired text.
  project.key = is_valid_utf8(name) ? name : "";
  if (auto working = transcript_working_folder(folder)) {
    project.label = after_last(*working, '/');
    project.path = *working;
  } else {
    // With no transcript to tell the real path, the folder name stands in for it, and the label is
    // its last dash-separated part: "-home-a-app" is labelled "app".
    std::string shown = replace_invalid_utf8(name);
    project.label = after_last(shown, '-');
    project.path = shown;
  }
  // The notes are sorted newest first and known to be non-empty here, so the front one carries the
  // latest time. It has to be read before the vector is moved away on the next line.
  project.last_ms = notes.front().updated_ms;
  project.entries = std::move(notes);
  return project;
}

bool is_tab_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// With neither '.' nor '/' in the permitted set, an id cannot climb to another folder or add an
// extension of its own. hub_tab_path and is_hub_page both rely on this.
bool is_tab_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), is_tab_id_char);
}

// What memory_hub_read serves, by the path inside .claude: notes and hub pages, never
// the agents' credentials or settings that live in the same folder.
bool is_hub_page(const fs::path& relative) {
  std::string name = relative.filename().native();
  if (name.ends_with(".md")) return true;
  // HTML is served from directly inside memory-hub/tabs and nowhere else, while a .md file may lie
  // at any depth. Cutting the 5 characters of ".html" leaves the id to check, so "a.b.html" and a
  // bare ".html" are refused.
  if (!name.ends_with(".html") || relative.parent_path() != "memory-hub/tabs") return false;
  return is_tab_id(std::string_view(name).substr(0, name.size() - 5));
}

// `path` below `root`, compared component by component; nothing when it lies outside.
std::optional<fs::path> inside(const fs::path& path, const fs::path& root) {
  // Comparing components instead of characters keeps "/h/.claude2/x" from passing as something
  // below "/h/.claude". A path equal to the root gives an empty relative path, which
  // memory_hub_read turns down.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  fs::path relative;
  for (; p != path.end(); ++p) relative /= *p;
  return relative;
}

// realpath allocates its answer when given a null buffer, hence the owner that calls free. A path
// that cannot be resolved, for instance because it does not exist yet, comes back unchanged.
fs::path canonical_or_same(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? fs::path(real.get()) : path;
}

}  // namespace

std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key) {
  while (!front_matter.empty()) {
    size_t end = front_matter.find('\n');
    std::string_view line = front_matter.substr(0, end);
    front_matter.remove_prefix(end == std::string_view::npos ? front_matter.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    // Lines are trimmed first, so an indented key such as "type:" nested under "metadata:" is
    // found too. A longer key that merely begins the same way falls out at the colon test: for
    // "name", the line "names: x" leaves "s: x".
    if (!line.starts_with(key)) continue;
    std::string_view rest = trim_white_space_start(line.substr(key.size()));
    if (!rest.starts_with(':')) continue;
    std::string_view value = trim_white_space(rest.substr(1));
    value = trim_white_space(trim_char(trim_char(value, '"'), '\''));
    // A key with an empty value does not end the search, so a later line with the same key can
    // still supply one.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<MemoryEntry> parse_note(std::string_view text, std::string_view file_name) {
  auto parts = split_front_matter(text);
  if (!parts) return std::nullopt;
  auto [front, body] = *parts;
  MemoryEntry entry;
  if (auto name = front_matter_value(front, "name")) {
    entry.name = *name;
  } else {
    // Repeated extensions are removed as well, so "a.md.md" gives the default name "a".
    std::string_view stem = file_name;
    while (stem.ends_with(".md")) stem.remove_suffix(3);
    entry.name = stem;
  }
  std::string_view description;
  // This result must stay alive in its own variable, because description is a view into its text
  // until it is copied into the entry.
  auto value = front_matter_value(front, "description");
  if (value) description = trim_white_space(*value);
  // A leading bracketed part becomes the tag: "[app] Fix build" has its close at 4 and splits into
  // tag "app" and description "Fix build". Without a closing bracket the text stays whole and the
  // tag stays empty.
  size_t close = description.find(']', 1);
  if (description.starts_with('[') && close != std::string_view::npos) {
    entry.tag = trim_white_space(description.substr(1, close - 1));
    description = trim_white_space(description.substr(close + 1));
  }
  entry.description = description;
  entry.type_ = front_matter_value(front, "type").value_or("note");
  entry.links = body_links(body);
  return entry;
}

std::vector<MemoryEntry> read_memory_notes(const fs::path& folder) {
  std::vector<MemoryEntry> notes;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = path.filename().native();
    // MEMORY.md is passed over by its exact name. Names that are not UTF-8 are skipped because the
    // name may become part of the entry's text.
    if (!is_valid_utf8(name) || !name.ends_with(".md") || name == "MEMORY.md") continue;
    std::error_code kind_error;
    // The check follows links, so a link to a regular file counts as a note, while folders named
    // like notes are left out.
    if (!fs::is_regular_file(path, kind_error)) continue;
    auto text = read_text_if_exists(path);
    // Two layers are tested: a failed read, and a file that vanished after it was listed. Either
    // one costs just this note, not the whole folder.
    if (!text || !*text) continue;
    auto note = parse_note(**text, name);
    if (!note) continue;
    note->path = display_path(path);
    // The time comes from the file's modification time, not from its front matter, so any edit
    // moves the note to the top.
    note->updated_ms = file_mtime_ms(path);
    notes.push_back(std::move(*note));
  }
  sort_newest_first(notes);
  return notes;
}

// Fails only when there is no home folder. Missing or unreadable note folders simply contribute
// nothing, so a fresh profile gives a summary with zero counts.
Result<HubSummary> memory_hub_scan() {
  auto claude = claude_folder();
  if (!claude) return fail("no home dir");
  HubSummary summary;
  MemoryProject& global = summary.global;
  global.key = "global";
  global.label = "共有 (global)";
  global.path = display_path(*claude / "dev-memory");
  global.entries = read_memory_notes(*claude / "dev-memory");
  auto hub_notes = read_memory_notes(*claude / "memory-hub" / "global");
  std::move(hub_notes.begin(), hub_notes.end(), std::back_inserter(global.entries));
  // Two lists that are each sorted are not sorted once joined, and the last_ms taken below depends
  // on the newest note being in front.
  sort_newest_first(global.entries);
  global.last_ms = global.entries.empty() ? 0 : global.entries.front().updated_ms;

  std::error_code ec;
  for (fs::directory_iterator it(*claude / "projects", ec), end; !ec && it != end; it.increment(ec)) {
    if (auto project = project_group(it->path())) summary.projects.push_back(std::move(*project));
  }
  std::stable_sort(summary.projects.begin(), summary.projects.end(),
                   [](const auto& a, const auto& b) { return a.last_ms > b.last_ms; });
  // The total covers shared and project notes together, while project_count leaves the shared
  // group out: 3 shared notes and projects with 2 and 4 give a total of 9 and a count of 2.
  summary.total = global.entries.size();
  for (const auto& project : summary.projects) summary.total += project.entries.size();
  summary.project_count = summary.projects.size();
  return summary;
}

namespace {

// Shared notes are listed with their tag and own path; project notes show name and description,
// with the project's path printed once above them.
std::string hub_text(const HubSummary& summary) {
  std::string text = "# Memory Hub — 横断レジストリ\n\n";
  text += "> Claude Code の記憶を全プロジェクト横断で俯瞰する目次。korvane が自動生成。\n";
  text += "> 本文はここに書かない。各記憶の実体は path のファイル。\n\n";
  text += "記憶 " + std::to_string(summary.total) + " 件 / プロジェクト " +
          std::to_string(summary.project_count) + " 個 / 共有 " +
          std::to_string(summary.global.entries.size()) + " 件\n\n";
  text += "## 共有 (global) — どのフォルダでも効く\n\n";
  for (const auto& note : summary.global.entries) {
    text += "- **" + note.name + "** — ";
    if (!note.tag.empty()) text += "[" + note.tag + "] ";
    text += note.description + "\n";
    text += "  `" + note.path + "`\n";
  }
  text += "\n## プロジェクト別\n\n";
  for (const auto& project : summary.projects) {
    text += "### " + project.label + " (" + std::to_string(project.entries.size()) + " 件)\n";
    text += "`" + project.path + "`\n\n";
    for (const auto& note : project.entries) text += "- **" + note.name + "** — " + note.description + "\n";
    text += "\n";
  }
  return text;
}

}  // namespace

Result<std::string> memory_hub_build() {
  auto claude = claude_folder();
  if (!claude) return fail("no home dir");
  fs::path hub = *claude / "memory-hub";
  // Creating the global subfolder also ensures its parent memory-hub, where HUB.md is written.
  // HUB.md lies outside the folders the scan reads, so the index does not list itself as a note.
  if (auto made = make_folders(hub / "global"); !made) return fail(made.error());
  auto summary = memory_hub_scan();
  if (!summary) return fail(summary.error());
  fs::path file = hub / "HUB.md";
  if (auto written = write_beneath(*claude, "memory-hub/HUB.md", hub_text(*summary)); !written)
    return fail("write: " + written.error());
  return display_path(file);
}

// The path is resolved and compared with the canonical .claude; the open then happens
// from that folder's descriptor with no link allowed on the way, so a link swapped in
// after the comparison cannot lead out either. Only notes and hub pages are served.
Result<std::string> memory_hub_read(const std::string& path) {
  auto claude = claude_folder();
  if (!claude) return fail("no home dir");
  const std::string outside = "~/.claude の外は読めません";
  // The root is resolved too, because the requested path is compared in resolved form; a .claude
  // that is itself a link would otherwise match nothing.
  fs::path root = canonical_or_same(*claude);
  // c_str() would end at the NUL, and realpath would then resolve a shorter path than the one
  // asked for.
  if (path.find('\0') != std::string::npos) return fail("not found: path contains a NUL byte");
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return fail("not found: " + errno_text(errno));
  auto relative = inside(fs::path(real.get()), root);
  if (!relative || relative->empty() || !is_hub_page(*relative)) return fail(outside);
  auto opened = open_file_beneath(root, relative->native(), O_RDONLY);
  if (opened.escapes()) return fail(outside);
  if (opened.error == ENOENT) return fail("not found: " + errno_text(opened.error));
  if (!opened) return fail("read: " + errno_text(opened.error));
  // Reading one byte past the limit tells a file of exactly the limit, which is accepted, from a
  // larger one, which is refused below instead of being cut short.
  auto text = read_at_most(opened.fd.get(), memory_file_limit + 1);
  if (!text) return fail("read: " + text.error());
  if (text->size() > memory_file_limit)
    return fail("read: larger than " + std::to_string(memory_file_limit) + " bytes");
  if (!is_valid_utf8(*text)) return fail("read: stream did not contain valid UTF-8");
  return std::move(*text);
}

Status write_md_atomically(const fs::path& target, std::string_view bytes, AtName at_name) {
  auto temp_for = [](const fs::path& real) { return fs::path(real).replace_extension("md.korvane-tmp"); };
  if (at_name == AtName::follow_link)
    return replace_file_atomically(target, bytes, temp_for, {"write tmp: ", "rename: "});
  // A bare file name has an empty parent path, which open would reject, so the current folder is
  // named explicitly.
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail("write tmp: " + errno_text(errno));
  // Just one temporary name is offered, on attempt 0; later attempts get nothing, which ends the
  // search for a name.
  TempSiblingNames names{[&](const fs::path& name, unsigned attempt) {
                           return attempt == 0 ? std::optional(temp_for(name).string()) : std::nullopt;
                         },
                         false};
  auto failure = replace_file_at(
      dir.get(), target.filename().string(), [&](int fd) { return write_all(fd, bytes); }, names);
  if (!failure) return {};
  // The prefixes match those given to replace_file_atomically above, so callers see the same
  // wording for both ways of treating a link.
  return fail((failure->step == ReplaceStep::rename ? "rename: " : "write tmp: ") + failure->text);
}

// The id is checked before the disk is touched. After that the tabs folder is created, even when
// the caller only wants to read or delete.
Result<fs::path> hub_tab_path(std::string_view id) {
  if (id.empty() || id.size() > 64) return fail("タブidが不正です");
  if (!is_tab_id(id)) return fail("タブidに使えない文字が含まれています");
  auto claude = claude_folder();
  if (!claude) return fail("no home dir");
  fs::path tabs = *claude / "memory-hub" / "tabs";
  if (auto made = make_folders(tabs); !made) return fail(made.error());
  return tabs / (std::string(id) + ".html");
}

Result<std::string> memory_hub_tab_read(std::string_view id) {
  auto path = hub_tab_path(id);
  if (!path) return fail(path.error());
  // A tab that has not been written yet reads as an empty page, not as an error. The value_or
  // below gives the same answer if the file disappears after this check.
  if (!exists_at(*path)) return std::string();
  auto text = read_text_if_exists(*path);
  if (!text) return fail("read: " + text.error());
  return text->value_or("");
}

Result<std::string> memory_hub_tab_write(std::string_view id, std::string_view html) {
  auto path = hub_tab_path(id);
  if (!path) return fail(path.error());
  auto relative = "memory-hub/tabs/" + path->filename().string();
  // The folder is dereferenced without a test because hub_tab_path, which has just succeeded,
  // fails when there is none.
  if (auto written = write_beneath(*claude_folder(), relative, html); !written)
    return fail("write: " + written.error());
  return display_path(*path);
}

Status memory_hub_tab_delete(std::string_view id) {
  auto path = hub_tab_path(id);
  if (!path) return fail(path.error());
  // Deleting a tab that does not exist succeeds, so a repeated delete is harmless. fs::remove
  // likewise reports no error if the file goes away in between.
  if (!exists_at(*path)) return {};
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return fail("remove: " + ec.message());
  return {};
}

bool memory_onboarded() {
  auto claude = claude_folder();
  // Without a home folder the answer is yes, since memory_mark_onboarded could not store the
  // marker and the question would come back each time.
  return !claude || exists_at(*claude / "memory-hub" / ".onboarded");
}

Status memory_mark_onboarded() {
  auto claude = claude_folder();
  if (!claude) return fail("no home");
  fs::path hub = *claude / "memory-hub";
  if (auto made = make_folders(hub); !made) return made;
  // The marker's existence is what memory_onboarded tests; the content "1" is not read there.
  if (auto written = write_beneath(*claude, "memory-hub/.onboarded", "1"); !written)
    return fail("write: " + written.error());
  return {};
}

}  // namespace korvane
