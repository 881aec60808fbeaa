#pragma once

// Which program runs for an agent kind, and the Codex configuration a codex session
// needs: the bridge program registered as an MCP server and the folder trusted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "session/registry.hpp"
#include "util/result.hpp"

namespace korvane {

// The agent program of sessions and headless runs: KORVANE_CLAUDE_BIN /
// KORVANE_CODEX_BIN when set and valid UTF-8 (even empty), else "claude" / "codex".
// Not looked up here.
std::string agent_program(AgentKind kind);

// The bridge program: "korvane-mcp" beside this executable, else the path the user's
// claude registration recorded in ~/.claude.json, else "korvane-mcp" on PATH.
// `executable_folder` is where this program runs from.
std::optional<std::filesystem::path> find_bridge_program(
    const std::optional<std::filesystem::path>& executable_folder);

// Registers the bridge and trusts `cwd` in ~/.codex/config.toml for codex; does
// nothing for claude. Outcomes are logged, never returned: the session goes on.
void register_codex_mcp(AgentKind kind, const std::string& cwd,
                        const std::optional<std::filesystem::path>& executable_folder);
void register_codex_mcp(AgentKind kind, const std::string& cwd);

// Writes through config.toml.korvane-tmp and a rename.
Status write_toml_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace korvane
