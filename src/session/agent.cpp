/*
 * Picks the program for an agent kind, finds the bridge program, and edits the Codex configuration
 * in two passes. Each pass loads config.toml into a document, returns to the file only if its
 * entry is not yet as wanted, and saves through a temporary file. The first pass registers the
 * bridge as a server, the second marks the working folder as trusted. They are independent: a
 * failure in the first is logged and the second still runs, on a freshly loaded document.
 */
#include "session/agent.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/atomic_file.hpp"
#include "util/log.hpp"
#include "util/toml_edit.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

constexpr const char* log_prefix = "[agent]";
constexpr const char* server_name = "korvane";
constexpr const char* session_variable = "KORVANE_SESSION_ID";

// The error_code overload does not throw: a path that cannot be examined counts as no file, and
// the search for the bridge moves on. A symbolic link to a regular file passes, since the check
// follows links.
bool exists_as_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void skip_server(const std::string& reason) { log_line(log_prefix, "codex MCP 登録をスキップ: " + reason); }
void skip_trust(const std::string& reason) { log_line(log_prefix, "codex trust 登録をスキップ: " + reason); }

// Reads and parses the configuration; a missing file is an empty document. A file
// that cannot be read or parsed is never rewritten.
Result<TomlDocument> load_config(const std::filesystem::path& file) {
  auto text = read_file_if_exists(file);
  if (!text) return fail("~/.codex/config.toml の読み込みに失敗: " + text.error());
  auto doc = TomlDocument::parse(text->value_or(std::string()));
  if (!doc) return fail("~/.codex/config.toml の解析に失敗: " + doc.error());
  return doc;
}

Status save_config(const std::filesystem::path& folder, const std::filesystem::path& file,
                   const TomlDocument& doc) {
  std::error_code ec;
  // A folder that already exists is not an error here, so this runs before each save.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("~/.codex の作成に失敗: " + ec.message());
  if (auto s = write_toml_atomically(file, doc.text()); !s)
    return fail("~/.codex/config.toml の書き込みに失敗: " + s.error());
  return {};
}

// A null node or one that is not an array counts as not holding the variable. An element that is
// not a string yields an empty optional, which never equals the name.
bool has_session_variable(const toml::node* env_vars) {
  const auto* array = env_vars ? env_vars->as_array() : nullptr;
  if (!array) return false;
  for (const auto& element : *array)
    if (element.value<std::string>() == std::optional<std::string>(session_variable)) return true;
  return false;
}

// Pass 1: the bridge's server table.
Status register_server(TomlDocument& doc, const std::string& command) {
  const TomlPath table = {"mcp_servers", server_name};
  if (auto s = doc.ensure_header_table(table); !s) return s;
  if (auto s = doc.set_value(table, "command", toml_quote(command)); !s) return s;
  // `command` is set on each registration, but `args` only when missing, so arguments the user has
  // put there survive.
  if (!doc.find({"mcp_servers", server_name, "args"}))
    if (auto s = doc.set_value(table, "args", "[]"); !s) return s;
  const auto* env_vars = doc.find({"mcp_servers", server_name, "env_vars"});
  if (!has_session_variable(env_vars)) {
    if (!env_vars) {
      if (auto s = doc.set_value(table, "env_vars", "[" + toml_quote(session_variable) + "]"); !s) return s;
    } else if (env_vars->is_array()) {
      // Appending keeps the names already listed; setting the value anew would drop them.
      if (auto s =
              doc.append_to_array({"mcp_servers", server_name, "env_vars"}, toml_quote(session_variable));
          !s)
        return s;
    }
  }
  return doc.make_implicit({"mcp_servers"});
}

// Pass 2: the folder's trust entry.
Status register_trust(TomlDocument& doc, const std::string& cwd) {
  // `cwd` is a single key of the path, so a folder such as /home/me/a.b stays one table name and
  // is not split at the dot.
  const TomlPath table = {"projects", cwd};
  if (auto s = doc.ensure_header_table(table); !s) return s;
  if (auto s = doc.set_value(table, "trust_level", toml_quote("trusted")); !s) return s;
  return doc.make_implicit({"projects"});
}

}  // namespace

std::string agent_program(AgentKind kind) {
  const char* variable = kind == AgentKind::codex ? "KORVANE_CODEX_BIN" : "KORVANE_CLAUDE_BIN";
  const char* value = std::getenv(variable);
  if (value != nullptr && is_valid_utf8(value)) return value;
  return kind == AgentKind::codex ? "codex" : "claude";
}

std::optional<std::filesystem::path> find_bridge_program(
    const std::optional<std::filesystem::path>& executable_folder) {
  // Each candidate must exist as a regular file to be chosen; otherwise the next place is tried.
  if (executable_folder) {
    auto beside = *executable_folder / "korvane-mcp";
    if (exists_as_file(beside)) return beside;
  }
  if (auto profile = profile_dir()) {
    auto text = read_file_if_exists(*profile / ".claude.json");
    if (text && *text) {
      // With exceptions turned off, malformed JSON gives a discarded value. That is not an object,
      // so the search falls through to PATH instead of throwing.
      auto json = nlohmann::json::parse(**text, nullptr, false);
      if (json.is_object()) {
        auto servers = json.find("mcpServers");
        if (servers != json.end() && servers->is_object()) {
          auto server = servers->find(server_name);
          if (server != servers->end() && server->is_object()) {
            auto command = server->find("command");
            // The recorded path can outlast the program it names, so it is used only while a file
            // is still there.
            if (command != server->end() && command->is_string() &&
                exists_as_file(command->get<std::string>()))
              return std::filesystem::path(command->get<std::string>());
          }
        }
      }
    }
  }
  if (auto found = find_on_path("korvane-mcp")) return std::filesystem::path(*found);
  return std::nullopt;
}

Status write_toml_atomically(const std::filesystem::path& target, std::string_view text) {
  // replace_extension swaps the last extension, so config.toml becomes config.toml.korvane-tmp.
  // The temporary name stays in the target's own folder, which keeps the rename within one file
  // system.
  return replace_file_atomically(target, text, [](const std::filesystem::path& real) {
    auto temp = real;
    return temp.replace_extension(".toml.korvane-tmp");
  });
}

void register_codex_mcp(AgentKind kind, const std::string& cwd) {
  register_codex_mcp(kind, cwd, executable_dir());
}

void register_codex_mcp(AgentKind kind, const std::string& cwd,
                        const std::optional<std::filesystem::path>& executable_folder) {
  if (kind != AgentKind::codex) return;
  auto profile = profile_dir();

  // Pass 1.
  if (!profile) {
    skip_server("HOME が取れません");
  } else if (auto bridge = find_bridge_program(executable_folder); !bridge) {
    skip_server("korvane-mcp の実体が見つかりません");
  } else {
    auto folder = *profile / ".codex";
    auto file = folder / "config.toml";
    // The path goes into a TOML file, which must be UTF-8, and a file name may hold other bytes.
    std::string command = replace_invalid_utf8(bridge->string());
    auto doc = load_config(file);
    if (!doc) {
      skip_server(doc.error());
    } else {
      const auto* current = doc->find({"mcp_servers", server_name, "command"});
      // Both parts must match before the write is skipped. If the bridge has moved, the command
      // differs and is rewritten; if only the session variable is missing, the same path adds it.
      bool done = current && current->value<std::string>() == std::optional<std::string>(command) &&
                  has_session_variable(doc->find({"mcp_servers", server_name, "env_vars"}));
      if (!done) {
        if (auto s = register_server(*doc, command); !s)
          skip_server("~/.codex/config.toml を編集できません: " + s.error());
        else if (auto saved = save_config(folder, file, *doc); !saved)
          skip_server(saved.error());
        else
          log_line(log_prefix, "codex に korvane MCP を登録しました: " + file.string());
      }
    }
  }

  // Pass 2 reads the file again, so it sees what pass 1 wrote.
  if (!profile) {
    skip_trust("HOME が取れません");
    return;
  }
  auto folder = *profile / ".codex";
  auto file = folder / "config.toml";
  auto doc = load_config(file);
  if (!doc) {
    skip_trust(doc.error());
    return;
  }
  const auto* level = doc->find({"projects", cwd, "trust_level"});
  // An entry that is already trusted leaves the file unwritten. Any other level, or none, is set
  // to "trusted" below.
  if (level && level->value<std::string>() == std::optional<std::string>("trusted")) return;
  if (auto s = register_trust(*doc, cwd); !s) {
    skip_trust("~/.codex/config.toml を編集できません: " + s.error());
    return;
  }
  if (auto saved = save_config(folder, file, *doc); !saved) {
    skip_trust(saved.error());
    return;
  }
  log_line(log_prefix, "codex に " + cwd + " を trusted 登録しました");
}

}  // namespace korvane
