/*
 * Turns the text messages of web views into command calls: a message is split into id, name and
 * arguments, its name is checked against the permission rules for its origin, and it is then run
 * as a built-in command or handed on to the application. Built-in commands receive the bridge's
 * listener table through their scope, and listeners_of reads that same table.
 */
#include "window/page_bridge.hpp"

#include <utility>

#include "util/json_reader.hpp"
#include "util/text.hpp"
#include "window/interface_permissions.hpp"

namespace korvane {

std::optional<PageMessage> parse_page_message(std::string_view text) {
  size_t first = text.find('\n');
  // Without a first line end there is no second either, so the one test below covers both. In
  // "7\nopen\n{}" first is 1 and second is 6; the arguments start at 7 and may hold line ends of
  // their own.
  size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto id = parse_decimal(text.substr(0, first));
  if (!id) return std::nullopt;
  return PageMessage{*id, std::string(text.substr(first + 1, second - first - 1)),
                     std::string(text.substr(second + 1))};
}

Result<uint64_t> parse_channel_reference(std::string_view reference) {
  std::optional<uint64_t> id;
  if (reference.starts_with(channel_prefix)) id = parse_decimal(reference.substr(channel_prefix.size()));
  if (!id) return fail("invalid channel reference " + std::string(reference));
  return *id;
}

Status receive_child_message(std::string_view webview_label, std::string_view text,
                             const std::function<void(PageMessage message)>& hand_on) {
  auto message = parse_page_message(text);
  if (!message) return fail("not a call message");
  // A child view's page is never ours, whatever it shows.
  CallOrigin origin{std::string(main_label), std::string(webview_label), false};
  if (auto allowed = check_app_command(message->name, origin); !allowed) return allowed;
  hand_on(std::move(*message));
  return {};
}

PageBridge::PageBridge(const AppConfig& config, NativeWindow& window, std::shared_ptr<EventSink> sink,
                       Links links)
    : config_(config), window_(window), sink_(std::move(sink)), links_(std::move(links)) {}

void PageBridge::receive(std::string_view text) {
  auto message = parse_page_message(text);
  if (!message) return;
  // Holds copies of the reply function and the id, not the bridge, so the answer may come after
  // receive has returned.
  CommandResponder respond = [reply = links_.reply, id = message->id](CommandAnswer answer) {
    reply(id, std::move(answer));
  };
  // The shell hands on only what our own top frame sent while our page was shown.
  CallOrigin origin{std::string(main_label), std::string(main_label), true};

  if (message->name.starts_with("plugin:")) {
    if (auto allowed = check_builtin_command(message->name, origin); !allowed)
      return respond(CommandAnswer::error(allowed.error()));
    // Parsed only once the command is allowed; an application command's arguments go on as
    // unparsed text.
    auto args = parse_json(message->args_text);
    if (!args) return respond(CommandAnswer::error(args.error()));
    BuiltinScope scope{window_, config_, listeners_, *sink_};
    return run_builtin_command(scope, message->name, *args, std::move(respond));
  }
  if (auto allowed = check_app_command(message->name, origin); !allowed)
    return respond(CommandAnswer::error(allowed.error()));
  links_.app_command(std::move(message->name), std::move(message->args_text), std::move(respond));
}

std::vector<uint64_t> PageBridge::listeners_of(std::string_view event) const {
  // The ids are copied out, so the result stays valid when page_replaced clears the table.
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace korvane
