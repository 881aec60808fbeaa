/*
 * Answers a page's script dialogs with GTK message boxes that do not block the main loop. The
 * signal handler builds and shows the box, then returns while the page still waits. The request
 * and the prompt's entry travel to the response handler in a heap-allocated record, which that
 * handler frees after passing the answer back.
 */
#include "platform/gtk/script_dialogs.hpp"

#include <gtk/gtk.h>

#include <string>

namespace korvane {

namespace {

// The window's own title for our page; the host of any other page.
std::string dialog_title(WebKitWebView* view, GtkWindow* parent) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !g_str_has_prefix(uri, "korvane:")) {
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
      std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
      g_uri_unref(parsed);
      if (!host.empty()) return host;
    }
  }
  const char* title = parent ? gtk_window_get_title(parent) : nullptr;
  return title ? title : "";
}

struct OpenDialog {
  WebKitScriptDialog* request;
  GtkWidget* entry;  // prompt only
};

// Anything but OK counts as a refusal, including closing the box, which arrives as
// GTK_RESPONSE_DELETE_EVENT.
void on_response(GtkDialog* box, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  bool confirmed = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->request, confirmed);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, the prompt answers null.
      if (confirmed)
        webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    default: break;
  }
  // The answer must be set before this, since closing lets the page's script continue. The unref
  // then balances the reference taken when the box was built.
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
  delete open;
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  // Confirming here lets the navigation go ahead with no box built.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(request, TRUE);
    return TRUE;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* box =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(box), dialog_title(view, parent).c_str());
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(box), "キャンセル", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

  // The extra reference keeps the request open after the handler returns; without it WebKit would
  // finish the dialog before the user answers.
  auto* open = new OpenDialog{webkit_script_dialog_ref(request), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(request));
    // Enter in the field triggers the default response, OK.
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    gtk_container_add(GTK_CONTAINER(area), open->entry);
  }
  g_signal_connect(box, "response", G_CALLBACK(on_response), open);
  gtk_widget_show_all(box);
  // TRUE keeps WebKit from showing its own dialog as well.
  return TRUE;
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace korvane
