/*
 * Binds command names to the functions behind them: memory hub, rules, history, usage and the
 * librarian. Each lambda only forwards, and its `arg` entries stand in the order of its
 * parameters. The two librarian runs, which wait for a child process, go through `add_pool` with
 * an error prefix; the rest go through `add_calling`.
 */
#include "agent_records/register.hpp"

#include "app/commands.hpp"
#include "agent_records/codex_usage.hpp"
#include "agent_records/history_preview.hpp"
#include "agent_records/memory_hub.hpp"
#include "agent_records/memory_librarian.hpp"

namespace korvane {

void register_agent_records_commands(CommandTable& table) {
  table.add_calling("memory_hub_scan", [] { return memory_hub_scan(); });
  table.add_calling("memory_hub_build", [] { return memory_hub_build(); });
  table.add_calling(
      "memory_hub_read", [](const std::string& path) { return memory_hub_read(path); },
      arg<std::string>("path"));

  table.add_calling(
      "memory_hub_tab_read", [](const std::string& id) { return memory_hub_tab_read(id); },
      arg<std::string>("id"));
  table.add_calling(
      "memory_hub_tab_write",
      [](const std::string& id, const std::string& html) { return memory_hub_tab_write(id, html); },
      arg<std::string>("id"), arg<std::string>("html"));
  table.add_calling(
      "memory_hub_tab_delete", [](const std::string& id) { return memory_hub_tab_delete(id); },
      arg<std::string>("id"));
  table.add_calling("memory_onboarded", [] { return memory_onboarded(); });
  table.add_calling("memory_mark_onboarded", [] { return memory_mark_onboarded(); });

  // Not a pure read: when the rules file doesn't exist, the call first writes the default rules.
  table.add_calling("memory_rules_read", [] { return memory_rules_read(); });
  table.add_calling(
      "memory_rules_write", [](const std::string& content) { return memory_rules_write(content); },
      arg<std::string>("content"));
  table.add_calling(
      "memory_rules_apply", [](bool enable) { return memory_rules_apply(enable); }, arg<bool>("enable"));
  table.add_calling("memory_rules_status", [] { return memory_rules_status(); });

  table.add_calling(
      "history_sessions",
      [](const std::vector<std::string>& cwds, const std::optional<uint64_t>& limit) {
        return history_sessions(cwds, limit);
      },
      arg<std::vector<std::string>>("cwds"), arg<std::optional<uint64_t>>("limit"));
  table.add_calling(
      "history_previews", [](const std::vector<PreviewReq>& reqs) { return history_previews(reqs); },
      arg<std::vector<PreviewReq>>("reqs"));
  // Gives only the two refresh signals and returns, so no reading comes back from this command.
  // Requests made before a poller wakes merge into one, since each signal is a single flag.
  table.add_calling("refresh_usage", [] { refresh_usage(); });
  table.add_calling("codex_usage_now", [] { return codex_usage_now(); });

  // The argument's name is "sessionId", unlike the lambda's parameter. Without it, or with an
  // empty one, a new conversation starts; the default limit of 180 s applies.
  table.add_pool(
      "memory_ask", internal_error_prefix,
      [](const std::string& question, const std::optional<std::string>& session_id) {
        return memory_ask(question, session_id);
      },
      arg<std::string>("question"), arg<std::optional<std::string>>("sessionId"));
  // Takes the application's state instead of a named argument, because progress events need its
  // sink during a run of up to 600 s.
  table.add_pool(
      "memory_generate_initial", internal_error_prefix,
      [](const StateHandlePtr& app) { return memory_generate_initial(app->sink); }, app_arg);
}

}  // namespace korvane
