/*
 * Runs the GTK and WebKit window that shows the embedded interface, and carries traffic between
 * that page and the rest of the program. run builds one Shell, lets the caller bind hooks to it,
 * and creates the window from the main loop's first job. Calls from the page enter through a
 * script message handler and leave through the hooks; replies, events and channel bytes return as
 * evaluated scripts. Widget state belongs to the main thread, so work from other threads is queued
 * with post_to_main or awaited with on_main. Child views and file drags hang off the same Shell.
 */
#include "platform/gtk/web_shell.hpp"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
// X's headers (through gdkx.h) define Status, which would rename ours.
#undef Status

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/page_scripts.hpp"
#include "platform/gtk/script_dialogs.hpp"
#include "util/base64.hpp"
#include "util/json_write.hpp"

// The 4.1 API hands script messages over as WebKitJavascriptResult, which newer
// headers mark deprecated; it is the only form this API has.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace korvane {

namespace {

// Registered with the web context in create_main_window and served by on_scheme_request. Child
// views refuse every navigation to it in on_child_policy.
constexpr const char* app_scheme = "korvane";
constexpr std::string_view app_origin = "korvane://localhost";
// The isolated script world of the main view. relay_script and the message handler are both placed
// here by create_view, so the handler is absent from the world in which the page's own scripts
// run.
constexpr const char* script_world = "korvane";
constexpr const char* message_handler_name = "korvane";
// Bytes per evaluated channel message at most.
constexpr size_t channel_batch = 512 << 10;
// Messages of one channel that the page may hold at once: the next is on its way while
// the page takes the last.
constexpr unsigned channel_messages_out = 2;

// Sent with every reply of on_scheme_request, the 404 ones included. Scripts and connections are
// limited to our own origin, inline code is admitted for styles only, and asset: is admitted for
// images, media and frames. A new kind of resource in the interface needs its source added here,
// or WebKit blocks it.
constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset:; font-src 'self' data:; connect-src 'self'; "
    "media-src 'self' data: blob: asset:; object-src 'none'; base-uri 'self'; "
    "frame-src 'self' blob: data: asset:; worker-src 'self' blob:; form-action 'none'";

// Set at the very start of run, before the hooks are bound. on_main compares against it to tell
// whether it may call straight through or has to queue and wait.
std::thread::id g_main_thread;

// Null is not ours. The slash is part of the compared prefix, so a host that merely begins with
// localhost does not match, and neither does the bare origin without a path.
bool is_own_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(app_origin) + "/");
}

// GTK and WebKit are used on the main thread only; everything else posts here.
void post_to_main(std::move_only_function<void()> fn) {
  // The job is on the heap because it outlives this call. GLib owns it from here and frees it
  // through the destroy notify, whether the source has run or was removed before it could.
  auto* job = new std::move_only_function<void()>(std::move(fn));
  // Default priority instead of the usual idle one, so posted work is not held back behind GTK's
  // layout and drawing. Sources of equal priority run in the order they were added, which is what
  // keeps events and replies in the order they were posted.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::move_only_function<void()>*>(data))();
        // One run per job: the source is dropped after it, and that triggers the delete below.
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
}

// Runs fn on the main thread and returns its result. On that thread it is a plain call, since
// waiting for a queued job there would block the very loop that has to run it. From other threads
// it blocks until the loop gets to the job, so the caller must hold no lock that main-thread work
// may need. fn has to return a value: its result is handed to set_value, which takes none for
// void.
template <class Fn, class R = std::invoke_result_t<Fn&>>
R on_main(Fn fn) {
  if (std::this_thread::get_id() == g_main_thread) return fn();
  std::promise<R> promise;
  auto future = promise.get_future();
  // Capturing locals by reference is sound only because get below does not return before the job
  // has set the value.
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
  // Held for short bookkeeping only. Receipts and WebKit calls run outside it, because the mutex
  // is not recursive and a receipt may lead back to send on the same channel.
  std::mutex lock;  // guards every field below
  // Blocks of up to channel_batch bytes (a larger single send stays whole), one per
  // message, so small sends neither become messages of their own nor are copied twice.
  std::deque<std::string> pending;
  // A flush_channel is posted and has not started yet. It keeps a burst of small sends from
  // posting one job each.
  bool scheduled = false;
  // Messages given to WebKit whose completion has not come back, at most channel_messages_out of
  // them. Raised in flush_channel and lowered in channel_message_done.
  unsigned in_flight = 0;
  // Goes from false to true once and never back. After that send fails and flush_channel hands out
  // nothing more.
  bool closed = false;
  // Number of the next message, counted from 0 for each channel and passed to the page along with
  // the bytes, so the order in which they were taken from the queue travels with them.
  uint64_t next_index = 0;
  // The page's callback id, given to open_channel. It tells the page's side which channel a
  // message belongs to.
  uint64_t id = 0;
  WebKitWebView* view = nullptr;  // main thread only
  ViewReceipts receipts;          // empty until the sender asks for them
};

void flush_channel(std::shared_ptr<ChannelState> channel);

// Marks the channel closed and tells its sender, once.
void close_channel(ChannelState& channel) {
  // The callback is moved out under the lock and called after it is released. Together with the
  // closed check this makes it run at most once, even if a failed message and a page change both
  // close the channel.
  std::function<void()> gone;
  {
    std::lock_guard l(channel.lock);
    if (channel.closed) return;
    channel.closed = true;
    channel.pending.clear();
    gone = std::move(channel.receipts.gone);
    channel.receipts = {};
  }
  if (gone) gone();
}

// The sender's end of a channel. It shares the state with the Shell's list, so it stays valid
// after the page is gone; a send then reports failure instead of touching a view.
class PageChannel : public OutputChannel {
 public:
  explicit PageChannel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  // Queues the bytes and returns without waiting for the page; callable from any thread. Success
  // means queued, not delivered: delivery is learned through the receipts. An empty send succeeds
  // without making a message, but only while the channel is open, as the closed check comes first.
  Status send(std::string bytes) override {
    std::lock_guard l(state_->lock);
    if (state_->closed) return fail("channel closed");
    if (bytes.empty()) return {};
    auto& pending = state_->pending;
    // Joins the last block while the sum fits in one message. With 300 KiB waiting, another 200
    // KiB makes 500 KiB and is appended; a further 100 KiB would exceed 512 KiB and starts a new
    // block. A single send of 600 KiB is queued whole and nothing is ever appended to it.
    if (!pending.empty() && pending.back().size() + bytes.size() <= channel_batch) {
      std::string& block = pending.back();
      // Grown by doubling, but never past one message: what waits here is counted in
      // what the view holds, and slack would be memory that nothing bounds.
      size_t needed = block.size() + bytes.size();
      // From a capacity of 100 KiB and a need of 150 KiB this reserves 200 KiB; from 300 KiB and a
      // need of 350 KiB the doubling is cut to 512 KiB. The cut never falls below what is needed,
      // since the condition above holds the sum within channel_batch.
      if (block.capacity() < needed)
        block.reserve(std::min(channel_batch, std::max(block.capacity() * 2, needed)));
      block += bytes;
    } else {
      pending.push_back(std::move(bytes));
    }
    // With both slots taken nothing is posted, because channel_message_done looks at the queue
    // again as soon as one comes free. A flush that is already scheduled will find these bytes
    // too.
    if (!state_->scheduled && state_->in_flight < channel_messages_out) {
      state_->scheduled = true;
      // The job holds its own reference to the state, so the channel object may be dropped before
      // the flush runs and its queued bytes still go out.
      post_to_main([state = state_] { flush_channel(state); });
    }
    return {};
  }
  // Replaces any receipts set earlier. Messages already on their way report to the new ones, since
  // the callback is looked up when a message completes.
  bool report_to(ViewReceipts receipts) override {
    std::lock_guard l(state_->lock);
    if (!state_->closed) state_->receipts = std::move(receipts);
    return true;
  }

 private:
  std::shared_ptr<ChannelState> state_;
};

void channel_message_done(GObject* source, GAsyncResult* result, gpointer data);

// Travels through WebKit as the user data of one evaluation. It keeps the state alive until the
// completion and remembers how many bytes of the sender's the message carried.
struct ChannelMessage {
  std::shared_ptr<ChannelState> channel;
  uint64_t size;
};

// Hands the page the next messages, as many as it may hold; main thread only.
void flush_channel(std::shared_ptr<ChannelState> channel) {
  // Each round takes one block under the lock and evaluates it outside. With three blocks waiting
  // and nothing in flight, two rounds send indexes 0 and 1 and the third returns at the limit; the
  // last block follows from channel_message_done.
  for (;;) {
    std::string batch;
    uint64_t index;
    WebKitWebView* view;
    {
      std::lock_guard l(channel->lock);
      // Cleared before the queue is looked at, in the same locked section. A send that comes later
      // either sees its bytes picked up by this loop or posts a new flush, so none is left waiting
      // unnoticed.
      channel->scheduled = false;
      if (channel->closed || channel->pending.empty() ||
          channel->in_flight >= channel_messages_out)
        return;
      batch = std::move(channel->pending.front());
      channel->pending.pop_front();
      index = channel->next_index++;
      ++channel->in_flight;
      view = channel->view;
    }
    // Written straight into one buffer: a message's copies are what its memory costs.
    std::string script = std::string(shell_object) + ".__channel(" + std::to_string(channel->id) +
                         "," + std::to_string(index) + ",\"";
    // Where the encoded text begins. The script is sized for the whole encoding at once and the
    // encoder writes into it directly; the 2 reserved on top are the closing quote and
    // parenthesis.
    size_t at = script.size();
    script.reserve(at + base64_encoded_size(batch.size()) + 2);
    script.resize(at + base64_encoded_size(batch.size()));
    base64_encode_into(batch, script.data() + at);
    script += "\")";
    // The count before encoding, because the sender measures what is untaken in its own bytes, not
    // in base64 characters.
    uint64_t size = batch.size();
    // Frees the raw block now, so that it does not sit in memory beside its encoded copy during
    // the evaluation.
    batch = std::string();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, channel_message_done,
                                        new ChannelMessage{channel, size});
  }
}

// The page has run a message's script: it has taken those bytes.
void channel_message_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ChannelMessage allocated in flush_channel, so it is freed on every way out of
  // here.
  std::unique_ptr<ChannelMessage> message(static_cast<ChannelMessage*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  auto& state = message->channel;
  // A script that could not be run means the page no longer takes this channel's bytes. The
  // channel is closed, its sender hears gone, and these bytes are not reported as taken.
  if (error) {
    g_error_free(error);
    close_channel(*state);
    return;
  }
  std::function<void(uint64_t)> taken;
  bool more;
  {
    std::lock_guard l(state->lock);
    --state->in_flight;
    // Copied under the lock because report_to or close_channel may change the receipts from
    // elsewhere. After a close it is empty, so a late completion reports nothing.
    taken = state->receipts.taken;
    more = !state->closed && !state->pending.empty();
  }
  if (taken) taken(message->size);
  // The slot just freed is filled from here, as send posts nothing while both are in use. The
  // answer in more may be stale by now, which does no harm: flush_channel checks everything again
  // under the lock.
  if (more) flush_channel(state);
}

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
    // GTK gives null for a window whose title was never set; that becomes an empty string.
    return title ? title : "";
  }
  int scale_factor() override { return gtk_widget_get_scale_factor(GTK_WIDGET(window())); }
  Status start_dragging() override;
  std::optional<Rect> work_area() override;
  Monitor monitor(Which which) override;
  std::string engine_version() override {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
  void write_clipboard_text(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                           int(text.size()));
  }
  // Asynchronous: done runs from a later turn of the main loop, with nullopt if the clipboard
  // offers no text. The callback is moved to the heap for the wait and freed after its single use.
  void read_clipboard_text(std::move_only_function<void(std::optional<std::string>)> done) override {
    using Done = std::move_only_function<void(std::optional<std::string>)>;
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Done> held(static_cast<Done*>(data));
          (*held)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new Done(std::move(done)));
  }
  void show_message(const MessageDialog& dialog,
                    std::move_only_function<void(bool confirmed)> done) override;
  void choose_files(const FileDialog& dialog,
                    std::move_only_function<void(std::optional<std::vector<std::string>> paths)>
                        done) override;

 private:
  GtkWindow* window();
  GdkMonitor* monitor_of(Which which);
  Shell& shell_;
};

// A drag of files from another program, which the shell takes from the web view while
// it lasts; main thread only.
struct FileDrag {
  GdkDragContext* context = nullptr;  // a reference held while the drag is ours
  bool have_paths = false;            // the URI list has arrived
  std::vector<std::string> paths;
  int x = 0, y = 0;                  // the last position, in the view's logical pixels
  // Time stamp of the latest motion. The status reply in on_drag_data_received needs one, and that
  // handler answers for the motion that came before it.
  guint motion_time = 0;
  bool entered = false;               // the page was told "enter" and not yet "leave"
  bool drop_pending = false;          // dropped before the URI list arrived
  guint drop_time = 0;
  guint leave_source = 0;             // an idle that reports the leave unless a drop follows
};

// One child web view over the page; main thread only.
struct ChildSlot {
  Shell* shell = nullptr;  // outlives its views, which end with the window
  std::string label;
  WebKitWebView* view = nullptr;  // none once closed or gone with the window
  // Wanted rectangle in the overlay's logical pixels. Kept as fractions and rounded only in
  // on_child_position, so rounding does not add up over repeated moves.
  double x = 0, y = 0, width = 0, height = 0;
  bool own_world = false;  // scripts of ours run in the child world
  std::function<void(const std::string& url)> on_navigation;
};

// The state of the one window, touched on the main thread only. Objects that outlive it or sit in
// its own hooks hold it weakly, and window, view and overlay turn null when the window is
// destroyed, so code reached from outside tests them first.
struct Shell {
  bool automation = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // holds the view and, above it, the child views
  WebKitWebContext* context = nullptr;
  // Keyed by label, which is therefore unique among open children. Entries are added by add_child
  // and removed by the destroy handler of the view.
  std::map<std::string, std::shared_ptr<ChildSlot>, std::less<>> children;
  // Last state reported by on_window_state. GTK 3 has no call that asks a window for this, so
  // is_fullscreen and the View menu read it here.
  bool fullscreen = false;
  // Keeps a reference to this very Shell, so a Shell must not be copied or moved; run creates it
  // in place through make_shared.
  GtkMainWindow native{*this};
  std::shared_ptr<EventSink> sink;
  ShellHooks hooks;
  std::vector<std::shared_ptr<ChannelState>> channels;
  FileDrag drag;

  bool own_page() const { return view && is_own_uri(webkit_web_view_get_uri(view)); }

  // Fire and forget: there is no completion, and a failure in the script goes unseen. The view
  // must not be null, which reply and deliver_event check before they call.
  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Answers one call of the page, matched by id. The text is quoted into the script for failures
  // as well as successes, and the flag tells the page which of the two it is. A reply that arrives
  // after the window is gone is dropped.
  void reply(uint64_t id, const CommandAnswer& answer) {
    if (!view) return;
    evaluate(std::string(shell_object) + ".__reply(" + std::to_string(id) + "," +
             (answer.ok ? "true," : "false,") + json_quoted(answer.text) + ")");
  }

  // Listeners are looked up at delivery, not when the event was emitted, so one that registered in
  // between still hears it. For listeners 3 and 7 the script gets the list [3,7], followed by the
  // event name and the payload, both as quoted strings. With no listener nothing is evaluated.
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

  // Main thread only, as it reads view and changes the list; run reaches it through on_main. The
  // state is shared between this list, which closes it on a page change, and the returned channel,
  // which fills it.
  std::shared_ptr<OutputChannel> open_channel(uint64_t callback_id) {
    auto state = std::make_shared<ChannelState>();
    state->id = callback_id;
    state->view = view;
    channels.push_back(state);
    return std::make_shared<PageChannel>(state);
  }
};

GtkWindow* GtkMainWindow::window() { return GTK_WINDOW(shell_.window); }

void GtkMainWindow::destroy() { gtk_widget_destroy(shell_.window); }

bool GtkMainWindow::is_fullscreen() { return shell_.fullscreen; }

// Starts a move by the window manager as though button 1 had been pressed on the title bar. The
// page's request brings no GDK event along, so the pointer's position is asked from the seat and
// the time is given as the current one.
Status GtkMainWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(shell_.window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

// The monitor under the window needs a GdkWindow, which exists only once the widget is realized;
// before that, and for the other choice, the primary one is taken. Some setups name no primary
// monitor, hence the fall back to the first. Null is left only when the display has none.
GdkMonitor* GtkMainWindow::monitor_of(Which which) {
  GdkDisplay* display = gtk_widget_get_display(shell_.window);
  GdkWindow* gdk = gtk_widget_get_window(shell_.window);
  GdkMonitor* monitor = which == Which::current && gdk
                            ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

std::optional<NativeWindow::Rect> GtkMainWindow::work_area() {
  GdkMonitor* monitor = monitor_of(Which::current);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{area.x, area.y, area.width, area.height};
}

// Without a monitor the result keeps the defaults of Monitor. The name is set only if GDK knows a
// model.
NativeWindow::Monitor GtkMainWindow::monitor(Which which) {
  Monitor m;
  GdkMonitor* monitor = monitor_of(which);
  if (!monitor) return m;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  m.geometry = {geometry.x, geometry.y, geometry.width, geometry.height};
  m.scale_factor = gdk_monitor_get_scale_factor(monitor);
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  return m;
}

// Returns at once; the dialog is modal to the window, and done runs later from its response.
void GtkMainWindow::show_message(const MessageDialog& dialog,
                                 std::move_only_function<void(bool confirmed)> done) {
  GtkMessageType type = dialog.kind == MessageDialog::Kind::error     ? GTK_MESSAGE_ERROR
                        : dialog.kind == MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING
                                                                      : GTK_MESSAGE_INFO;
  GtkButtonsType buttons =
      dialog.buttons == MessageDialog::Buttons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
      : dialog.buttons == MessageDialog::Buttons::yes_no  ? GTK_BUTTONS_YES_NO
                                                          : GTK_BUTTONS_OK;
  // The message goes in as an argument of the fixed "%s" format, because GTK treats this parameter
  // as a printf pattern and a percent sign in the text would otherwise be read as a directive.
  GtkWidget* widget = gtk_message_dialog_new(window(), GTK_DIALOG_MODAL, type, buttons, "%s",
                                             dialog.message.c_str());
  if (dialog.title) gtk_window_set_title(GTK_WINDOW(widget), dialog.title->c_str());
  using Done = std::move_only_function<void(bool)>;
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Done> held(static_cast<Done*>(data));
                     // OK and Yes count as confirmed. Everything else is a no, including Cancel
                     // and closing the dialog by its frame, which GTK reports as a response of its
                     // own.
                     bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     // Destroyed before the callback runs, so whatever that opens or blocks on
                     // does not find this dialog still on screen. held keeps the callback alive
                     // past the widget.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*held)(yes);
                   }),
                   new Done(std::move(done)));
  gtk_widget_show(widget);
}

void GtkMainWindow::choose_files(
    const FileDialog& dialog,
    std::move_only_function<void(std::optional<std::vector<std::string>> paths)> done) {
  GtkFileChooserAction action = dialog.mode == FileDialog::Mode::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : dialog.mode == FileDialog::Mode::open_folder
                                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  // A native chooser is not a widget and no container owns it. The reference made here is kept
  // until the response handler releases it.
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(dialog.title.c_str(), window(), action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
  if (dialog.mode == FileDialog::Mode::save)
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (dialog.current_name)
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.current_name->c_str());
  using Done = std::move_only_function<void(std::optional<std::vector<std::string>>)>;
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Done> held(static_cast<Done*>(data));
                     // Stays nullopt unless the user accepts, so a cancelled dialog differs from
                     // an accepted one whose list happens to be empty.
                     std::optional<std::vector<std::string>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       paths.emplace();
                       // Both the list and each string in it belong to the caller. The strings are
                       // freed as they are copied, the list nodes after the loop.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         paths->push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     g_object_unref(d);
                     (*held)(std::move(paths));
                   }),
                   new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class ShellEventSink : public EventSink {
 public:
  // Weak because the Shell owns this sink; a strong reference back would keep both alive forever.
  void bind(std::weak_ptr<Shell> shell) { shell_ = std::move(shell); }
  // May be called from any thread and always goes through the queue, even on the main thread, so
  // events keep the order in which they were emitted. The returned success says only that the
  // event was queued: it is dropped later if the Shell is gone or nobody listens.
  Status emit(std::string_view event, std::string payload_json) override {
    post_to_main([shell = shell_, event = std::string(event), payload = std::move(payload_json)] {
      if (auto s = shell.lock()) s->deliver_event(event, payload);
    });
    return {};
  }

 private:
  std::weak_ptr<Shell> shell_;
};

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
  shell.hooks.page_message(message);
}

// ---- the embedded interface under korvane://localhost

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedFile> file;
  // Child views share the context but never our files.
  bool from_main_view = webkit_uri_scheme_request_get_web_view(request) == shell.view;
  if (from_main_view && is_own_uri(webkit_uri_scheme_request_get_uri(request)) && path)
    file = shell.hooks.serve_file(path);
  std::string content = file ? std::move(file->body) : std::string("not found");
  // Points into file, which therefore has to live until the reply is finished. Only its body was
  // moved out above.
  const char* content_type = file ? file->content_type.c_str() : "text/plain";
  // g_bytes_new copies the content, so WebKit can go on reading the stream after this function has
  // returned.
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(content.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Takes over the headers, which is why they are missing from the releases at the end.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (file) webkit_uri_scheme_response_set_status(response, 200, "OK");
  else webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Top-level documents come only from our origin; no page opens new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // TRUE tells WebKit that the decision has been made here; the FALSE at the end leaves it to the
  // default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the document of the top frame is held to our origin at this point. Responses for frames
    // and for resources within the page pass on to the default.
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
  // Commit is the moment at which the new document takes the old one's place. Reacting when a load
  // merely starts would cut off the listeners and channels of a page that stays if the load fails.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->page_replaced();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // The interface decides: it ends its sessions and destroys the window itself.
  auto& shell = *static_cast<Shell*>(data);
  static_cast<void>(shell.sink->emit("window://close-requested", "null"));
  // TRUE keeps GTK from destroying the window by default. It stays open until destroy is called on
  // it.
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Shell*>(data)->fullscreen =
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// ---- child views over the page: the dev preview and the embedded browser
//
// Each lies in the overlay above the main view at its own rectangle. A child made with
// a script gets a script world of its own, where that script and its message handler
// live and where our evaluated scripts run; the page's world has no handler and none of
// our globals. A child made without one has no handler at all.

constexpr const char* child_world = "korvane-child";

using SlotRef = std::shared_ptr<ChildSlot>;

// Connects a handler whose user data is a counted reference to the slot. The closure owns that
// reference and deletes it when the handler is disconnected or the instance is finalized, so the
// slot is valid in each callback even after the map and the caller have let go of it.
template <class Fn>
void connect_with_slot(gpointer instance, const char* signal, Fn* callback, const SlotRef& slot) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new SlotRef(slot),
                        +[](gpointer data, GClosure*) { delete static_cast<SlotRef*>(data); },
                        GConnectFlags(0));
}

// The overlay asks this for the place of each child when it lays itself out. An x of 10.4 becomes
// 10 and a width of 0 becomes 1, the smallest size handed to GTK. A widget that is not in the map
// gets FALSE and with it the overlay's own placement.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  for (auto& [label, slot] : shell.children) {
    if (GTK_WIDGET(slot->view) != widget) continue;
    allocation->x = int(std::lround(slot->x));
    allocation->y = int(std::lround(slot->y));
    allocation->width = std::max(1, int(std::lround(slot->width)));
    allocation->height = std::max(1, int(std::lround(slot->height)));
    return TRUE;
  }
  return FALSE;
}

void on_child_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const SlotRef& slot = *static_cast<SlotRef*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The view is null once the child was destroyed, and a message still under way then is dropped
  // rather than reported for a label that may have been given to a new child.
  if (!slot->view || !jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  std::string message(raw ? raw : "");
  g_free(raw);
  if (slot->shell->hooks.child_message) slot->shell->hooks.child_message(slot->label, message);
}

// New windows are refused, and no child ever shows our own pages; every other
// navigation proceeds and is reported.
gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer data) {
  const SlotRef& slot = *static_cast<SlotRef*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Response decisions get the default handling: a child is judged by where it navigates, not by
  // what comes back.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Compares the scheme alone, so any host under it is refused, not just our own origin. Refused
  // addresses are not reported to on_navigation.
  if (uri && g_str_has_prefix(uri, (std::string(app_scheme) + ":").c_str())) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (slot->on_navigation && uri) slot->on_navigation(uri);
  return FALSE;
}

// Builds the widget and its handlers but neither places nor loads it; add_child does both
// afterwards. It shares the main view's web context, and with it the registered schemes, so what a
// child may reach is decided in the handlers.
WebKitWebView* create_child_view(Shell& shell, const SlotRef& slot, const ChildViewOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (options.script) {
    // The script, the handler and the scripts evaluated later have to name the same world, or they
    // would not see each other. Injection happens at document start, before the page's own scripts
    // run, and in the top frame only.
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new_for_world(options.script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  child_world, nullptr, nullptr));
    webkit_user_content_manager_register_script_message_handler_in_world(content, message_handler_name,
                                                                         child_world);
    connect_with_slot(content, (std::string("script-message-received::") + message_handler_name).c_str(),
                      on_child_message, slot);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                            "user-content-manager", content, nullptr));
  // The view holds a reference of its own by now, so the one from the constructor is given up.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  connect_with_slot(view, "decide-policy", on_child_policy, slot);
  answer_script_dialogs(view);
  connect_with_slot(view, "destroy", +[](GtkWidget*, gpointer data) {
    const SlotRef& s = *static_cast<SlotRef*>(data);
    // From here on every operation of a GtkChildView fails in on_child instead of using a dead
    // widget.
    s->view = nullptr;
    auto& children = s->shell->children;
    auto it = children.find(s->label);
    // The entry goes only if it still is this very slot, so another child registered under the
    // same label is left alone. Erasing cannot free the slot under our feet, since the closure
    // holds a reference too.
    if (it != children.end() && it->second == s) children.erase(it);
  }, slot);
  return view;
}

// Common entry of all GtkChildView operations. Both checks and fn run in one main-thread job, so
// the view cannot be destroyed between the test and its use. R must be constructible from fail,
// which is what callers get for a child or a window that is gone.
template <class Fn, class R = std::invoke_result_t<Fn&, Shell&, ChildSlot&>>
R on_child(const std::weak_ptr<Shell>& shell, const SlotRef& slot, Fn fn) {
  return on_main([&]() -> R {
    auto s = shell.lock();
    if (!s || !slot->view) return fail("webview not found");
    return fn(*s, *slot);
  });
}

// The caller's handle to a child, usable from any thread, with each call blocking until the main
// thread has done it. Dropping the handle does not close the view: the Shell's map and the widget
// keep going until close or the end of the window.
class GtkChildView final : public ChildView {
 public:
  GtkChildView(std::weak_ptr<Shell> shell, SlotRef slot) : shell_(std::move(shell)), slot_(std::move(slot)) {}

  Status set_position(double x, double y) override {
    return on_child(shell_, slot_, [&](Shell& shell, ChildSlot& slot) -> Status {
      slot.x = x;
      slot.y = y;
      // Nothing moves here directly. The new layout makes the overlay ask on_child_position, which
      // reads the values just stored.
      gtk_widget_queue_resize(shell.overlay);
      return {};
    });
  }
  Status set_size(double width, double height) override {
    return on_child(shell_, slot_, [&](Shell& shell, ChildSlot& slot) -> Status {
      slot.width = width;
      slot.height = height;
      gtk_widget_queue_resize(shell.overlay);
      return {};
    });
  }
  Status navigate(const std::string& url) override {
    return on_child(shell_, slot_, [&](Shell&, ChildSlot& slot) -> Status {
      webkit_web_view_load_uri(slot.view, url.c_str());
      return {};
    });
  }
  Status show() override {
    return on_child(shell_, slot_, [&](Shell&, ChildSlot& slot) -> Status {
      gtk_widget_show(GTK_WIDGET(slot.view));
      return {};
    });
  }
  Status hide() override {
    return on_child(shell_, slot_, [&](Shell&, ChildSlot& slot) -> Status {
      gtk_widget_hide(GTK_WIDGET(slot.view));
      return {};
    });
  }
  Status close() override {
    return on_child(shell_, slot_, [&](Shell&, ChildSlot& slot) -> Status {
      // The destroy handler set up in create_child_view does the cleanup before this returns. A
      // second close therefore finds no view and fails with "webview not found".
      gtk_widget_destroy(GTK_WIDGET(slot.view));
      return {};
    });
  }
  Status evaluate(const std::string& script) override {
    return on_child(shell_, slot_, [&](Shell&, ChildSlot& slot) -> Status {
      webkit_web_view_evaluate_javascript(slot.view, script.data(), gssize(script.size()),
                                          slot.own_world ? child_world : nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      return {};
    });
  }

 private:
  std::weak_ptr<Shell> shell_;
  SlotRef slot_;
};

class GtkChildViewHost final : public ChildViewHost {
 public:
  void bind(std::weak_ptr<Shell> shell) { shell_ = std::move(shell); }

  Result<std::shared_ptr<ChildView>> add_child(const ChildViewOptions& options) override {
    // The label check, the creation and the entry in the map share one job on the main thread, so
    // two callers cannot both get the same label.
    return on_main([&]() -> Result<std::shared_ptr<ChildView>> {
      auto s = shell_.lock();
      if (!s || !s->window || !s->overlay) return fail("main window not found");
      if (s->children.contains(options.label))
        return fail("a webview with label `" + options.label + "` already exists");
      auto slot = std::make_shared<ChildSlot>();
      slot->shell = s.get();
      slot->label = options.label;
      slot->x = options.x;
      slot->y = options.y;
      slot->width = options.width;
      slot->height = options.height;
      slot->own_world = options.script.has_value();
      slot->on_navigation = options.on_navigation;
      slot->view = create_child_view(*s, slot, options);
      // Entered in the map before the widget joins the overlay, because on_child_position finds a
      // child's rectangle only through the map.
      s->children.emplace(options.label, slot);
      gtk_overlay_add_overlay(GTK_OVERLAY(s->overlay), GTK_WIDGET(slot->view));
      gtk_widget_show(GTK_WIDGET(slot->view));
      webkit_web_view_load_uri(slot->view, options.url.c_str());
      return std::shared_ptr<ChildView>(std::make_shared<GtkChildView>(shell_, slot));
    });
  }

  // Where the page lies inside the X window, together with that window's id. Empty before the
  // window is realized, after it is gone and on displays other than X11, since there is no such id
  // then.
  std::optional<PageArea> page_area() override {
    return on_main([&]() -> std::optional<PageArea> {
      auto s = shell_.lock();
      if (!s || !s->window || !s->view) return std::nullopt;
      GdkWindow* gdk = gtk_widget_get_window(s->window);
      if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(GTK_WIDGET(s->view), s->window, 0, 0, &x, &y);
      int scale = gtk_widget_get_scale_factor(s->window);
      // GTK counts in logical pixels and X in device pixels: with a scale of 2, a menu bar 30 high
      // puts the page at y 60.
      return PageArea{gdk_x11_window_get_xid(gdk), x * scale, y * scale};
    });
  }

 private:
  std::weak_ptr<Shell> shell_;
};

// ---- files dragged in from other programs
//
// A drag from another program that offers a URI list is the shell's: the page hears of
// it as drag_drop_event events with the local paths, and WebKit never sees it, so a
// dropped file can neither be opened in the view nor navigate it away. Drags that
// start inside the view, and outside drags of plain text, stay WebKit's.

bool is_file_drag(GdkDragContext* context) {
  // A source widget is known only for drags that began in this process; those are left to WebKit.
  if (gtk_drag_get_source_widget(context)) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// The local paths of a URI list. Other schemes, files of other hosts and paths that
// are not UTF-8 (the page could not name them back) are left out.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    // No host at all counts as this machine, as do "localhost" and the machine's own name,
    // compared without regard to case.
    bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0 ||
                 g_ascii_strcasecmp(host, g_get_host_name()) == 0;
    // path is null for anything that is not a well-formed file URI. Both strings are freed below
    // in either case, as g_free accepts null.
    if (path && local && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

// A drag without a local file (a web link alone) is refused and never reported.
void report_drag(Shell& shell, const char* type) {
  if (shell.drag.paths.empty()) return;
  nlohmann::json payload = {{"type", type},
                            {"paths", shell.drag.paths},
                            {"position", {{"x", shell.drag.x}, {"y", shell.drag.y}}}};
  static_cast<void>(shell.sink->emit(drag_drop_event, to_compact_text(payload)));
}

// Gives up the drag in whatever state it is. The pending idle must go first, or it would run later
// and end a drag that has begun since. Calling it with no drag under way is harmless.
void end_drag(Shell& shell) {
  if (shell.drag.leave_source) g_source_remove(shell.drag.leave_source);
  if (shell.drag.context) g_object_unref(shell.drag.context);
  shell.drag = FileDrag{};
}

// With no usable path the action is 0, which shows the source that a drop is refused here;
// otherwise a copy is offered.
GdkDragAction drag_action(const Shell& shell) {
  return shell.drag.paths.empty() ? GdkDragAction(0) : GDK_ACTION_COPY;
}

void finish_drop(Shell& shell, guint time) {
  // The order matters: the report and the finish both read the paths and the context that end_drag
  // clears. The FALSE tells the source not to delete its files, as the drop is a copy.
  report_drag(shell, "drop");
  gtk_drag_finish(shell.drag.context, !shell.drag.paths.empty(), FALSE, time);
  end_drag(shell);
}

// Whether a drag at the view is the shell's, and if so where it now is. The first
// motion of a file drag makes it so: its URI list is asked for then and answered in
// on_drag_data_received. A pending leave is called off, since the drag is back or
// dropped.
bool own_drag(Shell& shell, GtkWidget* view, GdkDragContext* context, int x, int y,
              guint time) {
  if (shell.drag.context != context) {
    if (!is_file_drag(context)) return false;
    // Another context means a new drag, so what is left of the previous one is dropped, its
    // pending leave included, before this one is taken over.
    end_drag(shell);
    shell.drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  }
  if (shell.drag.leave_source) {
    g_source_remove(shell.drag.leave_source);
    shell.drag.leave_source = 0;
  }
  shell.drag.x = x;
  shell.drag.y = y;
  return true;
}

// Returning FALSE passes the motion on to WebKit; TRUE keeps it from there. The first motion
// usually only starts the request for the paths. "enter" is then reported by
// on_drag_data_received, and later motions come through as "over".
gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!own_drag(shell, view, context, x, y, time)) return FALSE;
  shell.drag.motion_time = time;
  // Until the URI list arrives the source waits for our status.
  if (!shell.drag.have_paths) return TRUE;
  report_drag(shell, shell.drag.entered ? "over" : "enter");
  shell.drag.entered = true;
  gdk_drag_status(context, drag_action(shell), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.drag.context != context) return;
  // Stops WebKit's own handler from seeing data that was requested here. Data for a context that
  // is not ours has already been let through above.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  // The first list is the one that counts; a second delivery must neither replace the paths nor
  // report another "enter".
  if (shell.drag.have_paths) return;
  shell.drag.have_paths = true;
  shell.drag.paths = local_paths(selection);
  // The user let go before the list came in. The page gets "drop" without an "enter" before it,
  // and the time of the drop itself is used to finish.
  if (shell.drag.drop_pending) {
    finish_drop(shell, shell.drag.drop_time);
    return;
  }
  report_drag(shell, "enter");
  shell.drag.entered = true;
  gdk_drag_status(context, drag_action(shell), shell.drag.motion_time);
}

// GTK sends a leave just before every drop, so the leave is reported from an idle that
// the drop cancels.
void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.drag.context != context) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  if (shell.drag.leave_source) return;
  shell.drag.leave_source = g_idle_add(
      +[](gpointer d) -> gboolean {
        auto& s = *static_cast<Shell*>(d);
        // Cleared first, so that end_drag does not try to remove the source that is running; this
        // one ends by its return value.
        s.drag.leave_source = 0;
        if (s.drag.entered) report_drag(s, "leave");
        end_drag(s);
        return G_SOURCE_REMOVE;
      },
      &shell);
}

// own_drag has called off the leave that GTK sent just before, so the drag's paths are still
// there. Without the list yet, the drop is only noted and on_drag_data_received finishes it; TRUE
// tells GTK that the drop has been accepted and will be finished.
gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!own_drag(shell, view, context, x, y, time)) return FALSE;
  if (shell.drag.have_paths) {
    finish_drop(shell, time);
  } else {
    shell.drag.drop_pending = true;
    shell.drag.drop_time = time;
  }
  return TRUE;
}

// Connected on the view itself, where these handlers run ahead of WebKit's default ones and can
// stop them. It needs shell.view to be set already.
void accept_file_drops(Shell& shell) {
  GtkWidget* view = GTK_WIDGET(shell.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
}

// The window's icon list from its PNG images; an image that does not decode is left out.
void set_icons(GtkWindow* window, const std::vector<std::string_view>& images) {
  GList* icons = nullptr;
  for (std::string_view png : images) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                           png.size(), nullptr);
    // close stands first in the condition so that it runs after a failed write as well: a loader
    // has to be closed before it is released.
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_icon_list(window, icons);
  // The window keeps references of its own to the icons, so the list and the references taken
  // above are released here. An empty list is null, which is accepted.
  g_list_free_full(icons, g_object_unref);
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

// Always acts on the main view, whichever view has the focus.
void editing(GtkMenuItem*, gpointer data, const char* command) {
  webkit_web_view_execute_editing_command(static_cast<Shell*>(data)->view, command);
}

GtkWidget* build_app_menu(Shell& shell) {
  GtkWidget* bar = gtk_menu_bar_new();
  // Hangs a new titled menu on the bar and returns the inner menu, which is what entries are added
  // to.
  auto submenu = [&](const char* title) {
    GtkWidget* top = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
  };
  gpointer s = &shell;
  GtkWidget* app = submenu("Korvane");
  menu_item(app, "Korvane", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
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
  // Ends the main loop directly, without passing through on_delete_event; run then returns.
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
              // Follows the state last reported by the window manager, so the entry also works
              // right after the window was changed by other means.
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
      content, webkit_user_script_new(shell_object_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new_for_world(relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                script_world, allow, nullptr));
  webkit_user_content_manager_register_script_message_handler_in_world(content, message_handler_name, script_world);
  g_signal_connect(content, (std::string("script-message-received::") + message_handler_name).c_str(),
                   G_CALLBACK(on_script_message), &shell);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  answer_script_dialogs(view);
  // The default answer to a request for a new view, stated outright: null means none is made.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                                   gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  return view;
}

// The name and version an automation session reports for the program.
WebKitApplicationInfo* application_info(const std::string& version) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "korvane");
  // Parts that cannot be read stay 0: "1.4" gives 1, 4, 0. Text after the third number is ignored.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  return info;
}

// Runs once, as the first job of the main loop. It reads its settings from the hooks, which must
// be bound by then, and stores plain pointers to the Shell in its signal handlers, so the Shell
// has to outlive the widgets.
void create_main_window(Shell& shell) {
  const WindowSettings& config = shell.hooks.window;
  WebKitWebContext* context = webkit_web_context_new();
  // Registered before any view exists, so that the first load already finds its handler.
  webkit_web_context_register_uri_scheme(context, app_scheme, on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Treats our scheme like https where WebKit asks for a secure origin, which some web interfaces
  // require. The next call lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
  if (shell.hooks.serve_local_file) {
    // Decides who may load local files: the main view, and a child that is itself showing a page
    // of this scheme. The comparison with shell.view happens at each request, as the view does not
    // exist yet when this is registered.
    register_local_file_scheme(context, "asset", [&shell](WebKitWebView* view) {
      if (view == shell.view) return true;
      const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
      return uri && g_str_has_prefix(uri, "asset://localhost/");
    }, shell.hooks.serve_local_file);
  }
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* info = application_info(static_cast<Shell*>(data)->hooks.version);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          // The session asks for a view to drive and is given the existing main one; no further
          // window is made for it.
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
  set_icons(window, config.icons);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_window_state), &shell);
  // Tells the page each time the window gains or loses the focus, with the bare JSON text true or
  // false as payload.
  g_signal_connect(shell.window, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer data) {
                     bool active = gtk_window_is_active(GTK_WINDOW(window));
                     static_cast<void>(static_cast<Shell*>(data)->sink->emit(window_focus_event, active ? "true" : "false"));
                   }),
                   &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     // window and overlay go first, so a hook or receipt called from page_replaced
                     // already finds the window gone and cannot add a child to it. The channels
                     // are closed before view is cleared, so no later flush hands a message to a
                     // dead view.
                     s->window = nullptr;
                     s->overlay = nullptr;
                     s->page_replaced();
                     s->view = nullptr;
                     gtk_main_quit();
                   }),
                   &shell);

  shell.context = context;
  shell.view = create_view(shell, context);
  // Without this the view keeps WebKit's own handling of dropped files.
  if (config.drag_drop_enabled) accept_file_drops(shell);
  shell.overlay = gtk_overlay_new();
  // The main view is the overlay's base child and fills it. Child views are added on top later and
  // placed by on_child_position.
  gtk_container_add(GTK_CONTAINER(shell.overlay), GTK_WIDGET(shell.view));
  g_signal_connect(shell.overlay, "get-child-position", G_CALLBACK(on_child_position), &shell);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), build_app_menu(shell), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), shell.overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(shell.window), box);
  // The handlers for policy and load changes are connected by now, so this first load passes
  // through them like any other.
  webkit_web_view_load_uri(shell.view, (std::string(app_origin) + "/" + config.url).c_str());
  gtk_widget_show_all(shell.window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

// Returns 1 if no display can be opened and 0 once the main loop has ended. The thread that calls
// it becomes the main thread.
int run(ShellOptions options) {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "running the application failed: cannot open the display\n");
    return 1;
  }
  auto sink = std::make_shared<ShellEventSink>();
  auto shell = std::make_shared<Shell>();
  auto child_views = std::make_shared<GtkChildViewHost>();
  child_views->bind(shell);
  shell->automation = options.automation;
  shell->sink = sink;
  sink->bind(shell);
  std::weak_ptr<Shell> weak = shell;
  // What the rest of the program gets to work with. The callbacks hold the Shell weakly because
  // whatever bind returns is stored in that Shell; strong references would form a ring that is
  // never freed.
  ShellParts parts{
      shell->native, sink,
      [weak](const std::function<void(NativeWindow&)>& fn) {
        // False tells the caller that fn was not run because the window is gone. Otherwise fn has
        // finished by the time this returns.
        return on_main([&] {
          auto s = weak.lock();
          if (!s || !s->window) return false;
          fn(s->native);
          return true;
        });
      },
      [weak](uint64_t id, CommandAnswer answer) {
        // Queued, not awaited, so a worker that answers a command does not stall on a busy
        // interface.
        post_to_main([weak, id, answer = std::move(answer)] {
          if (auto s = weak.lock()) s->reply(id, answer);
        });
      },
      [weak](uint64_t callback_id) -> Result<std::shared_ptr<OutputChannel>> {
        return on_main([&]() -> Result<std::shared_ptr<OutputChannel>> {
          auto s = weak.lock();
          if (!s) return fail("window not found");
          return s->open_channel(callback_id);
        });
      },
      child_views};
  // Has to come before the job below, which reads the window settings and the version from the
  // hooks. Jobs posted during the binding wait until gtk_main runs and come before the window's
  // creation.
  shell->hooks = options.bind(parts);

  // The window and the hook that follows it in one turn of the loop, so no call of the
  // page is handled before that hook has returned.
  post_to_main([shell] {
    create_main_window(*shell);
    shell->hooks.window_created();
  });
  gtk_main();
  return 0;
}

}  // namespace korvane
