#include "platform/gtk/shell.hpp"

#include <nlohmann/json.hpp>

// Files dragged in from other programs.
//
// A drag from another program that offers a URI list is the shell's: the page hears of
// it as drag_drop_event events with the local paths, and WebKit never sees it, so a
// dropped file can neither be opened in the view nor navigate it away. Drags that
// start inside the view, and outside drags of plain text, stay WebKit's.

namespace korvane::gtk {

namespace {

bool is_file_drag(GdkDragContext* context) {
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
    bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0 ||
                 g_ascii_strcasecmp(host, g_get_host_name()) == 0;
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
  nlohmann::json payload = {
      {"type", type}, {"paths", shell.drag.paths}, {"position", {{"x", shell.drag.x}, {"y", shell.drag.y}}}};
  static_cast<void>(shell.sink->emit(drag_drop_event, to_compact_text(payload)));
}

void end_drag(Shell& shell) {
  if (shell.drag.leave_source) g_source_remove(shell.drag.leave_source);
  if (shell.drag.context) g_object_unref(shell.drag.context);
  shell.drag = FileDrag{};
}

GdkDragAction drag_action(const Shell& shell) {
  return shell.drag.paths.empty() ? GdkDragAction(0) : GDK_ACTION_COPY;
}

void finish_drop(Shell& shell, guint time) {
  report_drag(shell, "drop");
  gtk_drag_finish(shell.drag.context, !shell.drag.paths.empty(), FALSE, time);
  end_drag(shell);
}

// Whether a drag at the view is the shell's, and if so where it now is. The first
// motion of a file drag makes it so: its URI list is asked for then and answered in
// on_drag_data_received. A pending leave is called off, since the drag is back or
// dropped.
bool own_drag(Shell& shell, GtkWidget* view, GdkDragContext* context, int x, int y, guint time) {
  if (shell.drag.context != context) {
    if (!is_file_drag(context)) return false;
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

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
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

void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.drag.context != context) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  if (shell.drag.have_paths) return;
  shell.drag.have_paths = true;
  shell.drag.paths = local_paths(selection);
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
        s.drag.leave_source = 0;
        if (s.drag.entered) report_drag(s, "leave");
        end_drag(s);
        return G_SOURCE_REMOVE;
      },
      &shell);
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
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

}  // namespace

void accept_file_drops(Shell& shell) {
  GtkWidget* view = GTK_WIDGET(shell.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
}

}  // namespace korvane::gtk
