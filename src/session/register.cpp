/*
 * Fills the command table with the session, watch-list and agentui commands. Each entry ties a
 * command name to a callable and then describes where each of its parameters comes from, in
 * parameter order: the app state, a named argument or a channel. Functions whose parameters
 * already fit are passed as they are; the others sit in a lambda that picks the needed part out of
 * the app state or reshapes the result.
 */
#include "session/register.hpp"

#include "app/commands.hpp"
#include "session/agentui.hpp"
#include "session/registry.hpp"
#include "session/session_commands.hpp"
#include "session/watch.hpp"

namespace korvane {

void register_session_commands(CommandTable& table) {
  table.add_calling(
      "session_create",
      [](const StateHandlePtr& app, CreateSessionArgs args) { return session_create(app, std::move(args)); },
      app_arg, arg<CreateSessionArgs>("args"));
  table.add_calling("session_attach", session_attach, app_arg, arg<Uuid>("id"), channel_arg("onOutput"));
  // The strings given to arg() are the names callers use, so they are part of the interface:
  // renaming the C++ parameter is harmless, renaming the string is not.
  table.add_calling("session_write", session_write, app_arg, arg<Uuid>("id"), arg<std::string>("data"),
                    arg<std::optional<InputOrigin>>("inputOrigin"));
  table.add_calling("session_resize", session_resize, app_arg, arg<Uuid>("id"), arg<uint16_t>("cols"),
                    arg<uint16_t>("rows"));
  table.add_calling("session_kill", session_kill, app_arg, arg<Uuid>("id"));
  table.add_calling(
      "session_list", [](const StateHandlePtr& app) { return session_list(app); }, app_arg);
  // The rail's status files in one call rather than one read per session: per request
  // the own file's text and the shared file's text.
  table.add_calling(
      "session_status_files",
      [](const std::vector<StatusFileRequest>& requests) {
        // One pair per result and in the same order, the own text first and the shared one second.
        // Both halves have the same type, so swapping them would still compile.
        std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> out;
        for (auto& texts : read_status_files(requests))
          out.emplace_back(std::move(texts.own), std::move(texts.shared));
        return out;
      },
      arg<std::vector<StatusFileRequest>>("requests"));
  table.add_calling(
      "watch_list", [](const StateHandlePtr& app) { return watch_list(app->watch); }, app_arg);

  table.add_calling(
      "agentui_start",
      [](const StateHandlePtr& app, StartArgs args) { return agentui_start(app, app->agentui, args); },
      app_arg, arg<StartArgs>("args"));
  table.add_calling(
      "agentui_send",
      [](const StateHandlePtr& app, std::string id, std::string text) {
        return agentui_send(app->agentui, id, text);
      },
      app_arg, arg<std::string>("id"), arg<std::string>("text"));
  // Holds the dispatch thread until the stopped program has ended.
  table.add_calling(
      "agentui_stop",
      [](const StateHandlePtr& app, std::string id) { return agentui_stop(*app, app->agentui, id); }, app_arg,
      arg<std::string>("id"));
  // An answer is addressed by request id, not by the run's id that send and stop take.
  table.add_calling(
      "agentui_answer",
      [](const StateHandlePtr& app, std::string req_id, bool allow, std::optional<std::string> message) {
        return agentui_answer(app->agentui, req_id, allow, std::move(message));
      },
      app_arg, arg<std::string>("reqId"), arg<bool>("allow"), arg<std::optional<std::string>>("message"));
}

}  // namespace korvane
