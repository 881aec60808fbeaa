#include "session/register.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "session/agentui.hpp"
#include "session/registry.hpp"
#include "session/session_commands.hpp"
#include "session/watch.hpp"
#include "util/json_write.hpp"

namespace korvane {

namespace {

// The record arguments, read by member names or as an array of their fields in order.
struct CreateArgsArg {
  CreateSessionArgs value;
};
Status decode_json(JsonValue&& value, CreateArgsArg& out) {
  return decode_struct_into(std::move(value), "CreateSessionArgs", out.value);
}

struct StartArgsArg {
  StartArgs value;
};
Status decode_json(JsonValue&& value, StartArgsArg& out) {
  return decode_struct_into(std::move(value), "StartArgs", out.value);
}

}  // namespace

void register_session_commands(CommandTable& table) {
  table.add_calling(
      "session_create",
      [](const AppHandle& app, CreateArgsArg args) -> Result<JsonText> {
        auto info = session_create(app, std::move(args.value));
        if (!info) return fail(info.error());
        return JsonText{session_info_text(*info)};
      },
      app_arg, arg<CreateArgsArg>("args"));
  table.add_calling("session_attach", session_attach, app_arg, arg<Uuid>("id"),
                    channel_arg("onOutput"));
  table.add_calling("session_write", session_write, app_arg, arg<Uuid>("id"),
                    arg<std::string>("data"), arg<std::optional<InputOrigin>>("inputOrigin"));
  table.add_calling("session_resize", session_resize, app_arg, arg<Uuid>("id"),
                    arg<uint16_t>("cols"), arg<uint16_t>("rows"));
  table.add_calling("session_kill", session_kill, app_arg, arg<Uuid>("id"));
  table.add_calling(
      "session_list",
      [](const AppHandle& app) { return JsonText{session_list_text(session_list(app))}; },
      app_arg);
  // The rail's status files in one call rather than one read per session.
  table.add_calling(
      "session_status_files",
      [](const std::vector<StatusFileRequest>& requests) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (auto& texts : read_status_files(requests)) {
          nlohmann::ordered_json item = nlohmann::ordered_json::array();
          item.push_back(texts.own ? nlohmann::ordered_json(*texts.own) : nullptr);
          item.push_back(texts.shared ? nlohmann::ordered_json(*texts.shared) : nullptr);
          out.push_back(std::move(item));
        }
        return out;
      },
      arg<std::vector<StatusFileRequest>>("requests"));
  table.add_calling(
      "watch_list",
      [](const AppHandle& app) { return JsonText{watch_entries_text(watch_list(app->watch))}; },
      app_arg);

  table.add_calling(
      "agentui_start",
      [](const AppHandle& app, StartArgsArg args) {
        return agentui_start(app, app->agentui, args.value);
      },
      app_arg, arg<StartArgsArg>("args"));
  table.add_calling(
      "agentui_send",
      [](const AppHandle& app, std::string id, std::string text) {
        return agentui_send(app->agentui, id, text);
      },
      app_arg, arg<std::string>("id"), arg<std::string>("text"));
  // Holds the dispatch thread until the stopped program has ended.
  table.add_calling(
      "agentui_stop",
      [](const AppHandle& app, std::string id) { return agentui_stop(*app, app->agentui, id); },
      app_arg, arg<std::string>("id"));
  table.add_calling(
      "agentui_answer",
      [](const AppHandle& app, std::string req_id, bool allow, std::optional<std::string> message) {
        return agentui_answer(app->agentui, req_id, allow, std::move(message));
      },
      app_arg, arg<std::string>("reqId"), arg<bool>("allow"),
      arg<std::optional<std::string>>("message"));
}

}  // namespace korvane
