/*
 * Builds a menu bar from GTK widgets whose handlers act on the shell given at build time.
 * build_app_menu makes one submenu after another and fills each in display order, as items are
 * appended at the end. The handlers are captureless lambdas, so the Shell reaches them as the
 * signal's data pointer, and its window, view and sink are looked up at each click. That pointer
 * is borrowed, so the Shell must outlive the menu's widgets.
 */
#include "platform/gtk/shell.hpp"

// The menu: the product's, Edit and View; no accelerators, so every key reaches the
// page and its terminals.

namespace korvane::gtk {

namespace {

GtkWidget* menu_item(GtkWidget* menu, const char* label, GCallback action, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  // Without an action the item still appears, but choosing it does nothing.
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

}  // namespace

GtkWidget* build_app_menu(Shell& shell) {
  GtkWidget* bar = gtk_menu_bar_new();
  // Hangs a titled menu on the bar and returns the inner menu, since items go there and not into
  // the title item.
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
              // Property names and values follow the parent window in pairs; the null ends the
              // list, so further pairs go before it.
              gtk_show_about_dialog(GTK_WINDOW(sh->window), "program-name", "Korvane", nullptr);
            }),
            s);
  separator(app);
  menu_item(app, "Hide Korvane", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              gtk_window_iconify(GTK_WINDOW(static_cast<Shell*>(d)->window));
            }),
            s);
  // One window only: there are no other windows of ours to hide.
  menu_item(app, "Hide Others", nullptr, nullptr);
  menu_item(app, "Show All", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              // Presenting a window also restores it when iconified, which makes this the way back
              // from the hiding item above.
              gtk_window_present(GTK_WINDOW(static_cast<Shell*>(d)->window));
            }),
            s);
  separator(app);
  // The page decides, as for the close button: it asks about unsaved editor text first
  // and then destroys the window, which ends the program.
  menu_item(app, "Quit Korvane", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              static_cast<void>(static_cast<Shell*>(d)->sink->emit("window://quit-requested", "null"));
            }),
            s);

  GtkWidget* edit = submenu("Edit");
  menu_item(edit, "Undo",
            G_CALLBACK(+[](GtkMenuItem* i, gpointer d) { editing(i, d, WEBKIT_EDITING_COMMAND_UNDO); }), s);
  menu_item(edit, "Redo",
            G_CALLBACK(+[](GtkMenuItem* i, gpointer d) { editing(i, d, WEBKIT_EDITING_COMMAND_REDO); }), s);
  separator(edit);
  menu_item(edit, "Cut",
            G_CALLBACK(+[](GtkMenuItem* i, gpointer d) { editing(i, d, WEBKIT_EDITING_COMMAND_CUT); }), s);
  menu_item(edit, "Paste",
            G_CALLBACK(+[](GtkMenuItem* i, gpointer d) { editing(i, d, WEBKIT_EDITING_COMMAND_PASTE); }), s);
  menu_item(edit, "Select All",
            G_CALLBACK(+[](GtkMenuItem* i, gpointer d) { editing(i, d, WEBKIT_EDITING_COMMAND_SELECT_ALL); }),
            s);

  GtkWidget* view = submenu("View");
  menu_item(view, "Toggle Full Screen", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
              auto* sh = static_cast<Shell*>(d);
              // The handler only reads the flag and asks GTK for the change; the flag must follow
              // the window's real state for the next click to go the other way.
              if (sh->fullscreen)
                gtk_window_unfullscreen(GTK_WINDOW(sh->window));
              else
                gtk_window_fullscreen(GTK_WINDOW(sh->window));
            }),
            s);
  return bar;
}

}  // namespace korvane::gtk
