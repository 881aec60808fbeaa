/*
 * Carries out the page's calls on the window, its events, the clipboard, dialogs, the updater and
 * the process. A call arrives with a key and JSON arguments; the table, built once, gives the
 * handler, which acts on the objects in the scope and answers with JSON text or an error. Most
 * handlers are small functions wrapped so that they answer before returning, while dialogs keep
 * the responder until the user has chosen and updater work answers from its own thread. Permission
 * is not checked here, so the caller must have done that first.
 */
#include "window/builtin_commands.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/json_write.hpp"
#include "window/updater.hpp"

namespace korvane {

namespace {

// A missing key and a value of another type look the same to the caller, so each command decides
// itself whether that is an error or means a default.
std::optional<std::string> text_arg(const JsonValue& args, std::string_view key) {
  const JsonValue* v = args.find(key);
  if (!v || v->kind() != JsonValue::Kind::string) return std::nullopt;
  return v->string();
}

// Every number becomes a double whichever way the reader stored it, so integers are exact up to
// 2^53. Callers cast back to the type they need.
std::optional<double> number_arg(const JsonValue& args, std::string_view key) {
  const JsonValue* v = args.find(key);
  if (!v || v->kind() != JsonValue::Kind::number) return std::nullopt;
  const auto& n = v->number();
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_int: return double(n.u);
    case JsonNumber::Kind::negative_int: return double(n.i);
    default: return n.f;
  }
}

// `filters`: [{name, extensions: [...]}]; entries of another shape are left out.
std::vector<FileDialog::Filter> filters_arg(const JsonValue& args) {
  std::vector<FileDialog::Filter> filters;
  const JsonValue* list = args.find("filters");
  if (!list || list->kind() != JsonValue::Kind::array) return filters;
  for (const JsonValue& entry : list->array()) {
    if (entry.kind() != JsonValue::Kind::object) continue;
    const JsonValue* extensions = entry.find("extensions");
    if (!extensions || extensions->kind() != JsonValue::Kind::array) continue;
    // A filter without a name gets an empty one, but a filter without usable extensions is
    // dropped: extensions of ["png", "", 3] leave only "png", and ["", 3] removes the whole
    // filter.
    FileDialog::Filter filter{text_arg(entry, "name").value_or(""), {}};
    for (const JsonValue& ext : extensions->array())
      if (ext.kind() == JsonValue::Kind::string && !ext.string().empty())
        filter.extensions.push_back(ext.string());
    if (!filter.extensions.empty()) filters.push_back(std::move(filter));
  }
  return filters;
}

// Only a JSON true counts; the text "true", the number 1 and a missing key all give false.
bool flag_arg(const JsonValue& args, std::string_view key) {
  const JsonValue* v = args.find(key);
  return v && v->kind() == JsonValue::Kind::boolean && v->as_bool();
}

// Answers carry JSON text, not plain values, which is why null and the booleans are spelled out
// here and other values go through a JSON writer.
CommandAnswer null_answer() { return CommandAnswer::value("null"); }
CommandAnswer bool_answer(bool b) { return CommandAnswer::value(b ? "true" : "false"); }
CommandAnswer json_answer(const nlohmann::json& value) {
  return CommandAnswer::value(to_compact_text(value));
}
// Goes through JSON so that the text is quoted and escaped: a title of a"b is sent as "a\"b".
CommandAnswer text_answer(std::string_view text) { return json_answer(std::string(text)); }
CommandAnswer not_available(std::string_view key) {
  return CommandAnswer::error(std::string(key) + " is not available on this platform");
}

// A handler that answers at once with what `fn` gives.
template <class Fn>
BuiltinHandler answer_now(Fn fn) {
  // `fn` is copied into the handler, since the table keeps the handler long after this call. It
  // must be callable as const, so it cannot change its own captures.
  return [fn](BuiltinScope& scope, const JsonValue& args, CommandResponder respond) {
    respond(fn(scope, args));
  };
}

// Takes a member function of the window that has no arguments and returns bool, so a yes-or-no
// query needs no lambda of its own in the table.
BuiltinHandler window_query(bool (NativeWindow::*query)()) {
  return answer_now([query](BuiltinScope& s, const JsonValue&) { return bool_answer((s.window.*query)()); });
}

// The event commands all name their event first.
template <class Fn>
BuiltinHandler event_command(Fn fn) {
  return answer_now([fn](BuiltinScope& s, const JsonValue& args) -> CommandAnswer {
    auto event = text_arg(args, "event");
    // Without a text `event` the call ends here, so `fn` can rely on having a name, though the
    // name may be empty.
    if (!event) return CommandAnswer::error("invalid args `event`: missing");
    return fn(s, args, *event);
  });
}

// Serves both emit and emit_to, as only the event and the payload are read. A missing payload is
// sent as null, and the outcome of the emit is dropped, so the page gets null either way.
CommandAnswer emit_event_command(BuiltinScope& s, const JsonValue& args, const std::string& event) {
  const JsonValue* payload = args.find("payload");
  static_cast<void>(s.sink.emit(event, payload ? to_compact_text(to_nlohmann(*payload)) : "null"));
  return null_answer();
}

// The state is read from the window at each call rather than remembered, so a change made by other
// means is taken into account.
CommandAnswer toggle_maximize(BuiltinScope& s, const JsonValue&) {
  if (s.window.is_maximized())
    s.window.unmaximize();
  else
    s.window.maximize();
  return null_answer();
}

CommandAnswer window_size(BuiltinScope& s, const JsonValue&) {
  auto size = s.window.size();
  return json_answer({{"width", size.width}, {"height", size.height}});
}

CommandAnswer window_position(BuiltinScope& s, const JsonValue&) {
  auto position = s.window.position();
  return json_answer({{"x", position.x}, {"y", position.y}});
}

CommandAnswer monitor_answer(NativeWindow& window, NativeWindow::Which which) {
  auto area = window.work_area();
  // Without a work area the whole answer is null, and the monitor is not asked for.
  if (!area) return null_answer();
  auto monitor = window.monitor(which);
  const auto& g = monitor.geometry;
  return json_answer({{"name", json_or_null(monitor.name)},
                      {"position", {{"x", g.x}, {"y", g.y}}},
                      {"size", {{"width", g.width}, {"height", g.height}}},
                      {"workArea",
                       {{"position", {{"x", area->x}, {"y", area->y}}},
                        {"size", {{"width", area->width}, {"height", area->height}}}}},
                      {"scaleFactor", monitor.scale_factor}});
}

// The last key the page's view was given, or null before the first.
CommandAnswer key_press_answer(NativeWindow& window) {
  auto press = window.last_key_press();
  if (!press) return null_answer();
  return json_answer({{"key", press->key},
                      {"ctrlKey", press->ctrl},
                      {"shiftKey", press->shift},
                      {"altKey", press->alt},
                      {"serial", press->serial},
                      {"ageMs", press->age_ms}});
}

void show_message(BuiltinScope& s, const JsonValue& args, CommandResponder respond) {
  MessageDialog dialog;
  dialog.message = text_arg(args, "message").value_or("");
  std::string kind = text_arg(args, "kind").value_or("info");
  std::string buttons = text_arg(args, "buttons").value_or("Ok");
  // Unknown words fall back instead of failing: a kind of "question" shows as info, and unknown
  // buttons give a single Ok.
  dialog.kind = kind == "error"     ? MessageDialog::Kind::error
                : kind == "warning" ? MessageDialog::Kind::warning
                                    : MessageDialog::Kind::info;
  dialog.buttons = buttons == "OkCancel" ? MessageDialog::Buttons::ok_cancel
                   : buttons == "YesNo"  ? MessageDialog::Buttons::yes_no
                                         : MessageDialog::Buttons::ok;
  dialog.title = text_arg(args, "title");
  // The responder moves into the callback because the answer, true or false, is known only when
  // the dialog reports back, which may be after this function has returned.
  s.window.show_message(
      dialog, [respond = std::move(respond)](bool confirmed) mutable { respond(bool_answer(confirmed)); });
}

// `save` is fixed when the table is built, so the open and save commands share this code but get
// separate handlers.
BuiltinHandler file_dialog(bool save) {
  return [save](BuiltinScope& s, const JsonValue& args, CommandResponder respond) {
    FileDialog dialog;
    // Saving takes precedence: `directory` is looked at only for the open command.
    dialog.mode = save                          ? FileDialog::Mode::save
                  : flag_arg(args, "directory") ? FileDialog::Mode::open_folder
                                                : FileDialog::Mode::open;
    dialog.title = text_arg(args, "title").value_or(save ? "Save" : "Open");
    // A save dialog yields one path, so `multiple` is ignored there.
    dialog.multiple = !save && flag_arg(args, "multiple");
    dialog.current_name = text_arg(args, "defaultPath");
    dialog.filters = filters_arg(args);
    // `many` is copied out of `dialog` because the callback may run after that local is gone.
    s.window.choose_files(dialog, [respond = std::move(respond), many = dialog.multiple](
                                      std::optional<std::vector<std::string>> paths) mutable {
      // The shape follows what was asked for, not how many files were chosen: with `multiple`, one
      // file still gives ["/a.txt"], without it "/a.txt". No selection leaves null, and so does an
      // empty list when a single path was wanted.
      nlohmann::json value = nullptr;
      if (paths && many)
        value = *paths;
      else if (paths && !paths->empty())
        value = paths->front();
      respond(json_answer(value));
    });
  };
}

// Tells the page how far a download has come, at most every tenth of a second and once
// at its end.
ProgressReport progress_to(EventSink& sink) {
  // Held through a shared pointer so that copies of the report function keep one common record of
  // what was last sent.
  auto last = std::make_shared<std::pair<std::chrono::steady_clock::time_point, UpdateProgress>>();
  return [&sink, last](const UpdateProgress& p) {
    auto now = std::chrono::steady_clock::now();
    // The end is recognised only by a nonzero total that has been reached.
    bool done = p.total > 0 && p.downloaded == p.total;
    // Comes before the end is let through, since a repeated final report would otherwise be sent
    // again.
    if (p.downloaded == last->second.downloaded && p.total == last->second.total) return;
    // Time is measured from the last report sent, not the last received: after one at 0 ms, a
    // report at 60 ms is dropped and one at 110 ms goes out. The final one skips this wait.
    if (!done && now - last->first < std::chrono::milliseconds(100)) return;
    *last = {now, p};
    static_cast<void>(emit_page_event(&sink, update_progress_event, p));
  };
}

// Every updater command starts with a fresh check, so none relies on an earlier call. "check"
// stops at describing the release, "download" stops after fetching, and "install" and
// "download_and_install" take the same path to the end. This blocks while fetching and so must
// stay off the window's thread.
CommandAnswer update_answer(const std::string& command, const AppConfig& config, EventSink& sink) {
  auto release = check_for_update(config);
  // Two levels are told apart: an empty outer result means that the check failed, an empty inner
  // one that there is no newer release. For "check" the latter is a plain null, for the others an
  // error.
  if (!release) return CommandAnswer::error(release.error());
  if (command == "check") {
    if (!*release) return null_answer();
    const UpdateRelease& r = **release;
    return json_answer({{"available", true},
                        {"currentVersion", config.version},
                        {"version", r.version},
                        {"date", r.pub_date},
                        {"body", r.notes}});
  }
  if (!*release) return CommandAnswer::error("no update is available");
  // Whether the programs can be replaced at all is known before anything is fetched.
  // The release is kept beside them until it is installed; a download alone, which
  // replaces nothing, may go to the temporary folder when theirs is not writable.
  std::filesystem::path folder = program_folder();
  // An unwritable program folder stops an installation here, before the download is spent on it.
  auto writable = check_install_folder(folder);
  if (!writable) {
    if (command != "download") return CommandAnswer::error(writable.error());
    folder = std::filesystem::temp_directory_path();
  }
  auto file = download_update(config, **release, folder, progress_to(sink));
  if (!file) return CommandAnswer::error(file.error());
  if (command == "download") return null_answer();
  // Reached only when the download succeeded, and with the program folder still in `folder`, as
  // the temporary one is chosen for "download" alone.
  if (auto status = install_update(file->path(), folder); !status)
    return CommandAnswer::error(status.error());
  return null_answer();
}

// Updater work runs on a thread of its own: fetching must not hold the window.
BuiltinHandler updater(std::string command) {
  // `command` is copied, not moved, into the thread because the same handler may be called again.
  return [command](BuiltinScope& s, const JsonValue&, CommandResponder respond) {
    // The page's sink lives as long as the program.
    std::thread([command, config = s.config, &sink = s.sink, respond = std::move(respond)]() mutable {
      // The answer is given on the worker thread. The configuration was copied for it, and the
      // scope itself is not captured, so nothing here depends on the scope outliving the call.
      respond(update_answer(command, config, sink));
    }).detach();
  };
}

// Keys have the form "plugin:<module>|<command>" and must match the names in the permission table,
// or a call is refused before it gets here.
BuiltinCommands build_builtin_commands() {
  using W = NativeWindow;
  return {
      {"plugin:event|listen",
       event_command([](BuiltinScope& s, const JsonValue& args, const std::string& event) -> CommandAnswer {
         auto handler = number_arg(args, "handler");
         if (!handler) return CommandAnswer::error("invalid args `handler`: missing");
         // The page's own handler id doubles as the event id in the answer, which unlisten later
         // expects as `eventId`. Being a set, the listeners hold an id once per event even if it
         // is registered twice.
         s.listeners[event].insert(uint64_t(*handler));
         return CommandAnswer::value(std::to_string(uint64_t(*handler)));
       })},
      {"plugin:event|unlisten",
       event_command([](BuiltinScope& s, const JsonValue& args, const std::string& event) {
         auto id = number_arg(args, "eventId");
         auto it = s.listeners.find(event);
         // Removing an unknown id or event is not an error. The event's entry stays in the map
         // even when its last handler goes.
         if (id && it != s.listeners.end()) it->second.erase(uint64_t(*id));
         return null_answer();
       })},
      {"plugin:event|emit", event_command(emit_event_command)},
      {"plugin:event|emit_to", event_command(emit_event_command)},

      {"plugin:window|destroy", answer_now([](BuiltinScope& s, const JsonValue&) {
         s.window.destroy();
         return null_answer();
       })},
      {"plugin:window|is_maximized", window_query(&W::is_maximized)},
      {"plugin:window|is_focused", window_query(&W::is_focused)},
      {"plugin:window|is_fullscreen", window_query(&W::is_fullscreen)},
      {"plugin:window|is_visible", window_query(&W::is_visible)},
      {"plugin:window|is_resizable", window_query(&W::is_resizable)},
      {"plugin:window|is_decorated", window_query(&W::is_decorated)},
      {"plugin:window|unmaximize", answer_now([](BuiltinScope& s, const JsonValue&) {
         s.window.unmaximize();
         return null_answer();
       })},
      {"plugin:window|toggle_maximize", answer_now(toggle_maximize)},
      {"plugin:window|internal_toggle_maximize", answer_now(toggle_maximize)},
      {"plugin:window|set_position", answer_now([](BuiltinScope& s, const JsonValue& args) -> CommandAnswer {
         auto x = number_arg(args, "x");
         auto y = number_arg(args, "y");
         if (!x || !y) return CommandAnswer::error("invalid args: expected two numbers");
         // Fractions are cut toward zero: 10.9 becomes 10 and -3.7 becomes -3.
         s.window.move({int(*x), int(*y)});
         return null_answer();
       })},
      {"plugin:window|set_size", answer_now([](BuiltinScope& s, const JsonValue& args) -> CommandAnswer {
         auto width = number_arg(args, "width");
         auto height = number_arg(args, "height");
         if (!width || !height) return CommandAnswer::error("invalid args: expected two numbers");
         // Sizes are cut to whole numbers and then raised to at least 1, so 0.5 first becomes 0
         // and then 1.
         s.window.resize({std::max(1, int(*width)), std::max(1, int(*height))});
         return null_answer();
       })},
      {"plugin:window|start_dragging", answer_now([](BuiltinScope& s, const JsonValue&) {
         auto started = s.window.start_dragging();
         // A drag that cannot start is reported to the page as an error rather than passed over.
         return started ? null_answer() : CommandAnswer::error(started.error());
       })},
      {"plugin:window|title",
       answer_now([](BuiltinScope& s, const JsonValue&) { return text_answer(s.window.title()); })},
      {"plugin:window|scale_factor", answer_now([](BuiltinScope& s, const JsonValue&) {
         return CommandAnswer::value(std::to_string(s.window.scale_factor()));
       })},
      // The window has one size and one place here, whether asked as inner or outer.
      {"plugin:window|inner_size", answer_now(window_size)},
      {"plugin:window|outer_size", answer_now(window_size)},
      {"plugin:window|inner_position", answer_now(window_position)},
      {"plugin:window|outer_position", answer_now(window_position)},
      {"plugin:window|current_monitor", answer_now([](BuiltinScope& s, const JsonValue&) {
         return monitor_answer(s.window, W::Which::current);
       })},
      {"plugin:window|last_key_press",
       answer_now([](BuiltinScope& s, const JsonValue&) { return key_press_answer(s.window); })},
      {"plugin:window|primary_monitor", answer_now([](BuiltinScope& s, const JsonValue&) {
         return monitor_answer(s.window, W::Which::primary);
       })},

      {"plugin:app|version",
       answer_now([](BuiltinScope& s, const JsonValue&) { return text_answer(s.config.version); })},
      {"plugin:app|name",
       answer_now([](BuiltinScope& s, const JsonValue&) { return text_answer(s.config.product_name); })},
      {"plugin:app|identifier",
       answer_now([](BuiltinScope& s, const JsonValue&) { return text_answer(s.config.identifier); })},
      {"plugin:app|framework_version",
       answer_now([](BuiltinScope& s, const JsonValue&) { return text_answer(s.window.engine_version()); })},
      {"plugin:app|supports_multiple_windows",
       answer_now([](BuiltinScope&, const JsonValue&) { return bool_answer(false); })},

      {"plugin:clipboard-manager|write_text", answer_now([](BuiltinScope& s, const JsonValue& args) {
         s.window.write_clipboard_text(text_arg(args, "text").value_or(""));
         return null_answer();
       })},

      {"plugin:process|restart",
       [](BuiltinScope&, const JsonValue&, CommandResponder) { restart_program(); }},
      {"plugin:process|exit",
       [](BuiltinScope&, const JsonValue& args, CommandResponder) {
         // A missing or non-numeric code counts as 0, the usual status for success.
         end_program(int(number_arg(args, "code").value_or(0)));
       }},

      {"plugin:dialog|message", show_message},
      {"plugin:dialog|open", file_dialog(false)},
      {"plugin:dialog|save", file_dialog(true)},

      {"plugin:updater|check", updater("check")},
      {"plugin:updater|download", updater("download")},
      {"plugin:updater|install", updater("install")},
      {"plugin:updater|download_and_install", updater("download_and_install")},

      {"plugin:path|resolve_directory", answer_now([](BuiltinScope&, const JsonValue& args) {
         // Only "home" is resolved. Another name, or no name at all, answers as if the command did
         // not exist.
         if (text_arg(args, "directory") == "home") return text_answer(home_dir().string());
         return not_available("plugin:path|resolve_directory");
       })},
  };
}

}  // namespace

// Built at the first call and shared afterwards; C++ makes that first construction happen once
// even if threads race for it. The table is const, so its handlers cannot be replaced later.
const BuiltinCommands& builtin_commands() {
  static const BuiltinCommands table = build_builtin_commands();
  return table;
}

void run_builtin_command(BuiltinScope& scope, std::string_view key, const JsonValue& args,
                         CommandResponder respond) {
  auto it = builtin_commands().find(key);
  // An unknown key still gets an answer, so the page's call does not stay pending.
  if (it == builtin_commands().end()) return respond(not_available(key));
  it->second(scope, args, std::move(respond));
}

}  // namespace korvane
