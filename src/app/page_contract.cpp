#include "app/page_contract.hpp"

#include "browser/webview.hpp"
#include "records/memory_progress.hpp"
#include "records/usage_poller.hpp"
#include "session/agentui.hpp"
#include "session/page_requests.hpp"
#include "session/records.hpp"
#include "session/watch.hpp"

namespace korvane {

const std::vector<PageEvent>& page_events() {
  using command_detail::ts_type_of;
  static const std::vector<PageEvent> events = {
      {"session://state", &ts_type_of<SessionStateEvent>},
      {"watch://changed", &ts_type_of<std::vector<WatchEntry>>},
      {"memory://progress", &ts_type_of<MemoryProgress>},
      {"usage://updated", &ts_type_of<UsageReport>},
      {"usage://codex", &ts_type_of<UsageReport>},
      {"mcp://socket-info-conflict", &ts_type_of<std::string>},
      {"mcp://open-markdown", &ts_type_of<MarkdownRequest>},
      {"mcp://open-canvas", &ts_type_of<CanvasRequest>},
      {"mcp://open-dev-preview", &ts_type_of<PreviewRequest>},
      {"mcp://notify", &ts_type_of<NotifyRequest>},
      {"mcp://kill-session", &ts_type_of<KillRequest>},
      {"mcp://spawn-session", &ts_type_of<SpawnRequest>},
      {"agentui://line", &ts_type_of<AgentUiLine>},
      {"agentui://stderr", &ts_type_of<AgentUiLine>},
      {"agentui://exit", &ts_type_of<AgentUiExit>},
      {"agentui://approval", &ts_type_of<ApprovalRequest>},
      {"agentui://approval-done", &ts_type_of<ApprovalDone>},
      {"browser://nav", &ts_type_of<BrowserNav>},
      // The dev preview's picker describes the picked element as it likes.
      {"devview://picked", &ts_type_of<nlohmann::json>},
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
    out += std::string(arg.key) + (arg.optional ? "?: " : ": ") +
           arg.type(declarations, JsonDirection::read);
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
    events += "  " + quoted_key(event.name) + ": " +
              event.payload(declarations, JsonDirection::written) + ";\n";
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
