/*
 * Builds the JSON list of tools offered to agents, each with a name, a help text and a JSON Schema
 * for its arguments. `tool_table` states the entries as braced literals, `tool` turns one entry
 * into a JSON object, and `Arg` carries one argument from the first to the second. Texts and
 * choice lists used by several tools stand as constants above both. Nothing here runs a tool or
 * checks a call: the result is plain data, and no mutable state is shared between calls.
 */
#include "mcp/mcp_tools.hpp"

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "util/json_write.hpp"

namespace korvane {
namespace {

using nlohmann::json;

// One argument of a tool, filled by position from the braces in `tool_table`, so reordering the
// fields would change what those entries mean. The views own nothing: they point at string
// literals and at the constexpr arrays below, which live as long as the program, and `tool` copies
// the text into JSON before it returns.
struct Arg {
  std::string_view name;
  // A JSON Schema type name, copied unchecked; the table uses string, boolean, integer and object.
  std::string_view type;
  // When empty, the schema gets no `description` member. An entry with choices but no help text
  // passes `{}` here to reach the next field, as the `button` argument of `click` does.
  std::string_view description = {};
  // When empty, the schema gets no `enum`; otherwise the values go there in the given order. The
  // span only refers to its array, which must outlive the call of `tool`.
  std::span<const std::string_view> choices = {};
};

// Choices for the `layout` argument of `open_canvas` and `open_dev_preview`. A sixth value does
// not compile until the 5 is raised, while raising the 5 alone would add an empty string to the
// choices.
constexpr std::array<std::string_view, 5> layouts = {"split-right", "split-bottom", "fullscreen", "floating",
                                                     "drawer"};
constexpr std::array<std::string_view, 3> buttons = {"left", "right", "middle"};
// Choices for the `agent` argument of `session_spawn`, whose help text names the same two values,
// so the two change together.
constexpr std::array<std::string_view, 2> agents = {"claude", "codex"};
constexpr std::string_view session_id_help = "Session id from sessions_list";
// The default is told in prose only, since `tool` writes no `default` member; the value named here
// has to stay one of `layouts`.
constexpr std::string_view layout_help =
    "Preferred layout; defaults to split-right (shares the pane width with the terminal)";

// One tool object; json objects keep their members in byte order, which is the order
// agents receive them in.
json tool(std::string_view name, std::string_view description, std::initializer_list<Arg> args,
          std::initializer_list<std::string_view> required = {}) {
  // Starts as an empty object because a default-constructed json is null: a tool without
  // arguments, such as `screenshot`, thus still gets `"properties": {}`.
  json properties = json::object();
  for (const auto& arg : args) {
    // The doubled braces matter: nlohmann turns a list into an object when its elements are all
    // two-element arrays that start with a string, here giving `{"type": "string"}`. Single braces
    // would give the array `["type", "string"]`.
    json schema = {{"type", arg.type}};
    if (!arg.description.empty()) schema["description"] = arg.description;
    if (!arg.choices.empty()) {
      // The reference stays valid through the loop, as `schema` is not moved from until the
      // choices are in. For the `button` of `click` the result is `{"enum": ["left", "right",
      // "middle"], "type": "string"}`.
      json& choices = schema["enum"] = json::array();
      for (auto choice : arg.choices) choices.push_back(choice);
    }
    // Should two arguments of one tool share a name, the later schema would silently replace the
    // earlier one.
    properties[std::string(arg.name)] = std::move(schema);
  }
  json input_schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // Left out when no argument is mandatory, as for `session_spawn`, whose four arguments are all
  // optional.
  if (required.size() != 0) {
    json& names = input_schema["required"] = json::array();
    // Unlike the properties, which are sorted by name, this array keeps the order given: `scroll`
    // yields x, y, dx, dy. The names are not compared with `args`, so a misspelt one would demand
    // an argument that the schema does not describe.
    for (auto name : required) names.push_back(name);
  }
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

}  // namespace

// Built anew on each call and returned by value, so a caller may change its copy freely. The
// header states the number of tools and has to change with an entry added or removed.
json tool_table() {
  // Adjacent literals are joined with nothing between them, so a piece must end in a space where
  // the sentence goes on. Limits named in the texts, such as the 600 seconds of `session_wait`, do
  // not reach the schema, which holds just type, description and enum for an argument. Some texts
  // go beyond ASCII and must stay valid UTF-8, since nlohmann's `dump` throws on other bytes by
  // default.
  return json::array({
      tool("sessions_list",
           "List the other agent sessions open in korvane (id, label, cwd, agent, status). Use "
           "this when acting as a parent/orchestrator session that supervises the other "
           "terminals. `isSelf: true` marks your own session — never drive that one.\n\n"
           "Each entry also carries cost signals: `ptyBytes` (cumulative output for that "
           "session), `idleSec` (seconds since its last output) and `heavy` (ptyBytes past the "
           "threshold). An open session keeps costing, because its whole conversation is re-read "
           "on every turn — a long-lived child gets MORE expensive per turn, not less. When a "
           "child is `heavy`, or has been idle long enough that its work is done, collect what it "
           "produced (have it write results to a file rather than reading its screen) and close "
           "it with session_kill. Do not keep finished children around as scratch space.",
           {}),
      tool("session_read",
           "Read another session's terminal screen as plain text. Reliable for Claude sessions. "
           "KNOWN LIMITATION: for Codex sessions the screen can be stale (it may show an earlier "
           "part of the conversation), so do NOT rely on it to collect a Codex agent's answer — "
           "have that agent write its result to a file instead, and use session_wait to know "
           "when it is done.",
           {{"id", "string", session_id_help}}, {"id"}),
      tool("session_send",
           "Type an instruction into another session and submit it, as if the user typed it. Use "
           "this to delegate work to that agent, answer its question, or approve a prompt. You "
           "cannot send to your own session.",
           {{"id", "string", session_id_help},
            {"submit", "boolean",
             "Press Enter after typing (default true). Set false to only type, e.g. to fill an "
             "answer without sending."},
            {"text", "string", "Text to type into the session"}},
           {"id", "text"}),
      tool("session_kill",
           "Close another session (a child agent you spawned) when its work is done. Cannot kill "
           "your own session.",
           {{"id", "string", session_id_help}}, {"id"}),
      tool("session_wait",
           "Block until another session stops working and settles (back to waiting for input, "
           "waiting for approval, or exited). The result includes inputOrigin (human/agent/system) "
           "and approvalTool. If a child you instructed returns awaiting-approval with "
           "inputOrigin=agent, do not leave it unnoticed: inspect it, then either do the "
           "privileged step in the parent, deny it with guidance, or report the blocker to the "
           "user. Human-origin approvals should remain in that child for the user to decide "
           "locally.",
           {{"id", "string", session_id_help},
            {"timeout_secs", "integer", "Max seconds to wait (default 120, max 600)"}},
           {"id"}),
      tool("session_spawn",
           "Open a new agent session in korvane. The agent can be 'claude' or 'codex' regardless "
           "of which agent you are — mixing them is supported. Returns after requesting the "
           "launch; find the new session's id with sessions_list.",
           {{"agent", "string", "Which CLI to run (default: the user's configured default)", agents},
            {"codex_full_access", "boolean",
             "For Codex only: launch without approval prompts or sandbox. Use only when the user "
             "explicitly requests full access."},
            {"cwd", "string",
             "Absolute path of the directory to open. Optional: if omitted, the child inherits "
             "YOUR OWN working directory (the same department/repo you are in). Only pass a path "
             "when you want the child to run somewhere else — a different repo or a "
             "subdirectory."},
            {"label", "string", "Optional label shown in the UI"}}),
      tool("open_canvas",
           "Show a finished HTML page (a \"canvas\") inside the korvane session, side by side "
           "with the terminal. THIS IS THE DEFAULT WAY TO DELIVER ANY RESEARCH RESULT, REPORT, "
           "SUMMARY, COMPARISON, DASHBOARD OR ANALYSIS to the user: write a self-contained .html "
           "file, then open it here. Prefer this over writing a .md file and calling "
           "open_markdown: Markdown is for text the user will edit or commit, a canvas is for "
           "something they will look at. Design it to fit one screen: full width, no vertical "
           "scrolling, big numbers and a one-line conclusion up front, details behind a second "
           "layer (panels / tabs / disclosure).",
           {{"layout", "string", layout_help, layouts},
            {"path", "string",
             "Absolute path to a self-contained .html file (inline all CSS/JS; no external CDN)"}},
           {"path"}),
      tool("open_markdown",
           "Open a Markdown file inside the korvane session's floating viewer. Use this when the "
           "user wants to read or preview a Markdown file inside korvane instead of an external "
           "editor.",
           {{"path", "string", "Absolute path to the .md file"}}, {"path"}),
      tool("open_dev_preview",
           "Open a web URL inside the korvane session's embedded dev-preview WebView. Use this for "
           "previewing the user's own web app (e.g., a local dev server at http://localhost:3000) "
           "so the user can see it without leaving korvane.",
           {{"layout", "string", layout_help, layouts},
            {"url", "string", "URL to load (http:// or https://)"}},
           {"url"}),
      tool("approval_prompt",
           "Ask the korvane user to approve or reject a tool call. korvane shows the request in "
           "its own UI and blocks until the person answers. This is wired automatically for "
           "korvane's UI mode (--permission-prompt-tool); you do not normally call it yourself.",
           {{"input", "object"}, {"tool_name", "string"}}, {"tool_name"}),
      tool("notify",
           "Send a desktop notification through korvane (shown by the desktop notification service).",
           {{"body", "string"}, {"title", "string"}}, {"title", "body"}),
      tool("screenshot",
           "Capture the primary monitor and save a PNG. Returns {path,width,height,scale}. "
           "width/height are physical pixels; divide pixel coordinates by `scale` to get click "
           "coordinates.",
           {}),
      tool("screen_ocr",
           "Screenshot the primary monitor and OCR it (Apple Vision, ja+en). Returns "
           "{image,width,height,scale,lines:[{text,conf,x,y,w,h}]} where x,y,w,h are physical "
           "pixels.",
           {}),
      tool("screen_find_text",
           "Screenshot + OCR, then fuzzy-match `query` against on-screen text. Returns the best "
           "match with click_x/click_y already scale-corrected (ready to pass to `click`).",
           {{"query", "string", "Text to find on screen (fuzzy, NFKC, whitespace-insensitive)"}}, {"query"}),
      tool("screen_find_learned",
           "Screenshot, then locate a previously learned named template on screen via NCC "
           "template matching. Returns click_x/click_y (scale-corrected) and match score.",
           {{"name", "string"}}, {"name"}),
      tool("screen_learn",
           "Screenshot, then crop the logical-point region (x,y,w,h) and save it as a named "
           "template for later `screen_find_learned`. Coordinates are logical points (click "
           "coordinate space).",
           {{"h", "integer"}, {"name", "string"}, {"w", "integer"}, {"x", "integer"}, {"y", "integer"}},
           {"name", "x", "y", "w", "h"}),
      tool("list_learned",
           "List all learned desktop templates (name, size, hit count, last matched position).", {}),
      tool("click", "Move the mouse to (x,y) in logical points and click. button defaults to 'left'.",
           {{"button", "string", {}, buttons}, {"x", "integer"}, {"y", "integer"}}, {"x", "y"}),
      tool("double_click", "Double-click at (x,y) in logical points.", {{"x", "integer"}, {"y", "integer"}},
           {"x", "y"}),
      tool("move_mouse", "Move the mouse to (x,y) in logical points without clicking.",
           {{"x", "integer"}, {"y", "integer"}}, {"x", "y"}),
      tool("drag",
           "Press at (x1,y1), move to (x2,y2), release — a drag (also used for text selection). "
           "Logical points. button defaults to 'left'.",
           {{"button", "string", {}, buttons},
            {"x1", "integer"},
            {"x2", "integer"},
            {"y1", "integer"},
            {"y2", "integer"}},
           {"x1", "y1", "x2", "y2"}),
      tool("type_text", "Type a string at the current focus via synthesized keystrokes.",
           {{"text", "string"}}, {"text"}),
      tool("key_combo",
           "Press a keyboard shortcut like 'cmd+c' or 'ctrl+shift+t'. Modifiers: cmd/meta, ctrl, "
           "shift, alt/option. Final key: a single char or a named key (enter, tab, esc, space, "
           "backspace, delete, up/down/left/right).",
           {{"combo", "string"}}, {"combo"}),
      tool("scroll", "Move to (x,y) and scroll by (dx,dy) wheel ticks. Logical points.",
           {{"dx", "integer"}, {"dy", "integer"}, {"x", "integer"}, {"y", "integer"}},
           {"x", "y", "dx", "dy"}),
  });
}

}  // namespace korvane
