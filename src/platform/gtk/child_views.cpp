/*
 * Puts extra WebKit views over the main page and hands out handles that steer them from other
 * code. The host fills one ChildSlot per view, files it under its label in the shell's children
 * and wraps that same slot in a GtkChildView; the signal handlers hold references to it too. Calls
 * on a handle go through on_main and fail once the destroy handler has set the slot's view to
 * null. A move or resize writes only numbers into the slot and queues a layout, in which the
 * overlay asks on_child_position for the rectangle.
 */
#include "platform/gtk/script_dialogs.hpp"
#include "platform/gtk/shell.hpp"

#include <algorithm>
#include <cmath>

// Child views over the page: the dev preview and the embedded browser.
//
// Each lies in the overlay above the main view at its own rectangle. A child made with
// a script gets a script world of its own, where that script and its message handler
// live and where our evaluated scripts run; the page's world has no handler and none of
// our globals. A child made without one has no handler at all.

namespace korvane::gtk {

namespace {

using SlotRef = std::shared_ptr<ChildSlot>;

// The callback's data is a heap-allocated SlotRef, not a bare ChildSlot, and the closure deletes
// it when the handler goes. The slot therefore outlives its entry in the children for as long as a
// signal could still reach it.
template <class Fn>
void connect_with_slot(gpointer instance, const char* signal, Fn* callback, const SlotRef& slot) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(callback), new SlotRef(slot),
      +[](gpointer data, GClosure*) { delete static_cast<SlotRef*>(data); }, GConnectFlags(0));
}

void on_child_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const SlotRef& slot = *static_cast<SlotRef*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A message can still come in after the view's destruction, and a value that is no string is
  // dropped instead of being converted to one.
  if (!slot->view || !jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  std::string message(raw ? raw : "");
  g_free(raw);
  if (slot->shell->hooks.child_message) slot->shell->hooks.child_message(slot->label, message);
}

// New windows are refused, and no child ever shows our own pages; every other
// navigation proceeds and is reported.
gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer data) {
  const SlotRef& slot = *static_cast<SlotRef*>(data);
  // TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default
  // handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The colon belongs to the prefix, so a scheme whose name merely starts with ours is not caught:
  // with a scheme `app`, `app:x` is refused and `apple:x` goes on.
  if (uri && g_str_has_prefix(uri, (std::string(app_scheme) + ":").c_str())) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Reported when the navigation is asked for, before anything has loaded, so an address whose
  // load fails later has been reported as well.
  if (slot->on_navigation && uri) slot->on_navigation(uri);
  return FALSE;
}

// The view is returned with its floating reference, which the overlay takes over in add_child. It
// shares the shell's web context, and so the schemes registered there.
WebKitWebView* create_child_view(Shell& shell, const SlotRef& slot, const ChildViewOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (options.script) {
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new_for_world(
                     options.script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, child_world, nullptr, nullptr));
    // The handler must be registered in the same world as the script above, or that script could
    // not post to it.
    webkit_user_content_manager_register_script_message_handler_in_world(content, message_handler_name,
                                                                         child_world);
    connect_with_slot(content, (std::string("script-message-received::") + message_handler_name).c_str(),
                      on_child_message, slot);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                            "user-content-manager", content, nullptr));
  // The view holds its own reference to the manager, so ours can go.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  connect_with_slot(view, "decide-policy", on_child_policy, slot);
  answer_script_dialogs(view);
  connect_with_slot(
      view, "destroy",
      +[](GtkWidget*, gpointer data) {
        const SlotRef& s = *static_cast<SlotRef*>(data);
        s->view = nullptr;
        auto& children = s->shell->children;
        auto it = children.find(s->label);
        // Erases the entry only if it is this very slot: the label may by then belong to a newer
        // child, which must stay. The slot itself survives the erase, since the closure still
        // refers to it.
        if (it != children.end() && it->second == s) children.erase(it);
      },
      slot);
  return view;
}

// A view that goes out of sight with the keyboard would leave the window with none:
// the page takes it, as it does when the view steps aside for a dialog of the page.
void keep_keyboard(Shell& shell, ChildSlot& slot) {
  if (shell.view && gtk_widget_has_focus(GTK_WIDGET(slot.view)))
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

// Runs `fn` on the main thread with the shell locked and the view present. The view is also
// destroyed on that thread, so it cannot vanish between the check and the use. The lambda may
// capture by reference because the result is waited for.
template <class Fn, class R = std::invoke_result_t<Fn&, Shell&, ChildSlot&>>
R on_child(const std::weak_ptr<Shell>& shell, const SlotRef& slot, Fn fn) {
  return on_main([&]() -> R {
    auto s = shell.lock();
    if (!s || !slot->view) return fail("webview not found");
    return fn(*s, *slot);
  });
}

// Holds the shell weakly and the slot strongly: a handle that is kept does not keep the shell
// alive, and one that is dropped does not close the view, which stays until close or the window's
// end.
class GtkChildView final : public ChildView {
 public:
  GtkChildView(std::weak_ptr<Shell> shell, SlotRef slot) : shell_(std::move(shell)), slot_(std::move(slot)) {}

  Status set_position(double x, double y) override {
    return on_child(shell_, slot_, [&](Shell& shell, ChildSlot& slot) -> Status {
      slot.x = x;
      slot.y = y;
      // Nothing moves yet; the queued layout makes the overlay ask on_child_position again, which
      // reads the new numbers.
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
      // Success means only that the load was requested. It still passes through on_child_policy,
      // which may refuse it.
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
    return on_child(shell_, slot_, [&](Shell& shell, ChildSlot& slot) -> Status {
      // Must come before the hide, since a hidden widget no longer has the focus that is tested
      // for.
      keep_keyboard(shell, slot);
      gtk_widget_hide(GTK_WIDGET(slot.view));
      return {};
    });
  }
  Status close() override {
    return on_child(shell_, slot_, [&](Shell& shell, ChildSlot& slot) -> Status {
      keep_keyboard(shell, slot);
      // Runs the destroy handler at once, so the slot's view is null on return and a second close
      // fails with "webview not found".
      gtk_widget_destroy(GTK_WIDGET(slot.view));
      return {};
    });
  }
  Status evaluate(const std::string& script) override {
    return on_child(shell_, slot_, [&](Shell&, ChildSlot& slot) -> Status {
      // Without a script of its own the child has no separate world, and null selects the page's.
      // No callback is given, so an error in the script goes unreported.
      webkit_web_view_evaluate_javascript(slot.view, script.data(), gssize(script.size()),
                                          slot.own_world ? child_world : nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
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
    return on_main([&]() -> Result<std::shared_ptr<ChildView>> {
      auto s = shell_.lock();
      if (!s || !s->window || !s->overlay) return fail("main window not found");
      // Checked in the same main-thread turn as the insertion below, so two callers with one label
      // cannot both succeed. The label is free again once the child is destroyed.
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
      // Filed before the widget joins the overlay, so that on_child_position finds its rectangle
      // from the first layout on.
      s->children.emplace(options.label, slot);
      gtk_overlay_add_overlay(GTK_OVERLAY(s->overlay), GTK_WIDGET(slot->view));
      gtk_widget_show(GTK_WIDGET(slot->view));
      webkit_web_view_load_uri(slot->view, options.url.c_str());
      return std::shared_ptr<ChildView>(std::make_shared<GtkChildView>(shell_, slot));
    });
  }

  std::optional<PageArea> page_area() override {
    return on_main([&]() -> std::optional<PageArea> {
      auto s = shell_.lock();
      if (!s || !s->window || !s->view) return std::nullopt;
      GdkWindow* gdk = gtk_widget_get_window(s->window);
      // The area is told by an X11 window id, which a window of another backend, such as Wayland,
      // does not have.
      if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(GTK_WIDGET(s->view), s->window, 0, 0, &x, &y);
      int scale = gtk_widget_get_scale_factor(s->window);
      // GTK counts in logical pixels and X11 in device pixels: at scale 2, a page that starts 30
      // below the window's top is reported at y 60.
      return PageArea{gdk_x11_window_get_xid(gdk), x * scale, y * scale};
    });
  }

  Status focus_page() override {
    return on_main([&]() -> Status {
      auto s = shell_.lock();
      if (!s || !s->window || !s->view) return fail("main window not found");
      gtk_widget_grab_focus(GTK_WIDGET(s->view));
      return {};
    });
  }

 private:
  std::weak_ptr<Shell> shell_;
};

}  // namespace

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  for (auto& [label, slot] : shell.children) {
    if (GTK_WIDGET(slot->view) != widget) continue;
    allocation->x = int(std::lround(slot->x));
    allocation->y = int(std::lround(slot->y));
    // Rounded to the nearest pixel and never below one: a width of 0.4 rounds to 0 and becomes 1.
    allocation->width = std::max(1, int(std::lround(slot->width)));
    allocation->height = std::max(1, int(std::lround(slot->height)));
    return TRUE;
  }
  // Not one of our children, so the overlay places the widget by its own rules.
  return FALSE;
}

std::shared_ptr<ChildViewHost> make_child_view_host(std::weak_ptr<Shell> shell) {
  auto host = std::make_shared<GtkChildViewHost>();
  host->bind(std::move(shell));
  return host;
}

}  // namespace korvane::gtk
