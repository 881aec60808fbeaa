/*
 * Builds the main window with its web view, runs the GTK loop and carries out the window
 * operations that commands ask for. run creates the shell, passes its parts to options.bind, posts
 * the window's creation and stays in gtk_main until the window's destroy handler quits it. The
 * parts that reach the shell from elsewhere hold it weakly and hop to the main thread through
 * on_main or post_to_main. Input handlers leave the last press and key in the shell, where
 * start_dragging and last_key_press read them. Dialogs and clipboard reads return at once and
 * answer later through a callback kept on the heap.
 */
#include "platform/gtk/web_shell.hpp"

#include <cstdio>

#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/script_dialogs.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/paths.hpp"

// The main window: its operations for the page's commands, its view and the loop
// that runs it.

namespace korvane::gtk {

GtkWindow* GtkMainWindow::window() { return GTK_WINDOW(shell_.window); }

// Does not raise delete-event, so nothing can hold the window back; the destroy handler set in
// create_main_window runs and ends the loop.
void GtkMainWindow::destroy() { gtk_widget_destroy(shell_.window); }

bool GtkMainWindow::is_fullscreen() { return shell_.fullscreen; }

namespace {

GtkClipboard* clipboard_of(TextSelection which) {
  return gtk_clipboard_get(which == TextSelection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
}

}  // namespace

// The text may have to come from another program, so it is handed to `done` instead of being
// waited for. nullopt means that no text was had, which differs from an empty text.
void GtkMainWindow::read_clipboard_text(TextSelection which,
                                        std::move_only_function<void(std::optional<std::string>)> done) {
  using Done = std::move_only_function<void(std::optional<std::string>)>;
  gtk_clipboard_request_text(
      clipboard_of(which),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        // Takes back the callback that was released into the request, so it is freed once it has
        // run.
        std::unique_ptr<Done> held(static_cast<Done*>(data));
        (*held)(text ? std::optional<std::string>(text) : std::nullopt);
      },
      new Done(std::move(done)));
}

std::optional<PressedKey> GtkMainWindow::last_key_press() {
  if (!shell_.last_key) return std::nullopt;
  // Works on a copy, as the age depends on the moment of asking and the stored press keeps its
  // zero.
  PressedKey press = shell_.last_key->press;
  // Microseconds to whole milliseconds, rounded down: a press 2,500,900 µs ago has an age of 2500.
  // The monotonic clock keeps the age right when the system time is set.
  press.age_ms = (g_get_monotonic_time() - shell_.last_key->at_us) / 1000;
  return press;
}

// The page asks for a move from its own mouse-down, which reaches us after the press
// and maybe after its release. A move started once the button is up would follow the
// pointer with no button held (the window manager ends it only at the next click), so a
// move starts only from the press that is still held, with its button and time.
Status GtkMainWindow::start_dragging() {
  // Taken out of the shell even if the move then fails, so one press can start at most one move.
  auto press = std::exchange(shell_.held_press, std::nullopt);
  GdkWindow* gdk = gtk_widget_get_window(shell_.window);
  // A window that is not realized has no GdkWindow yet, which ends in "no pointer" below.
  GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  // The pointer's state as the display server has it now, not as the events so far tell.
  GdkModifierType state{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &state);
  // The range is checked before the shift, since GDK has state bits for buttons 1 to 5 only.
  // Button 1 shifts by 0 and tests GDK_BUTTON1_MASK; button 3 shifts by 2 and tests
  // GDK_BUTTON3_MASK.
  if (!press || press->button < 1 || press->button > 5 ||
      !(state & (GDK_BUTTON1_MASK << (press->button - 1))))
    return fail("no mouse button is held");
  // Root coordinates and time are those of the press and not of now: the window manager keeps the
  // window at the same offset from the point where it was grabbed.
  gtk_window_begin_move_drag(window(), static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                             static_cast<gint>(press->y_root), press->time);
  return {};
}

// Tries the monitor under the window, then the primary one, then the first. A window that is not
// realized counts as having no current monitor. The result is null only if the display has no
// monitor at all, so callers must test it.
GdkMonitor* GtkMainWindow::monitor_of(Which which) {
  GdkDisplay* display = gtk_widget_get_display(shell_.window);
  GdkWindow* gdk = gtk_widget_get_window(shell_.window);
  GdkMonitor* monitor = which == Which::current && gdk ? gdk_display_get_monitor_at_window(display, gdk)
                                                       : gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor, which is why the first one stands in.
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

std::optional<NativeWindow::Rect> GtkMainWindow::work_area() {
  GdkMonitor* monitor = monitor_of(Which::current);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  // The work area leaves out panels and docks, unlike the full geometry that monitor() reports.
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{area.x, area.y, area.width, area.height};
}

NativeWindow::Monitor GtkMainWindow::monitor(Which which) {
  Monitor m;
  GdkMonitor* monitor = monitor_of(which);
  // Without a monitor the caller gets a default-constructed Monitor and no error.
  if (!monitor) return m;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  m.geometry = {geometry.x, geometry.y, geometry.width, geometry.height};
  m.scale_factor = gdk_monitor_get_scale_factor(monitor);
  // GDK may not know the model; the name then keeps its default, as a std::string must not be
  // assigned from null.
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  return m;
}

// Returns as soon as the dialog is shown. It is modal to the main window, but the loop goes on
// running and `done` gets the answer from the response handler.
void GtkMainWindow::show_message(const MessageDialog& dialog,
                                 std::move_only_function<void(bool confirmed)> done) {
  GtkMessageType type = dialog.kind == MessageDialog::Kind::error     ? GTK_MESSAGE_ERROR
                        : dialog.kind == MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING
                                                                      : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = dialog.buttons == MessageDialog::Buttons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                           : dialog.buttons == MessageDialog::Buttons::yes_no  ? GTK_BUTTONS_YES_NO
                                                                               : GTK_BUTTONS_OK;
  // The message is passed as an argument to "%s" and not as the format itself, so a percent sign
  // in it is shown as it stands.
  GtkWidget* widget =
      gtk_message_dialog_new(window(), GTK_DIALOG_MODAL, type, buttons, "%s", dialog.message.c_str());
  if (dialog.title) gtk_window_set_title(GTK_WINDOW(widget), dialog.title->c_str());
  using Done = std::move_only_function<void(bool)>;
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Done> held(static_cast<Done*>(data));
                     // Anything else, such as Cancel, No, Escape or closing the dialog, counts as
                     // not confirmed.
                     bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     // Destroyed before the callback runs, so the callback may open another dialog
                     // without this one still in front. The callback itself is owned by `held` and
                     // not by the widget.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*held)(yes);
                   }),
                   new Done(std::move(done)));
  gtk_widget_show(widget);
}

// Shows the chooser and returns; `done` later gets nullopt if the user cancelled, else the chosen
// paths. In folder mode the callback is wrapped so that the choice is remembered for the next
// time.
void GtkMainWindow::choose_files(
    const FileDialog& dialog,
    std::move_only_function<void(std::optional<std::vector<std::string>> paths)> done) {
  GtkFileChooserAction action = dialog.mode == FileDialog::Mode::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : dialog.mode == FileDialog::Mode::open_folder
                                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  // A native chooser is not a widget owned by GTK's window list: this reference is ours, and the
  // response handler gives it up.
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(dialog.title.c_str(), window(), action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
  if (dialog.mode == FileDialog::Mode::save)
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (dialog.current_name)
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.current_name->c_str());
  for (const auto& filter : dialog.filters) {
    GtkFileFilter* shown = gtk_file_filter_new();
    gtk_file_filter_set_name(shown, filter.name.c_str());
    // Patterns match case by case; PNG and png are both the same kind of file.
    for (const auto& ext : filter.extensions) {
      // The extension `png` gives the patterns `*.png` and `*.PNG`. The ASCII functions ignore the
      // locale and leave bytes outside ASCII as they are.
      std::string lower, upper;
      for (char c : ext) {
        lower += static_cast<char>(g_ascii_tolower(c));
        upper += static_cast<char>(g_ascii_toupper(c));
      }
      gtk_file_filter_add_pattern(shown, ("*." + lower).c_str());
      gtk_file_filter_add_pattern(shown, ("*." + upper).c_str());
    }
    // The chooser takes over the filter's floating reference, so there is nothing to free here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), shown);
  }
  using Done = std::move_only_function<void(std::optional<std::vector<std::string>>)>;
  // A folder chooser opens in a folder, where a typed path is taken and Open picks the
  // folder shown: the last one chosen, else the home folder (GTK's own start, the recent
  // files, has neither).
  if (dialog.mode == FileDialog::Mode::open_folder) {
    std::string start = last_folder_;
    // The remembered folder may have been removed or renamed since, so it is tested again on each
    // use.
    if (start.empty() || !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) start = home_dir().string();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    // The old callback is moved into the closure before the variable is assigned, so the wrapper
    // calls that one and not itself. It captures `this`, so the main window object must outlive an
    // open chooser.
    done = [this, done = std::move(done)](std::optional<std::vector<std::string>> paths) mutable {
      // A cancelled dialog leaves the remembered folder as it was.
      if (paths && !paths->empty()) last_folder_ = paths->front();
      done(std::move(paths));
    };
  }
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Done> held(static_cast<Done*>(data));
                     std::optional<std::vector<std::string>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Makes the optional hold a list before any path is added, as an engaged
                       // optional is what marks the dialog as accepted.
                       paths.emplace();
                       // Both the list and its strings belong to the caller: each string is copied
                       // and freed in the loop, the list after it.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         paths->push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     // Gives up the reference from choose_files. The paths have been copied by
                     // now, so the callback needs nothing of the chooser.
                     g_object_unref(d);
                     (*held)(std::move(paths));
                   }),
                   new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

// Carries events from any thread to the shell on the main thread. It holds the shell weakly, as
// the shell itself holds the sink and a strong reference back would keep both alive for good.
class ShellEventSink : public EventSink {
 public:
  void bind(std::weak_ptr<Shell> shell) { shell_ = std::move(shell); }
  Status emit(std::string_view event, std::string payload_json) override {
    // The event name is copied because the view's characters may be gone by the time the posted
    // task runs.
    post_to_main([shell = shell_, event = std::string(event), payload = std::move(payload_json)] {
      if (auto s = shell.lock()) s->deliver_event(event, payload);
    });
    // Says only that the event was queued; if the shell is gone when its turn comes, it is dropped
    // silently.
    return {};
  }

 private:
  std::weak_ptr<Shell> shell_;
};

// The window's icon list from its PNG images; an image that does not decode is left out.
void set_icons(GtkWindow* window, const std::vector<std::string_view>& images) {
  GList* icons = nullptr;
  for (std::string_view png : images) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // The close stands first in the condition so that it runs even after a failed write: a loader
    // must be closed before its last reference goes.
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
      // The pixbuf belongs to the loader, which is released below, so the list takes a reference
      // of its own.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  // With no usable image the window's icon list is left alone. GTK takes its own references, so
  // the whole list can be released afterwards.
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// The last press on the page, which a move started by the page takes its button and time
// from.
gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  // A double click also sends GDK_2BUTTON_PRESS after its ordinary presses; taking only the latter
  // keeps one record for each real press. Whether the button is still down is not tracked here, as
  // start_dragging asks the display server.
  if (e->type == GDK_BUTTON_PRESS)
    static_cast<Shell*>(data)->held_press = HeldPress{e->button, e->x_root, e->y_root, e->time};
  // FALSE lets the press go on to WebKit.
  return FALSE;
}

// The key as WebKit names it to the page (KeyboardEvent.key): the character the key
// gives, or the name of a key that gives none.
std::string page_key_name(guint keyval) {
  gunichar c = gdk_keyval_to_unicode(keyval);
  // Control characters and DEL are not printable and get a name further down. The letter a is 0x61
  // and returns "a", with Shift it is 0x41 and returns "A".
  if (c >= 0x20 && c != 0x7f) {
    char utf8[8] = {};
    // g_unichar_to_utf8 writes at most six bytes and no terminator, so the string is built from
    // the length it returns.
    return std::string(utf8, g_unichar_to_utf8(c, utf8));
  }
  // X11 sends ISO_Left_Tab for Shift+Tab, and the keypad has an Enter of its own; the page knows
  // each pair by one name.
  static constexpr std::pair<guint, const char*> names[] = {{GDK_KEY_Tab, "Tab"},
                                                            {GDK_KEY_ISO_Left_Tab, "Tab"},
                                                            {GDK_KEY_Return, "Enter"},
                                                            {GDK_KEY_KP_Enter, "Enter"},
                                                            {GDK_KEY_BackSpace, "Backspace"},
                                                            {GDK_KEY_Delete, "Delete"},
                                                            {GDK_KEY_Left, "ArrowLeft"},
                                                            {GDK_KEY_Right, "ArrowRight"},
                                                            {GDK_KEY_Up, "ArrowUp"},
                                                            {GDK_KEY_Down, "ArrowDown"},
                                                            {GDK_KEY_Page_Up, "PageUp"},
                                                            {GDK_KEY_Page_Down, "PageDown"},
                                                            {GDK_KEY_Home, "Home"},
                                                            {GDK_KEY_End, "End"}};
  for (auto [value, name] : names)
    if (value == keyval) return name;
  // Keys outside the table keep GDK's name, which for many is also the page's: F5 is "F5".
  const char* name = gdk_keyval_name(keyval);
  return name ? name : "Unidentified";
}

// Every key the page's view is given, before WebKit takes it: the witness of what the
// user pressed, which a frame's forwarded key is checked against. A key WebKit hands
// back unhandled comes again with the same time and key code and is the same press.
gboolean on_view_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // A modifier pressed alone is not recorded; it shows in the flags of the key that follows.
  if (e->is_modifier) return FALSE;
  auto& last = shell.last_key;
  // The first record stays as it is, with its serial and time, so a key that comes back looks
  // neither newer nor like a second press.
  if (last && last->time == e->time && last->keycode == e->hardware_keycode) return FALSE;
  // Counts up from 1, which lets a reader tell two presses of the same key apart.
  uint64_t serial = last ? last->press.serial + 1 : 1;
  PressedKey press{page_key_name(e->keyval),
                   (e->state & GDK_CONTROL_MASK) != 0,
                   (e->state & GDK_SHIFT_MASK) != 0,
                   (e->state & GDK_MOD1_MASK) != 0,
                   serial,
                   0};
  // The time is taken from our own monotonic clock and not from the event, because last_key_press
  // subtracts it from that same clock.
  last = SeenKey{std::move(press), e->time, e->hardware_keycode, g_get_monotonic_time()};
  return FALSE;
}

// Creates the page's view with its scripts and handlers in place but loads nothing, so no page can
// run before they are there. The handlers get the shell as a bare pointer, so it must outlive the
// view.
WebKitWebView* create_view(Shell& shell, WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Both scripts go only into documents of this origin, so another page loaded in the view would
  // get neither.
  const gchar* allow[] = {"korvane://localhost/*", nullptr};
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(shell_object_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  // The relay lives in a world apart from the page's but shares its document. The message handler
  // is registered in that same world, so the page's own scripts do not see it.
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new_for_world(relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script_world,
                                                allow, nullptr));
  webkit_user_content_manager_register_script_message_handler_in_world(content, message_handler_name,
                                                                       script_world);
  g_signal_connect(content, (std::string("script-message-received::") + message_handler_name).c_str(),
                   G_CALLBACK(on_script_message), &shell);

  // Whether automation controls the view can be set only at construction, hence here and not among
  // the settings below.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Zoom scales the whole page, images and layout included, and not its text alone.
  webkit_settings_set_zoom_text_only(settings, FALSE);
  if (!shell.accelerated)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  // Handlers connected this way run before the widget's own, which is how on_view_key sees a key
  // before WebKit takes it.
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), &shell);
  answer_script_dialogs(view);
  // A null answer refuses a new window that the page asks for.
  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
  return view;
}

// Whether the view's caret is in something editable: its editor then offers to paste.
bool caret_in_field(WebKitWebView* view) {
  WebKitEditorState* editor = webkit_web_view_get_editor_state(view);
  return editor && webkit_editor_state_is_paste_available(editor);
}

// The window's shortcuts (Ctrl+Shift with a key) belong to the page wherever the
// keyboard is in the window: while a child view holds it, such a key goes to the main
// view first. A key the page leaves alone comes back here from WebKit and goes on to the
// child view as usual. A text field of the child keeps its editing keys (Ctrl+Shift+←
// selects a word, and WebKit never hands an arrow back), as the page's own fields do.
gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  // Only a child view that holds the focus needs the detour: the main view gets its keys anyway,
  // and other widgets, such as an entry, keep theirs.
  if (!shell.view || !focus || focus == GTK_WIDGET(shell.view) || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
  constexpr auto app_modifier = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // Both modifiers must be down, and further ones do no harm: Ctrl+Shift+Alt passes, Ctrl alone
  // does not.
  if ((event->state & app_modifier) != app_modifier) return FALSE;
  if (caret_in_field(WEBKIT_WEB_VIEW(focus))) return FALSE;
  // The main view's handlers run inside this call, on_view_key among them, so the key is recorded
  // as if it had been pressed there. TRUE stops the window from also giving it to the child; FALSE
  // lets it go on.
  return gtk_widget_event(GTK_WIDGET(shell.view), reinterpret_cast<GdkEvent*>(event));
}

// The name and version an automation session reports for the program.
WebKitApplicationInfo* application_info(const std::string& version) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "korvane");
  // The zeros stand for parts that sscanf does not find: "1.4" gives 1, 4, 0, and "1.4.2-rc" gives
  // 1, 4, 2. The caller owns the returned object and must unref it.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  return info;
}

// Sets up the web context first, then the window and its signals, then the view inside it, and
// loads the page last, so the schemes and handlers exist before the first request. Runs on the
// main thread once the hooks are bound, since the settings and the file server come from them.
void create_main_window(Shell& shell) {
  const WindowSettings& config = shell.hooks.window;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, app_scheme, on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registered as secure, the scheme's pages count as a secure context; registered for CORS, it
  // can be asked across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
  if (shell.hooks.serve_local_file) {
    register_local_file_scheme(
        context, "asset",
        [&shell](WebKitWebView* view, const char*) {
          // The main view may ask whatever page it shows. Another view may ask only while its own
          // address is in the asset scheme, as when it shows a local file that loads further ones;
          // a view without an address is refused.
          if (view == shell.view) return true;
          const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
          return uri && g_str_has_prefix(uri, "asset://");
        },
        shell.hooks.serve_local_file);
  }
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* info = application_info(static_cast<Shell*>(data)->hooks.version);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             // The session drives the existing main view instead of being given a
                             // new one, which is why create_view marks that view as controlled by
                             // automation.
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
  // Only the minimum size is read, as the flag passed along says; the other fields stay zero and
  // have no effect.
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  set_icons(window, config.icons);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_window_state), &shell);
  g_signal_connect(shell.window, "key-press-event", G_CALLBACK(on_window_key), &shell);
  // The payload is JSON text, so the words true and false go out bare.
  g_signal_connect(shell.window, "notify::is-active",
                   G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer data) {
                     bool active = gtk_window_is_active(GTK_WINDOW(window));
                     static_cast<void>(static_cast<Shell*>(data)->sink->emit(window_focus_event,
                                                                             active ? "true" : "false"));
                   }),
                   &shell);
  // Clears the pointers that later calls test, so work still queued for the main thread finds no
  // window and fails instead of touching dead widgets. page_replaced runs while the view pointer
  // is still set. Quitting the loop lets run return.
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     s->window = nullptr;
                     s->overlay = nullptr;
                     s->page_replaced();
                     s->view = nullptr;
                     gtk_main_quit();
                   }),
                   &shell);

  // Child views are created with this same context, so it must be set before one is added.
  shell.context = context;
  shell.view = create_view(shell, context);
  if (config.drag_drop_enabled) accept_file_drops(shell);
  shell.overlay = gtk_overlay_new();
  // The page is the overlay's main child and fills it; child views are added above it and placed
  // by on_child_position.
  gtk_container_add(GTK_CONTAINER(shell.overlay), GTK_WIDGET(shell.view));
  g_signal_connect(shell.overlay, "get-child-position", G_CALLBACK(on_child_position), &shell);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu keeps its natural height and the overlay takes all the rest, so the page does not
  // start at the window's top, an offset that page_area measures.
  gtk_box_pack_start(GTK_BOX(box), build_app_menu(shell), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), shell.overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(shell.window), box);
  // Loaded only now, when the view's scripts, policy handler and file drops are set up.
  webkit_web_view_load_uri(shell.view, (std::string(app_origin) + "/" + config.url).c_str());
  gtk_widget_show_all(shell.window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

}  // namespace korvane::gtk

namespace korvane {

// Returns 1 if there is no display and 0 once the loop has ended. It must be called on the thread
// that is to be the main one, as it records that thread's id before doing anything else.
int run(ShellOptions options) {
  using namespace gtk;
  main_thread = std::this_thread::get_id();
  // The checking variant returns false without a display where gtk_init would end the process, so
  // the failure can be reported here.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "running the application failed: cannot open the display\n");
    return 1;
  }
  auto sink = std::make_shared<ShellEventSink>();
  auto shell = std::make_shared<Shell>();
  auto child_views = make_child_view_host(shell);
  shell->automation = options.automation;
  shell->accelerated = options.accelerated;
  shell->sink = sink;
  sink->bind(shell);
  // The hooks are stored in the shell and may keep these functions; a strong reference inside them
  // would make the shell own itself.
  std::weak_ptr<Shell> weak = shell;
  ShellParts parts{shell->native,
                   sink,
                   [weak](const std::function<void(NativeWindow&)>& fn) {
                     // The caller waits for the outcome: false means that the window was already
                     // gone and `fn` was not called.
                     return on_main([&] {
                       auto s = weak.lock();
                       if (!s || !s->window) return false;
                       fn(s->native);
                       return true;
                     });
                   },
                   [weak](uint64_t id, CommandAnswer answer) {
                     // The answer is moved into the task and the caller does not wait; it is
                     // dropped if the shell has gone in the meantime.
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
  // Must precede the posted task below, as create_main_window reads the window's settings and the
  // file server from these hooks.
  shell->hooks = options.bind(parts);

  // The window and the hook that follows it in one turn of the loop, so no call of the
  // page is handled before that hook has returned.
  post_to_main([shell] {
    create_main_window(*shell);
    shell->hooks.window_created();
  });
  // The posted task runs inside this loop, which lasts until the window's destroy handler quits
  // it.
  gtk_main();
  return 0;
}

}  // namespace korvane
