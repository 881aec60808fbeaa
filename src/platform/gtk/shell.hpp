#pragma once

// What the parts of the GTK shell share: the shell's state, its byte channels, its
// child views and the hand-over to the GTK main thread. Only the files of this folder
// include it.

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
// X's headers (through gdkx.h) define Status, which would rename ours.
#undef Status

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk/page_scripts.hpp"
#include "platform/gtk/web_shell.hpp"
#include "util/json_write.hpp"

// The 4.1 API hands script messages over as WebKitJavascriptResult, which newer
// headers mark deprecated; it is the only form this API has.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace korvane::gtk {

inline constexpr const char* app_scheme = "korvane";
inline constexpr std::string_view app_origin = "korvane://localhost";
inline constexpr const char* script_world = "korvane";
inline constexpr const char* message_handler_name = "korvane";
// Bytes per evaluated channel message at most.
inline constexpr size_t channel_batch = 512 << 10;
// Messages of one channel that the page may hold at once: the next is on its way while
// the page takes the last.
inline constexpr unsigned channel_messages_out = 2;

// The script world of a child view made with a script of ours.
inline constexpr const char* child_world = "korvane-child";

// The thread that runs GTK; set once by run() before anything is posted.
inline std::thread::id main_thread;

inline bool is_own_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(app_origin) + "/");
}

// GTK and WebKit are used on the main thread only; everything else posts here.
inline void post_to_main(std::move_only_function<void()> fn) {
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
  if (std::this_thread::get_id() == main_thread) return fn();
  std::promise<R> promise;
  auto future = promise.get_future();
  post_to_main([&promise, &fn] { promise.set_value(fn()); });
  return future.get();
}

struct Shell;

// The page side of one byte channel. Sends queue here from any thread; the main
// thread hands the page a few messages at a time, in order, and the next ones are put
// together while the page takes these, so a busy page only makes the messages larger.
// The completion of each message tells the sender's view how much the page has taken,
// which is what bounds this queue: the terminal reader stops while too much is untaken.
struct ChannelState {
  std::mutex lock;  // guards every field below
  // Blocks of up to channel_batch bytes (a larger single send stays whole), one per
  // message, so small sends neither become messages of their own nor are copied twice.
  std::deque<std::string> pending;
  bool scheduled = false;
  unsigned in_flight = 0;
  bool closed = false;
  uint64_t next_index = 0;
  uint64_t id = 0;
  WebKitWebView* view = nullptr;  // main thread only
  ViewReceipts receipts;          // empty until the sender asks for them
};

// Marks the channel closed and tells its sender, once.
void close_channel(ChannelState& channel);
// The sender's side of a channel to the page.
std::shared_ptr<OutputChannel> make_page_channel(std::shared_ptr<ChannelState> state);

// The main window's operations for the page's own commands; GTK main thread only.
class GtkMainWindow final : public NativeWindow {
 public:
  explicit GtkMainWindow(Shell& shell) : shell_(shell) {}
  void destroy() override;
  bool is_maximized() override { return gtk_window_is_maximized(window()); }
  bool is_focused() override { return gtk_window_is_active(window()); }
  bool is_fullscreen() override;
  bool is_visible() override { return gtk_widget_is_visible(GTK_WIDGET(window())); }
  bool is_resizable() override { return gtk_window_get_resizable(window()); }
  bool is_decorated() override { return gtk_window_get_decorated(window()); }
  void maximize() override { gtk_window_maximize(window()); }
  void unmaximize() override { gtk_window_unmaximize(window()); }
  void move(Point position) override { gtk_window_move(window(), position.x, position.y); }
  void resize(Size size) override { gtk_window_resize(window(), size.width, size.height); }
  Point position() override {
    Point p;
    gtk_window_get_position(window(), &p.x, &p.y);
    return p;
  }
  Size size() override {
    Size s;
    gtk_window_get_size(window(), &s.width, &s.height);
    return s;
  }
  std::string title() override {
    const char* title = gtk_window_get_title(window());
    return title ? title : "";
  }
  int scale_factor() override { return gtk_widget_get_scale_factor(GTK_WIDGET(window())); }
  std::optional<PressedKey> last_key_press() override;
  Status start_dragging() override;
  std::optional<Rect> work_area() override;
  Monitor monitor(Which which) override;
  std::string engine_version() override {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
  }
  void write_clipboard_text(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), int(text.size()));
  }
  void read_clipboard_text(TextSelection which,
                           std::move_only_function<void(std::optional<std::string>)> done) override;
  void show_message(const MessageDialog& dialog, std::move_only_function<void(bool confirmed)> done) override;
  void choose_files(
      const FileDialog& dialog,
      std::move_only_function<void(std::optional<std::vector<std::string>> paths)> done) override;

 private:
  GtkWindow* window();
  GdkMonitor* monitor_of(Which which);
  Shell& shell_;
  std::string last_folder_;  // the folder last chosen in a folder chooser
};

// A drag of files from another program, which the shell takes from the web view while
// it lasts; main thread only.
struct FileDrag {
  GdkDragContext* context = nullptr;  // a reference held while the drag is ours
  bool have_paths = false;            // the URI list has arrived
  std::vector<std::string> paths;
  int x = 0, y = 0;  // the last position, in the view's logical pixels
  guint motion_time = 0;
  bool entered = false;       // the page was told "enter" and not yet "leave"
  bool drop_pending = false;  // dropped before the URI list arrived
  guint drop_time = 0;
  guint leave_source = 0;  // an idle that reports the leave unless a drop follows
};

// One child web view over the page; main thread only.
struct ChildSlot {
  Shell* shell = nullptr;  // outlives its views, which end with the window
  std::string label;
  WebKitWebView* view = nullptr;  // none once closed or gone with the window
  double x = 0, y = 0, width = 0, height = 0;
  bool own_world = false;  // scripts of ours run in the child world
  std::function<void(const std::string& url)> on_navigation;
};

// The last press of a mouse button on the page; a move of the window may start from it
// while the button is still held.
struct HeldPress {
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
};

// The last key press the page's view was given, as the page would name it, with what
// tells the same press apart when WebKit hands a key the page left alone back to GTK.
struct SeenKey {
  PressedKey press;
  guint32 time = 0;
  guint16 keycode = 0;
  gint64 at_us = 0;  // monotonic
};

struct Shell {
  bool automation = false;
  bool accelerated = true;  // see ShellOptions
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // holds the view and, above it, the child views
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::shared_ptr<ChildSlot>, std::less<>> children;
  bool fullscreen = false;
  GtkMainWindow native{*this};
  std::shared_ptr<EventSink> sink;
  ShellHooks hooks;
  std::vector<std::shared_ptr<ChannelState>> channels;
  FileDrag drag;
  std::optional<HeldPress> held_press;
  std::optional<SeenKey> last_key;

  bool own_page() const { return view && is_own_uri(webkit_web_view_get_uri(view)); }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void reply(uint64_t id, const CommandAnswer& answer) {
    if (!view) return;
    evaluate(std::string(shell_object) + ".__reply(" + std::to_string(id) + "," +
             (answer.ok ? "true," : "false,") + json_quoted(answer.text) + ")");
  }

  void deliver_event(std::string_view event, const std::string& payload_json) {
    if (!view || !own_page()) return;
    auto ids = hooks.listeners_of(event);
    if (ids.empty()) return;
    std::string handlers = "[";
    for (uint64_t id : ids) {
      if (handlers.size() > 1) handlers += ',';
      handlers += std::to_string(id);
    }
    handlers += ']';
    evaluate(std::string(shell_object) + ".__event(" + handlers + "," + json_quoted(event) + "," +
             json_quoted(payload_json) + ")");
  }

  // A new document in the view: its listeners and channels died with the old one.
  void page_replaced() {
    hooks.page_replaced();
    for (auto& channel : channels) close_channel(*channel);
    channels.clear();
  }

  std::shared_ptr<OutputChannel> open_channel(uint64_t callback_id) {
    auto state = std::make_shared<ChannelState>();
    state->id = callback_id;
    state->view = view;
    channels.push_back(state);
    return make_page_channel(state);
  }
};

// The page's calls, our files under korvane://localhost and what the views may load.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);

// Places each child view at its rectangle in the overlay.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data);
// Makes the child views of the shell, on the main thread whichever thread asks.
std::shared_ptr<ChildViewHost> make_child_view_host(std::weak_ptr<Shell> shell);

// Takes drags of files from other programs from the view.
void accept_file_drops(Shell& shell);

// The menu bar: the product's menu, Edit and View.
GtkWidget* build_app_menu(Shell& shell);

}  // namespace korvane::gtk
