#include "platform/gtk/asset_scheme.hpp"

#include <gio/gunixinputstream.h>

#include <memory>
#include <string>
#include <utility>

namespace korvane {

namespace {

struct LocalFileScheme {
  std::function<bool(WebKitWebView*)> admits;
  LocalFileServer serve;
};

FileResponse refused_view() {
  FileResponse response;
  response.status = 403;
  response.reason = "Forbidden";
  response.content_type = "text/plain; charset=utf-8";
  response.body = "local files are not served to this view";
  response.length = response.body.size();
  return response;
}

void on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& scheme = *static_cast<LocalFileScheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  FileResponse answer = uri && scheme.admits(webkit_uri_scheme_request_get_web_view(request))
                            ? scheme.serve(uri, range)
                            : refused_view();

  GInputStream* stream;
  if (answer.file) {
    stream = g_unix_input_stream_new(answer.file.release(), TRUE);
  } else {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.length));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_set_content_length(headers, static_cast<goffset>(answer.length));
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_local_file_scheme(WebKitWebContext* context, const char* scheme,
                                std::function<bool(WebKitWebView* view)> admits, LocalFileServer serve) {
  auto* state = new LocalFileScheme{std::move(admits), std::move(serve)};
  webkit_web_context_register_uri_scheme(
      context, scheme, on_local_file_request, state,
      +[](gpointer data) { delete static_cast<LocalFileScheme*>(data); });
  // Loads from our own page, which is served as secure, are no mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme);
}

}  // namespace korvane
