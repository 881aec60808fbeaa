#include "platform/gtk/shell.hpp"

#include <string_view>

#include "util/log.hpp"

// The handlers of the main view: the page's calls, the embedded interface served
// under korvane://localhost, what may load and open, and the window's own signals.

namespace korvane::gtk {

namespace {

constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset:; font-src 'self' data:; connect-src 'self'; "
    "media-src 'self' data: blob: asset:; object-src 'none'; base-uri 'self'; "
    "frame-src 'self' blob: data: asset:; worker-src 'self' blob:; form-action 'none'";

// Plugin pages are written into sandboxed frames of this one document. They carry their
// script inline and are self-contained, so it may run inline code and nothing else: no
// network (our own scheme included), no frames, no forms.
constexpr std::string_view plugin_frame_path = "/plugin-frame.html";
constexpr const char* plugin_frame_policy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; "
    "font-src data:; media-src data: blob:; connect-src 'none'; frame-src 'none'; worker-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

const char* policy_for(const char* path) {
  return path && std::string_view(path) == plugin_frame_path ? plugin_frame_policy : content_security_policy;
}

}  // namespace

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

// The embedded interface under korvane://localhost.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedFile> file;
  // Child views share the context but never our files.
  bool from_main_view = webkit_uri_scheme_request_get_web_view(request) == shell.view;
  if (from_main_view && is_own_uri(webkit_uri_scheme_request_get_uri(request)) && path)
    file = shell.hooks.serve_file(path);
  std::string content = file ? std::move(file->body) : std::string("not found");
  const char* content_type = file ? file->content_type.c_str() : "text/plain";
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(content.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy_for(path));
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (file)
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  else
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Top-level documents come only from our origin; no page opens new windows. The view
// is told nothing of which frame navigates, so every navigation is held to what some
// frame of our page may show: our own pages, or what `frame_may_show` admits.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_own_uri(uri)) {
      Status shown = uri && shell.hooks.frame_may_show ? shell.hooks.frame_may_show(uri) : fail("no address");
      if (!shown) {
        log_line("[window]", shown.error());
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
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
  static_cast<void>(shell.sink->emit("window://close-requested", "null"));
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Shell*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

}  // namespace korvane::gtk
