/*
 * Answers JSON-RPC requests read line by line and passes tool calls to a host on the loopback
 * interface. A line is decoded, then dispatched: the handshake and the tool list are answered
 * here, while a tool call looks up the host's endpoint, reshapes its arguments, makes one HTTP
 * exchange and wraps the JSON reply as text content. Failures travel as Result values and become
 * JSON-RPC errors in one place. Requests are handled one at a time, and large texts are moved or
 * released early so that few copies exist together.
 */
#include "mcp/mcp_bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <tuple>

#include "mcp/mcp_tools.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/line_reader.hpp"
#include "socket_info/socket_info.hpp"
#include "util/http_head.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

// `id` is kept as raw JSON because a client may use a number or a string, and it must come back
// unchanged.
struct McpRequest {
  std::string jsonrpc;
  std::optional<nlohmann::json> id;
  std::string method;
  std::optional<nlohmann::json> params;

  static constexpr auto json_fields() {
    return std::tuple{json_field("jsonrpc", &McpRequest::jsonrpc), json_field("id", &McpRequest::id),
                      json_field("method", &McpRequest::method), json_field("params", &McpRequest::params)};
  }
};

// How a tool's arguments become the host's `params`: `session` keeps them and adds the session id,
// `unit` sends none, `passthrough` sends them untouched, and the others pick out named members.
enum class BodyShape {
  session,
  markdown,
  canvas,
  dev_preview,
  notify,
  approval,
  unit,
  passthrough,
};

struct ToolShape {
  std::string_view name;
  BodyShape shape;
};

// forward_body accepts only names in this table, so a new tool needs a row here and a larger array
// size, besides its entry in the tool list.
constexpr std::array<ToolShape, 24> tool_shapes = {{
    {"sessions_list", BodyShape::session},
    {"session_read", BodyShape::session},
    {"session_send", BodyShape::session},
    {"session_kill", BodyShape::session},
    {"session_wait", BodyShape::session},
    {"session_spawn", BodyShape::session},
    {"open_markdown", BodyShape::markdown},
    {"open_canvas", BodyShape::canvas},
    {"open_dev_preview", BodyShape::dev_preview},
    {"notify", BodyShape::notify},
    {"approval_prompt", BodyShape::approval},
    {"screenshot", BodyShape::unit},
    {"screen_ocr", BodyShape::unit},
    {"list_learned", BodyShape::unit},
    {"screen_find_text", BodyShape::passthrough},
    {"screen_find_learned", BodyShape::passthrough},
    {"screen_learn", BodyShape::passthrough},
    {"click", BodyShape::passthrough},
    {"double_click", BodyShape::passthrough},
    {"move_mouse", BodyShape::passthrough},
    {"drag", BodyShape::passthrough},
    {"type_text", BodyShape::passthrough},
    {"key_combo", BodyShape::passthrough},
    {"scroll", BodyShape::passthrough},
}};

// A text argument, or nothing when the arguments are no object or the member is
// absent or not text.
std::optional<std::string> text_argument(const nlohmann::json& arguments, const char* name) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Writes either `result` or `error`, never both. Every failure has the same code, and only the
// message tells them apart.
std::string response_line(const nlohmann::json& id, const Result<nlohmann::json>& outcome) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + to_compact_text(id);
  if (outcome) {
    line += ",\"result\":" + to_compact_text(*outcome);
  } else {
    nlohmann::json error;
    error["code"] = -32000;
    error["message"] = outcome.error();
    line += ",\"error\":" + to_compact_text(error);
  }
  line += '}';
  return line;
}

nlohmann::json initialize_result() {
  nlohmann::json result;
  result["capabilities"] = {{"tools", nlohmann::json::object()}};
  result["protocolVersion"] = "2024-11-05";
  result["serverInfo"] = {{"name", "korvane"}, {"version", "0.39.0"}};
  return result;
}

// The request's arguments are moved on, not copied: a tool call may carry a large text.
Result<nlohmann::json> dispatch(McpRequest& request) {
  if (request.method == "initialize") return initialize_result();
  if (request.method == "tools/list") return nlohmann::json{{"tools", tool_table()}};
  if (request.method == "tools/call") {
    // Missing params become null, in which text_argument finds nothing, so the call ends as
    // "missing name".
    nlohmann::json params = request.params ? std::move(*request.params) : nlohmann::json();
    auto name = text_argument(params, "name");
    if (!name) return fail("missing name");
    auto arguments = params.find("arguments");
    // Absent arguments count as an empty object, so tools without parameters can be called without
    // any.
    return call_tool(*name, arguments != params.end() ? std::move(*arguments) : nlohmann::json::object());
  }
  // Normally sent without an id, in which case reply_to drops this null result.
  if (request.method == "notifications/initialized") return nlohmann::json(nullptr);
  return fail("unknown method: " + request.method);
}

Result<McpRequest> decode_request(std::string_view line) {
  McpRequest request;
  JsonReader reader(line);
  Status decoded = reader.read_struct(request, "McpRequest");
  if (decoded) decoded = reader.finish();
  if (!decoded) return fail(decoded.error());
  return request;
}

// A line that cannot be decoded is answered with a null id, since its own is unknown. A request
// without an id is still carried out, tool call included, and only its answer is dropped; a wrong
// version is answered even then.
std::optional<std::string> reply_to(Result<McpRequest> decoded) {
  if (!decoded) return response_line(nullptr, fail("parse: " + decoded.error()));
  McpRequest& request = *decoded;
  nlohmann::json id = request.id.value_or(nullptr);
  if (request.jsonrpc != "2.0") return response_line(id, fail("not jsonrpc 2.0"));
  auto outcome = dispatch(request);
  if (id.is_null()) return std::nullopt;
  return response_line(id, outcome);
}

// The compact text of `value` short of escapes, so that it can be written into memory
// reserved once: a string that grows as it is written briefly holds a large body twice.
size_t compact_size_estimate(const nlohmann::json& value) {
  // Two for the brackets, then one per element for the comma, or four per member for quotes, colon
  // and comma. {"a":1} is estimated at 2 + 1 + 4 + 24 = 31. Too low a guess only costs a
  // reallocation.
  size_t size = 2;
  switch (value.type()) {
    case nlohmann::json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::array:
      for (const auto& element : value) size += compact_size_estimate(element) + 1;
      return size;
    case nlohmann::json::value_t::object:
      for (const auto& [key, member] : value.items()) size += key.size() + 4 + compact_size_estimate(member);
      return size;
    default: return 24;
  }
}

// What to_compact_text writes, by nlohmann's own writer, into reserved memory.
std::string compact_text_reserved(const nlohmann::json& value) {
  std::string text;
  text.reserve(compact_size_estimate(value));
  // The `replace` handler writes a substitute for invalid UTF-8, where the default one would
  // throw.
  nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(text), ' ',
                                                      nlohmann::json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return text;
}

}  // namespace

// A read error and an absent endpoint give the caller the same message; only the error is also
// logged.
Result<SocketInfo> read_bridge_socket_info(const std::string& path) {
  auto info = read_socket_info_endpoint(path);
  if (!info) {
    // The agent hears only that no korvane was found; the reason goes to the log that
    // the agent keeps of this program's standard error.
    (void)write_all(STDERR_FILENO, "korvane_mcp: socket-info refused: " + info.error() + "\n");
    return fail(std::string(gui_not_running_message));
  }
  // The lookup itself worked but found no endpoint, so there is no reason to log.
  if (!*info) return fail(std::string(gui_not_running_message));
  return std::move(**info);
}

// Unset, blank or invalid UTF-8 all mean no session, which forward_body sends as null. The value
// goes into JSON, hence the UTF-8 check.
std::optional<std::string> caller_session_id() {
  const char* value = std::getenv("KORVANE_SESSION_ID");
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!is_valid_utf8(text) || is_blank(text)) return std::nullopt;
  return std::string(text);
}

// Builds the host's request {"method": tool, "params": ...}. A required text that is missing or
// not a string fails here, before any connection is made.
Result<nlohmann::json> forward_body(std::string_view tool, nlohmann::json arguments,
                                    const std::optional<std::string>& session_id) {
  const ToolShape* found = nullptr;
  for (const auto& entry : tool_shapes)
    if (entry.name == tool) found = &entry;
  if (found == nullptr) return fail("unknown tool: " + std::string(tool));

  nlohmann::json body;
  body["method"] = std::string(tool);
  nlohmann::json params = nlohmann::json::object();
  switch (found->shape) {
    case BodyShape::session:
      if (arguments.is_object()) params = std::move(arguments);
      // Written after the arguments are taken over, so a session_id supplied by the agent is
      // replaced by the caller's own, or by null.
      params["session_id"] = json_or_null(session_id);
      break;
    case BodyShape::markdown: {
      auto path = text_argument(arguments, "path");
      if (!path) return fail("missing path");
      params["path"] = *path;
      params["session_id"] = json_or_null(session_id);
      break;
    }
    case BodyShape::canvas: {
      auto path = text_argument(arguments, "path");
      if (!path) return fail("missing path");
      // Optional: null tells the host that no layout was given.
      params["layout"] = json_or_null(text_argument(arguments, "layout"));
      params["path"] = *path;
      params["session_id"] = json_or_null(session_id);
      break;
    }
    case BodyShape::dev_preview: {
      auto url = text_argument(arguments, "url");
      if (!url) return fail("missing url");
      params["layout"] = json_or_null(text_argument(arguments, "layout"));
      params["session_id"] = json_or_null(session_id);
      params["url"] = *url;
      break;
    }
    case BodyShape::notify: {
      auto title = text_argument(arguments, "title");
      if (!title) return fail("missing title");
      auto text = text_argument(arguments, "body");
      if (!text) return fail("missing body");
      params["body"] = *text;
      params["title"] = *title;
      break;
    }
    case BodyShape::approval: {
      // This shape never fails: without an input the host gets an empty object, and without a name
      // the placeholder, so the approval is still forwarded.
      auto input = arguments.is_object() ? arguments.find("input") : arguments.end();
      params["input"] =
          arguments.is_object() && input != arguments.end() ? std::move(*input) : nlohmann::json::object();
      params["tool_name"] = text_argument(arguments, "tool_name").value_or("(unknown tool)");
      break;
    }
    // Returns with no `params` member at all: {"method":"screenshot"}.
    case BodyShape::unit: return body;
    case BodyShape::passthrough: params = std::move(arguments); break;
  }
  body["params"] = std::move(params);
  return body;
}

// One connection per call: send head and body, then read the reply to its end. The returned text
// still has its HTTP head.
Result<std::string> http_exchange(const SocketInfo& info, const std::string& body) {
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail("connect: " + errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(info.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (auto connected = connect_socket(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      !connected)
    return fail("connect: " + connected.error());

  // The host may answer and close before taking the whole request (a body over its
  // limit, say): its answer is then already here and is worth more than the write error.
  auto answer_after_failed_write = [&](const std::string& error) -> Result<std::string> {
    // Only a reply with a complete head counts as an answer; otherwise the original write error is
    // reported.
    auto reply = read_to_end(socket.get());
    if (reply && reply->find("\r\n\r\n") != std::string::npos) return reply;
    return fail(error);
  };
  // The head is given the body's size in bytes, so `body` must be final by now.
  std::string head = tool_host_request_head(info.port, info.token, body.size());
  if (auto sent = send_all(socket.get(), head); !sent)
    return answer_after_failed_write("write head: " + sent.error());
  if (auto sent = send_all(socket.get(), body); !sent)
    return answer_after_failed_write("write body: " + sent.error());

  auto reply = read_to_end(socket.get());
  if (!reply) return fail("read: " + reply.error());
  return reply;
}

// Everything up to the first blank line is dropped, the status line included; without a blank line
// the body is taken as empty.
Result<nlohmann::json> tool_result_from_reply(std::string_view reply) {
  size_t split = reply.find("\r\n\r\n");
  std::string_view body = split == std::string_view::npos ? std::string_view() : reply.substr(split + 4);
  auto value = parse_json(body);
  // The raw body goes into a JSON error message, so its invalid UTF-8 is replaced first.
  if (!value) return fail("parse: " + value.error() + " -- raw=" + replace_invalid_utf8(body));
  nlohmann::json item;
  // The host's whole JSON value becomes a string: a reply {"ok":true} arrives at the agent as that
  // text, not as an object.
  item["text"] = to_compact_text(to_nlohmann(*value));
  item["type"] = "text";
  nlohmann::json result;
  result["content"] = nlohmann::json::array({std::move(item)});
  return result;
}

Result<nlohmann::json> call_tool(std::string_view name, nlohmann::json arguments) {
  // Looked up anew for each call, so an endpoint that changes between calls is picked up.
  auto info = read_bridge_socket_info(socket_info_path());
  if (!info) return fail(info.error());
  std::string text;
  {
    // Only the text is kept while the host is called.
    auto body = forward_body(name, std::move(arguments), caller_session_id());
    if (!body) return fail(body.error());
    text = compact_text_reserved(*body);
  }
  auto reply = http_exchange(*info, text);
  if (!reply) return fail(reply.error());
  return tool_result_from_reply(*reply);
}

std::optional<std::string> mcp_reply_for_line(std::string_view line) {
  return reply_to(decode_request(line));
}

// Returns 0 when the reader yields something other than a line, and 1 when a reply cannot be
// written, since the client can then no longer be answered.
int serve_stdio(int in_fd, int out_fd) {
  LineReader input(in_fd);
  for (;;) {
    auto next = input.read_line_trimmed();
    auto* line = std::get_if<std::string>(&next);
    if (line == nullptr) return 0;
    // Blank lines are passed over without a parse error.
    if (line->empty()) continue;
    auto decoded = decode_request(*line);
    // The line is given back before the call, which holds its own copy of the arguments.
    std::string().swap(*line);
    auto reply = reply_to(std::move(decoded));
    if (!reply) continue;
    *reply += '\n';
    if (auto written = write_all(out_fd, *reply); !written) {
      std::string message = "korvane_mcp: failed to write a reply: " + written.error() + "\n";
      (void)write_all(STDERR_FILENO, message);
      return 1;
    }
  }
}

}  // namespace korvane
