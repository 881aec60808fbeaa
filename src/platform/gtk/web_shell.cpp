#include "platform/gtk/web_shell.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "window/app_config.hpp"
#include "window/assets.hpp"
#include "window/interface_permissions.hpp"
#include "platform/gtk/page_scripts.hpp"
#include "platform/paths.hpp"
#include "window/updater.hpp"
#include "util/base64.hpp"
#include "util/json_reader.hpp"
#include "util/log.hpp"

// The 4.1 API hands script messages over as WebKitJavascriptResult, which newer
// headers mark deprecated; it is the only form this API has.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace korvane {

namespace {

constexpr const char* kScheme = "korvane";
constexpr std::string_view kOrigin = "korvane://localhost";
constexpr const char* kWorld = "korvane";
constexpr const char* kHandler = "korvane";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// Bytes per evaluated channel message; the rest waits for the page to take this one.
constexpr size_t kChannelBatch = 1 << 20;

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "media-src 'self' data: blob:; object-src 'none'; base-uri 'self'; "
    "frame-src 'self' blob: data:; worker-src 'self' blob:; form-action 'none'";

struct ApplicationContext {
  const AppConfig* config;
  const AssetTable* assets;
  const PermissionTable* permissions;
};

std::thread::id g_main_thread;

// GTK and WebKit are used on the main thread only; everything else posts here.
void post_to_main(std::move_only_function<void()> fn) {
  auto* job = new std::move_only_function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::move_only_function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
}

template <class Fn, class R = std::invoke_result_t<Fn&>>
R on_main(Fn fn) {
  if (std::this_thread::get_id() == g_main_thread) return fn();
  std::promise<R> promise;
  auto future = promise.get_future();
  post_to_main([&promise, &fn] { promise.set_value(fn()); });
  return future.get();
}

std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

struct Shell;

// The page side of one byte channel. Sends queue here from any thread; the main
// thread hands the page one message at a time, with the next batch gathered while the
// page takes the last, so order holds and a busy page only makes the batches larger.
struct ChannelState {
  std::mutex lock;  // guards every field below
  std::deque<std::string> pending;
  bool scheduled = false;
  bool in_flight = false;
  bool closed = false;
  uint64_t next_index = 0;
  uint64_t id = 0;
  WebKitWebView* view = nullptr;  // main thread only
};

void flush_channel(std::shared_ptr<ChannelState> channel);

class PageChannel : public OutputChannel {
 public:
  explicit PageChannel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  Status send(std::string bytes) override {
    std::lock_guard l(state_->lock);
    if (state_->closed) return fail("channel closed");
    if (bytes.empty()) return {};
    state_->pending.push_back(std::move(bytes));
    if (!state_->scheduled && !state_->in_flight) {
      state_->scheduled = true;
      post_to_main([state = state_] { flush_channel(state); });
    }
    return {};
  }

 private:
  std::shared_ptr<ChannelState> state_;
};

void flush_channel(std::shared_ptr<ChannelState> channel) {
  std::vector<std::string> taken;
  size_t size = 0;
  uint64_t index;
  WebKitWebView* view;
  {
    std::lock_guard l(channel->lock);
    channel->scheduled = false;
    if (channel->closed || channel->pending.empty()) return;
    // Whole sends are moved out, never copied, under the lock: a forwarder sending
    // at terminal speed must not wait while a large batch is put together.
    while (!channel->pending.empty() &&
           (taken.empty() || size + channel->pending.front().size() <= kChannelBatch)) {
      size += channel->pending.front().size();
      taken.push_back(std::move(channel->pending.front()));
      channel->pending.pop_front();
    }
    index = channel->next_index++;
    channel->in_flight = true;
    view = channel->view;
  }
  std::string batch;
  batch.reserve(size);
  for (const auto& part : taken) batch += part;
  std::string script = "window.__KORVANE_INTERNALS__.__channel(" + std::to_string(channel->id) +
                       "," + std::to_string(index) + ",\"" + base64_encode(batch) + "\")";
  auto* hold = new std::shared_ptr<ChannelState>(channel);
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<ChannelState>> held(
            static_cast<std::shared_ptr<ChannelState>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        auto& state = *held;
        bool again;
        {
          std::lock_guard l(state->lock);
          state->in_flight = false;
          if (error) state->closed = true;
          again = !state->closed && !state->pending.empty();
          if (again) state->scheduled = true;
        }
        if (error) g_error_free(error);
        if (again) flush_channel(state);
      },
      hold);
}

class MainWindowControl : public WindowControl {
 public:
  explicit MainWindowControl(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}
  Result<bool> is_maximized() override;
  Status maximize() override;
  Status unmaximize() override;
  Result<Rect> work_area() override;
  Status move_resize(Rect rect) override;

 private:
  template <class Fn>
  auto with_window(Fn fn);
  std::weak_ptr<Shell> shell_;
};

struct Shell : std::enable_shared_from_this<Shell> {
  ShellOptions options;
  ApplicationContext context{};
  AppHandle app;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  // Events the main page listens to: event name to the page's handler ids.
  std::map<std::string, std::set<uint64_t>, std::less<>> listeners;
  std::vector<std::shared_ptr<ChannelState>> channels;
  std::shared_ptr<MainWindowControl> window_control;

  bool own_page() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
  }

  void reply(uint64_t id, const CommandAnswer& answer) {
    if (!view) return;
    std::string script = "window.__KORVANE_INTERNALS__.__reply(" + std::to_string(id) + "," +
                         (answer.ok ? "true," : "false,") + js_string(answer.text) + ")";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void deliver_event(std::string_view event, const std::string& payload_json) {
    if (!view || !own_page()) return;
    auto it = listeners.find(event);
    if (it == listeners.end() || it->second.empty()) return;
    std::string handlers = "[";
    for (uint64_t id : it->second) {
      if (handlers.size() > 1) handlers += ',';
      handlers += std::to_string(id);
    }
    handlers += ']';
    std::string script = "window.__KORVANE_INTERNALS__.__event(" + handlers + "," +
                         js_string(event) + "," + js_string(payload_json) + ")";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // A new document in the view: its listeners and channels died with the old one.
  void page_replaced() {
    listeners.clear();
    for (auto& channel : channels) {
      std::lock_guard l(channel->lock);
      channel->closed = true;
    }
    channels.clear();
  }

  Result<std::shared_ptr<OutputChannel>> open_channel(std::string_view reference) {
    uint64_t id = 0;
    std::string_view digits = reference.substr(std::min(reference.size(), kChannelPrefix.size()));
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (!reference.starts_with(kChannelPrefix) || digits.empty() || ec != std::errc() ||
        end != digits.data() + digits.size())
      return fail("invalid channel reference " + std::string(reference));
    auto state = std::make_shared<ChannelState>();
    state->id = id;
    state->view = view;
    channels.push_back(state);
    return std::shared_ptr<OutputChannel>(std::make_shared<PageChannel>(state));
  }
};

template <class Fn>
auto MainWindowControl::with_window(Fn fn) {
  using R = std::invoke_result_t<Fn&, GtkWindow*>;
  return on_main([this, &fn]() -> R {
    auto shell = shell_.lock();
    if (!shell || !shell->window) return fail("window not found");
    return fn(GTK_WINDOW(shell->window));
  });
}

Result<bool> MainWindowControl::is_maximized() {
  return with_window([](GtkWindow* w) -> Result<bool> { return bool(gtk_window_is_maximized(w)); });
}
Status MainWindowControl::maximize() {
  return with_window([](GtkWindow* w) -> Status {
    gtk_window_maximize(w);
    return {};
  });
}
Status MainWindowControl::unmaximize() {
  return with_window([](GtkWindow* w) -> Status {
    gtk_window_unmaximize(w);
    return {};
  });
}
Result<WindowControl::Rect> MainWindowControl::work_area() {
  return with_window([](GtkWindow* w) -> Result<Rect> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail("no monitor");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{area.x, area.y, area.width, area.height};
  });
}
Status MainWindowControl::move_resize(Rect rect) {
  return with_window([rect](GtkWindow* w) -> Status {
    gtk_window_move(w, rect.x, rect.y);
    gtk_window_resize(w, std::max(rect.width, 1), std::max(rect.height, 1));
    return {};
  });
}

class ShellEventSink : public EventSink {
 public:
  void bind(std::weak_ptr<Shell> shell) { shell_ = std::move(shell); }
  Status emit(std::string_view event, std::string payload_json) override {
    post_to_main([shell = shell_, event = std::string(event), payload = std::move(payload_json)] {
      if (auto s = shell.lock()) s->deliver_event(event, payload);
    });
    return {};
  }

 private:
  std::weak_ptr<Shell> shell_;
};

// ---- framework commands of the page (window, events, app, clipboard, process,
// dialogs, updater), each refused unless the permission table grants it.

const JsonValue* arg(const JsonValue& args, std::string_view key) { return args.find(key); }

std::optional<std::string> text_arg(const JsonValue& args, std::string_view key) {
  const JsonValue* v = arg(args, key);
  if (!v || v->kind() != JsonValue::Kind::string) return std::nullopt;
  return v->string();
}

std::optional<double> number_arg(const JsonValue& args, std::string_view key) {
  const JsonValue* v = arg(args, key);
  if (!v || v->kind() != JsonValue::Kind::number) return std::nullopt;
  const auto& n = v->number();
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_int: return double(n.u);
    case JsonNumber::Kind::negative_int: return double(n.i);
    default: return n.f;
  }
}

std::string release_json(const UpdateRelease& release, const std::string& current) {
  nlohmann::json value = {{"available", true},     {"currentVersion", current},
                          {"version", release.version}, {"date", release.pub_date},
                          {"body", release.notes}};
  return value.dump();
}

// Updater work runs on a thread of its own: fetching must not hold the window.
void run_updater(const std::string& command, CommandResponder respond) {
  std::thread([command, respond = std::move(respond)]() mutable {
    const AppConfig& config = app_config();
    auto release = check_for_update(config);
    CommandAnswer answer;
    if (!release) {
      answer = CommandAnswer::error(release.error());
    } else if (command == "check") {
      answer = CommandAnswer::value(*release ? release_json(**release, config.version) : "null");
    } else if (!*release) {
      answer = CommandAnswer::error("no update is available");
    } else {
      auto bytes = download_update(config, **release);
      if (!bytes) answer = CommandAnswer::error(bytes.error());
      else if (command == "download") answer = CommandAnswer::value("null");
      else if (auto status = install_update(*bytes); !status)
        answer = CommandAnswer::error(status.error());
      else answer = CommandAnswer::value("null");
    }
    post_to_main([respond = std::move(respond), answer = std::move(answer)]() mutable {
      respond(std::move(answer));
    });
  }).detach();
}

void show_message_dialog(Shell& shell, const JsonValue& args, CommandResponder respond) {
  std::string message = text_arg(args, "message").value_or("");
  std::string kind = text_arg(args, "kind").value_or("info");
  std::string buttons = text_arg(args, "buttons").value_or("Ok");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  GtkButtonsType button_set = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                              : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                    : GTK_BUTTONS_OK;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_MODAL, type,
                                             button_set, "%s", message.c_str());
  if (auto title = text_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  auto* held = new CommandResponder(std::move(respond));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<CommandResponder> r(static_cast<CommandResponder*>(data));
                     bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*r)(CommandAnswer::value(yes ? "true" : "false"));
                   }),
                   held);
  gtk_widget_show(dialog);
}

void show_file_dialog(Shell& shell, bool save, const JsonValue& args, CommandResponder respond) {
  const JsonValue* directory = arg(args, "directory");
  bool folders = directory && directory->kind() == JsonValue::Kind::boolean && directory->as_bool();
  GtkFileChooserAction action = save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_arg(args, "title").value_or(save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(shell.window), action, nullptr, nullptr);
  const JsonValue* multiple = arg(args, "multiple");
  bool many = !save && multiple && multiple->kind() == JsonValue::Kind::boolean && multiple->as_bool();
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), many);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (auto path = text_arg(args, "defaultPath"))
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path->c_str());
  struct Pending {
    CommandResponder respond;
    bool many;
  };
  auto* held = new Pending{std::move(respond), many};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     nlohmann::json value = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       nlohmann::json list = nlohmann::json::array();
                       for (GSList* f = files; f; f = f->next) {
                         list.push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (p->many) value = list;
                       else if (!list.empty()) value = list[0];
                     }
                     g_object_unref(d);
                     p->respond(CommandAnswer::value(value.dump(
                         -1, ' ', false, nlohmann::json::error_handler_t::replace)));
                   }),
                   held);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void restart_program() {
  std::string self = "/proc/self/exe";
  std::vector<std::string> args;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string arg;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == 0) args.push_back(std::move(arg)), arg.clear();
      else arg += static_cast<char>(c);
    }
    std::fclose(f);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(self.c_str(), argv.data());
  std::_Exit(1);
}

void handle_framework(Shell& shell, std::string_view key, const JsonValue& args,
                      CommandResponder respond) {
  auto value = [&](std::string json) { respond(CommandAnswer::value(std::move(json))); };
  auto boolean = [&](bool b) { value(b ? "true" : "false"); };
  auto text = [&](std::string_view t) { value(js_string(t)); };
  GtkWindow* window = GTK_WINDOW(shell.window);
  size_t bar = key.find('|');
  std::string_view module = key.substr(7, bar - 7);
  std::string command(key.substr(bar + 1));
  const AppConfig& config = *shell.context.config;

  if (module == "event") {
    auto event = text_arg(args, "event");
    if (!event) return respond(CommandAnswer::error("invalid args `event`: missing"));
    if (command == "listen") {
      auto handler = number_arg(args, "handler");
      if (!handler) return respond(CommandAnswer::error("invalid args `handler`: missing"));
      shell.listeners[*event].insert(uint64_t(*handler));
      return value(std::to_string(uint64_t(*handler)));
    }
    if (command == "unlisten") {
      auto id = number_arg(args, "eventId");
      if (id) {
        auto it = shell.listeners.find(*event);
        if (it != shell.listeners.end()) it->second.erase(uint64_t(*id));
      }
      return value("null");
    }
    if (command == "emit" || command == "emit_to") {
      const JsonValue* payload = arg(args, "payload");
      std::string payload_json =
          payload ? to_nlohmann(*payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  : "null";
      shell.app->sink->emit(*event, std::move(payload_json)).has_value();
      return value("null");
    }
  }
  if (module == "window") {
    if (command == "destroy") {
      gtk_widget_destroy(shell.window);
      return value("null");
    }
    if (command == "is_maximized") return boolean(gtk_window_is_maximized(window));
    if (command == "is_focused") return boolean(gtk_window_is_active(window));
    if (command == "is_fullscreen") return boolean(shell.fullscreen);
    if (command == "is_visible") return boolean(gtk_widget_is_visible(shell.window));
    if (command == "is_resizable") return boolean(gtk_window_get_resizable(window));
    if (command == "is_decorated") return boolean(gtk_window_get_decorated(window));
    if (command == "unmaximize") {
      gtk_window_unmaximize(window);
      return value("null");
    }
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      return value("null");
    }
    if (command == "set_position" || command == "set_size") {
      bool position = command == "set_position";
      auto a = number_arg(args, position ? "x" : "width");
      auto b = number_arg(args, position ? "y" : "height");
      if (!a || !b) return respond(CommandAnswer::error("invalid args: expected two numbers"));
      if (position) gtk_window_move(window, int(*a), int(*b));
      else gtk_window_resize(window, std::max(1, int(*a)), std::max(1, int(*b)));
      return value("null");
    }
    if (command == "start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(shell.window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return respond(CommandAnswer::error("no pointer"));
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
      return value("null");
    }
    if (command == "title") {
      const char* title = gtk_window_get_title(window);
      return text(title ? title : "");
    }
    if (command == "scale_factor") return value(std::to_string(gtk_widget_get_scale_factor(shell.window)));
    if (command == "inner_size" || command == "outer_size") {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      return value(nlohmann::json{{"width", w}, {"height", h}}.dump());
    }
    if (command == "inner_position" || command == "outer_position") {
      int x = 0, y = 0;
      gtk_window_get_position(window, &x, &y);
      return value(nlohmann::json{{"x", x}, {"y", y}}.dump());
    }
    if (command == "current_monitor" || command == "primary_monitor") {
      auto area = shell.window_control->work_area();
      if (!area) return value("null");
      GdkDisplay* display = gtk_widget_get_display(shell.window);
      GdkWindow* gdk = gtk_widget_get_window(shell.window);
      GdkMonitor* monitor = command == "current_monitor" && gdk
                                ? gdk_display_get_monitor_at_window(display, gdk)
                                : gdk_display_get_primary_monitor(display);
      if (!monitor) monitor = gdk_display_get_monitor(display, 0);
      GdkRectangle geometry{};
      if (monitor) gdk_monitor_get_geometry(monitor, &geometry);
      int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
      const char* model = monitor ? gdk_monitor_get_model(monitor) : nullptr;
      nlohmann::json m = {
          {"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
          {"position", {{"x", geometry.x}, {"y", geometry.y}}},
          {"size", {{"width", geometry.width}, {"height", geometry.height}}},
          {"workArea",
           {{"position", {{"x", area->x}, {"y", area->y}}},
            {"size", {{"width", area->width}, {"height", area->height}}}}},
          {"scaleFactor", scale}};
      return value(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  if (module == "app") {
    if (command == "version") return text(config.version);
    if (command == "name") return text(config.product_name);
    if (command == "identifier") return text(config.identifier);
    if (command == "framework_version")
      return text(std::to_string(webkit_get_major_version()) + "." +
                  std::to_string(webkit_get_minor_version()) + "." +
                  std::to_string(webkit_get_micro_version()));
    if (command == "supports_multiple_windows") return boolean(false);
  }
  if (module == "clipboard-manager" && command == "write_text") {
    std::string t = text_arg(args, "text").value_or("");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.data(), int(t.size()));
    return value("null");
  }
  if (module == "process") {
    if (command == "restart") restart_program();
    if (command == "exit") std::exit(int(number_arg(args, "code").value_or(0)));
  }
  if (module == "dialog") {
    if (command == "message") return show_message_dialog(shell, args, std::move(respond));
    if (command == "open" || command == "save")
      return show_file_dialog(shell, command == "save", args, std::move(respond));
  }
  if (module == "updater") return run_updater(command, std::move(respond));
  if (module == "path" && command == "resolve_directory") {
    if (text_arg(args, "directory") == "home") return text(home_dir().string());
  }
  respond(CommandAnswer::error(std::string(key) + " is not available on this platform"));
}

// ---- the page's calls

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  std::string message(raw ? raw : "");
  g_free(raw);
  // The page is checked again here: the relay exists only in our own top frame, and
  // this refuses anything that arrives while another document is shown.
  if (!shell.own_page()) return;

  size_t first = message.find('\n');
  size_t second = first == std::string::npos ? first : message.find('\n', first + 1);
  if (second == std::string::npos) return;
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(message.data(), message.data() + first, id);
  if (ec != std::errc() || end != message.data() + first) return;
  std::string name = message.substr(first + 1, second - first - 1);
  std::string args_text = message.substr(second + 1);

  auto weak = shell.weak_from_this();
  CommandResponder respond = [weak, id](CommandAnswer answer) {
    post_to_main([weak, id, answer = std::move(answer)] {
      if (auto s = weak.lock()) s->reply(id, answer);
    });
  };
  CallOrigin origin{std::string(kMainLabel), std::string(kMainLabel), true};

  if (name.starts_with("plugin:")) {
    if (auto allowed = check_framework_command(name, origin); !allowed)
      return respond(CommandAnswer::error(allowed.error()));
    auto args = parse_json(args_text);
    if (!args) return respond(CommandAnswer::error(args.error()));
    return handle_framework(shell, name, *args, std::move(respond));
  }
  if (auto allowed = check_app_command(name, origin); !allowed)
    return respond(CommandAnswer::error(allowed.error()));
  CommandCall call{name,
                   JsonArgs{std::move(args_text)},
                   CallingView{origin.window_label, origin.webview_label, shell.window_control},
                   std::move(respond),
                   [weak](std::string_view reference) -> Result<std::shared_ptr<OutputChannel>> {
                     std::string ref(reference);
                     return on_main([&]() -> Result<std::shared_ptr<OutputChannel>> {
                       auto s = weak.lock();
                       if (!s) return fail("window not found");
                       return s->open_channel(ref);
                     });
                   }};
  if (!shell.options.dispatcher || !shell.options.dispatcher(call, shell.app))
    call.respond(CommandAnswer::error("Command " + name + " not found"));
}

// ---- the embedded interface under korvane://localhost

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> body;
  std::string_view asset_path = "/";
  if (uri.starts_with(std::string(kOrigin) + "/") && path) {
    asset_path = asset_path_of(path);
    body = shell.context.assets->get(path);
  }
  std::string content = body ? std::move(*body) : std::string("not found");
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(content.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type",
                              body ? std::string(asset_mime_type(asset_path)).c_str() : "text/plain");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (body) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response,
                                                std::string(asset_mime_type(asset_path)).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_own_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

// Top-level documents come only from our origin; no page opens new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
      if (!is_own_uri(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->page_replaced();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // The interface decides: it ends its sessions and destroys the window itself.
  auto& shell = *static_cast<Shell*>(data);
  shell.app->sink->emit("window://close-requested", "null").has_value();
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Shell*>(data)->fullscreen =
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// ---- menu: the product's, Edit and View; no accelerators, so every key reaches the
// page and its terminals.

GtkWidget* menu_item(GtkWidget* menu, const char* label, GCallback action, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  if (action) g_signal_connect(item, "activate", action, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

void editing(GtkMenuItem*, gpointer data, const char* command) {
  webkit_web_view_execute_editing_command(static_cast<Shell*>(data)->view, command);
}

GtkWidget* build_app_menu(Shell& shell) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto submenu = [&](const char* title) {
    GtkWidget* top = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
  };
  gpointer s = &shell;
  GtkWidget* app = submenu("Korvane");
  menu_item(app, "About Korvane", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              auto* sh = static_cast<Shell*>(d);
              gtk_show_about_dialog(GTK_WINDOW(sh->window), "program-name", "Korvane", nullptr);
            }), s);
  separator(app);
  menu_item(app, "Hide Korvane", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              gtk_window_iconify(GTK_WINDOW(static_cast<Shell*>(d)->window));
            }), s);
  // One window only: there are no other windows of ours to hide.
  menu_item(app, "Hide Others", nullptr, nullptr);
  menu_item(app, "Show All", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              gtk_window_present(GTK_WINDOW(static_cast<Shell*>(d)->window));
            }), s);
  separator(app);
  menu_item(app, "Quit Korvane", G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_main_quit(); }), s);

  GtkWidget* edit = submenu("Edit");
  menu_item(edit, "Undo", G_CALLBACK(+[](GtkMenuItem* i, gpointer d) {
              editing(i, d, WEBKIT_EDITING_COMMAND_UNDO);
            }), s);
  menu_item(edit, "Redo", G_CALLBACK(+[](GtkMenuItem* i, gpointer d) {
              editing(i, d, WEBKIT_EDITING_COMMAND_REDO);
            }), s);
  separator(edit);
  menu_item(edit, "Cut", G_CALLBACK(+[](GtkMenuItem* i, gpointer d) {
              editing(i, d, WEBKIT_EDITING_COMMAND_CUT);
            }), s);
  menu_item(edit, "Paste", G_CALLBACK(+[](GtkMenuItem* i, gpointer d) {
              editing(i, d, WEBKIT_EDITING_COMMAND_PASTE);
            }), s);
  menu_item(edit, "Select All", G_CALLBACK(+[](GtkMenuItem* i, gpointer d) {
              editing(i, d, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            }), s);

  GtkWidget* view = submenu("View");
  menu_item(view, "Toggle Full Screen", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              auto* sh = static_cast<Shell*>(d);
              if (sh->fullscreen) gtk_window_unfullscreen(GTK_WINDOW(sh->window));
              else gtk_window_fullscreen(GTK_WINDOW(sh->window));
            }), s);
  return bar;
}

// ---- the window

WebKitWebView* create_view(Shell& shell, WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow[] = {"korvane://localhost/*", nullptr};
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(kInternalsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                kWorld, allow, nullptr));
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(),
                   G_CALLBACK(on_script_message), &shell);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", shell.options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                                   gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  return view;
}

void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.context.config->main_window;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "korvane");
          webkit_application_info_set_version(info, 0, 40, 0);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Shell*>(d)->view;
                           }),
                           data);
        }),
        &shell);
  }

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_window_state), &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     s->window = nullptr;
                     s->page_replaced();
                     s->view = nullptr;
                     gtk_main_quit();
                   }),
                   &shell);

  shell.view = create_view(shell, context);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), build_app_menu(shell), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(shell.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(shell.window), box);
  webkit_web_view_load_uri(shell.view, (std::string(kOrigin) + "/" + config.url).c_str());
  gtk_widget_show_all(shell.window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
}

ApplicationContext build_app_context() {
  const AppConfig& config = app_config();
  if (auto status = check_app_config(config); !status) {
    std::fprintf(stderr, "the generated application context failed fatally during creation: %s\n",
                 status.error().c_str());
    std::exit(101);
  }
  return {&config, &embedded_assets(), &interface_permissions()};
}

// Builds the context on a thread with an 8 MiB stack, as deep structures need.
ApplicationContext build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  ApplicationContext context{};
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* out) -> void* {
        *static_cast<ApplicationContext*>(out) = build_app_context();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  return context;
}

}  // namespace

int run(ShellOptions options) {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "running the application failed: cannot open the display\n");
    return 1;
  }
  auto sink = std::make_shared<ShellEventSink>();
  auto shell = std::make_shared<Shell>();
  shell->options = std::move(options);
  shell->app = std::make_shared<App>(sink, shell->options.runtime);
  sink->bind(shell);
  shell->window_control = std::make_shared<MainWindowControl>(shell);
  shell->context = build_context_on_big_stack();

  // The window and the setup step in one turn of the loop, so no call of the page is
  // handled before the setup step has returned.
  post_to_main([shell] {
    create_main_window(*shell);
    setup_app(shell->app, shell->options.setup_steps);
  });
  gtk_main();
  return 0;
}

}  // namespace korvane
