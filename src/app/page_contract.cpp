#include "app/page_contract.hpp"

#include "agent_records/memory_progress.hpp"
#include "agent_records/usage_poller.hpp"
#include "browser/webview.hpp"
#include "session/agentui.hpp"
#include "session/page_requests.hpp"
#include "session/records.hpp"
#include "session/watch.hpp"
#include "toolhost/mcp_host.hpp"
#include "window/updater.hpp"

namespace korvane {

namespace {

template <class Payload>
PageEventShape shape_of(PageEvent<Payload> event) {
  return {event.name, &command_detail::ts_type_of<Payload>};
}

}  // namespace

const std::vector<PageEventShape>& page_events() {
  static const std::vector<PageEventShape> events = {
      shape_of(session_state_event),         shape_of(watch_changed_event),
      shape_of(memory_progress_event),       shape_of(usage_updated_event),
      shape_of(codex_usage_event),           shape_of(socket_info_conflict_event),
      shape_of(open_markdown_event),         shape_of(open_canvas_event),
      shape_of(open_dev_preview_event),      shape_of(notify_event),
      shape_of(kill_session_event),          shape_of(spawn_session_event),
      shape_of(agentui_line_event),          shape_of(agentui_stderr_event),
      shape_of(agentui_exit_event),          shape_of(agentui_approval_event),
      shape_of(agentui_approval_done_event), shape_of(browser_nav_event),
      shape_of(devview_picked_event),        shape_of(update_progress_event),
  };
  return events;
}

namespace {

std::string quoted_key(std::string_view key) {
  bool plain = !key.empty() && key.find_first_of(":/-. ") == std::string_view::npos;
  return plain ? std::string(key) : "'" + std::string(key) + "'";
}

std::string args_type(const CommandShape& shape, TsDeclarations& declarations) {
  if (shape.args.empty()) return "Record<string, never>";
  std::string out;
  for (const auto& arg : shape.args) {
    out += out.empty() ? "{ " : "; ";
    out += std::string(arg.key) + (arg.optional ? "?: " : ": ") + arg.type(declarations, JsonDirection::read);
  }
  return out + " }";
}

}  // namespace

std::string page_contract_text(const CommandTable& table) {
  TsDeclarations declarations;
  std::string commands = "export interface Commands {\n";
  for (const auto& name : table.names()) {
    const auto& shape = table.find(name)->shape;
    std::string args = args_type(shape, declarations);
    std::string result =
        shape.result ? shape.result(declarations, JsonDirection::written) : std::string("void");
    commands += "  " + name + ": { args: " + args + "; result: " + result + " };\n";
  }
  commands += "}\n";
  std::string events = "export interface Events {\n";
  for (const auto& event : page_events()) {
    events +=
        "  " + quoted_key(event.name) + ": " + event.payload(declarations, JsonDirection::written) + ";\n";
  }
  events += "}\n";

  std::string out =
      "// Generated from the back end's command table and record descriptions by the\n"
      "// page_contract program; do not edit. After changing a command or a record, run\n"
      "// `cmake --build build --target page_contract_update`.\n\n"
      "export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };\n\n"
      "// A byte channel handed to a command: the shell sends its reference.\n"
      "export interface ByteChannel {\n  toJSON(): string;\n}\n\n";
  for (const auto& name : declarations.conflicts())
    out += "error: " + name + " is declared twice with different shapes\n\n";
  for (const auto& [name, text] : declarations.declarations()) out += text + "\n\n";
  return out + commands + "\n" + events;
}

}  // namespace korvane
