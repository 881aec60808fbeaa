#include "platform/gtk/asset_scheme.hpp"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// Files are opened on a small pool of our own and read by GLib's worker threads as the
// view takes them, so neither a slow disk nor a huge file holds up the window, and no
// answer is ever held whole in memory.

namespace korvane {

namespace {

// Answers being opened or streamed at once, and requests waiting for one of those places.
// A page that asks for more at once waits in line, which costs a few bytes each; beyond
// the line it is told to come back (503), so no page can pile up descriptors, threads or
// memory.
constexpr size_t max_open_answers = 32;
constexpr size_t max_waiting = 1024;
constexpr int opening_threads = 4;

struct Opening;

// The places of the bound. Shared with the streams, which may outlive the scheme's
// registration and release their place from whichever thread drops them.
struct Places {
  std::mutex mutex;  // guards all below
  size_t open = 0;
  std::deque<Opening*> waiting;
  GThreadPool* openers = nullptr;  // none once the scheme is gone

  // Starts `job` now or puts it in line; false when the line is full.
  bool take(Opening* job);
  // Hands a finished answer's place to the next in line.
  void release();
};

struct LocalFileScheme {
  std::function<bool(WebKitWebView*, const char*)> admits;
  LocalFileServer serve;
  std::shared_ptr<Places> places = std::make_shared<Places>();
};

struct Opening {
  WebKitURISchemeRequest* request;  // referenced
  std::string uri;
  std::string range;
  LocalFileServer serve;
  std::shared_ptr<Places> places;
  FileResponse answer;
};

void drop(Opening* job) {
  g_object_unref(job->request);
  delete job;
}

bool Places::take(Opening* job) {
  std::lock_guard lock(mutex);
  if (!openers) return false;
  if (open < max_open_answers) {
    ++open;
    g_thread_pool_push(openers, job, nullptr);
    return true;
  }
  if (waiting.size() >= max_waiting) return false;
  waiting.push_back(job);
  return true;
}

void Places::release() {
  std::lock_guard lock(mutex);
  if (openers && !waiting.empty()) {
    g_thread_pool_push(openers, waiting.front(), nullptr);
    waiting.pop_front();
    return;
  }
  --open;
}

// A stream over `left` bytes of a descriptor from `offset`, which holds its answer's
// place until it goes. Its reads run on worker threads (see its read_async).
struct RangeStream {
  GInputStream parent;
  int fd;
  uint64_t offset;
  uint64_t left;
  std::shared_ptr<Places>* places;
};
struct RangeStreamClass {
  GInputStreamClass parent_class;
};

GType range_stream_get_type();
G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

gssize range_stream_read(GInputStream* base, void* buffer, gsize count, GCancellable* cancellable,
                         GError** error) {
  auto* self = reinterpret_cast<RangeStream*>(base);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  gsize want = static_cast<gsize>(std::min<uint64_t>(count, self->left));
  if (want == 0) return 0;
  for (;;) {
    ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
      return -1;
    }
    self->offset += static_cast<uint64_t>(n);
    // A file that shrank meanwhile ends the answer early.
    self->left = n == 0 ? 0 : self->left - static_cast<uint64_t>(n);
    return n;
  }
}

gboolean range_stream_close(GInputStream* base, GCancellable*, GError**) {
  auto* self = reinterpret_cast<RangeStream*>(base);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void range_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<RangeStream*>(object);
  if (self->fd >= 0) ::close(self->fd);
  if (self->places) {
    (*self->places)->release();
    delete self->places;
  }
  G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

// Each read runs on a worker thread and hands its bytes back below the priority of
// everything else the window does, so a page that streams a lot yields to commands and
// redraws; the view asks for the next part only after the last arrived, so a busy
// window also slows how much is read.
void range_stream_read_async(GInputStream* base, void* buffer, gsize count, int, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(base, cancellable, callback, data);
  g_task_set_priority(task, G_PRIORITY_LOW);
  struct Read {
    void* buffer;
    gsize count;
  };
  g_task_set_task_data(
      task, new Read{buffer, count}, +[](gpointer p) { delete static_cast<Read*>(p); });
  g_task_run_in_thread(
      task, +[](GTask* task, gpointer source, gpointer task_data, GCancellable* cancellable) {
        auto* read = static_cast<Read*>(task_data);
        GError* error = nullptr;
        gssize n = range_stream_read(G_INPUT_STREAM(source), read->buffer, read->count, cancellable, &error);
        if (n < 0)
          g_task_return_error(task, error);
        else
          g_task_return_int(task, n);
      });
  g_object_unref(task);
}

gssize range_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void range_stream_class_init(RangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->read_async = range_stream_read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = range_stream_read_finish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

void range_stream_init(RangeStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->left = 0;
  self->places = nullptr;
}

FileResponse text_response(int status, const char* reason, const char* text) {
  FileResponse response;
  response.status = status;
  response.reason = reason;
  response.content_type = "text/plain; charset=utf-8";
  response.body = text;
  response.length = response.body.size();
  return response;
}

// Finishes `request` with `answer` on the main thread. An answer that holds a place
// keeps it until its stream goes, or gives it back now when it has no file.
void finish(WebKitURISchemeRequest* request, FileResponse answer, const std::shared_ptr<Places>& places) {
  GInputStream* stream;
  if (answer.file) {
    auto* range = static_cast<RangeStream*>(g_object_new(range_stream_get_type(), nullptr));
    range->fd = answer.file.release();
    range->offset = answer.offset;
    range->left = answer.length;
    if (places) range->places = new std::shared_ptr<Places>(places);
    stream = G_INPUT_STREAM(range);
  } else {
    if (places) places->release();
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

// On an opener thread: decides the answer and opens its file, then hands it to the
// main thread, the only one that may finish a request.
void open_answer(gpointer data, gpointer) {
  auto* job = static_cast<Opening*>(data);
  job->answer = job->serve(job->uri, job->range);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Opening*>(data);
        finish(job->request, std::move(job->answer), job->places);
        drop(job);
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
}

void on_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& scheme = *static_cast<LocalFileScheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !scheme.admits(webkit_uri_scheme_request_get_web_view(request), uri)) {
    finish(request, text_response(403, "Forbidden", "local files are not served to this view"), nullptr);
    return;
  }
  std::string range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
  }
  auto* job = new Opening{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                          uri,
                          std::move(range),
                          scheme.serve,
                          scheme.places,
                          {}};
  if (!scheme.places->take(job)) {
    drop(job);
    FileResponse busy = text_response(503, "Service Unavailable", "too many local files at once");
    busy.headers.emplace_back("Retry-After", "1");
    finish(request, std::move(busy), nullptr);
  }
}

}  // namespace

void register_local_file_scheme(WebKitWebContext* context, const char* scheme,
                                std::function<bool(WebKitWebView* view, const char* uri)> admits,
                                LocalFileServer serve) {
  auto* state = new LocalFileScheme{std::move(admits), std::move(serve)};
  state->places->openers = g_thread_pool_new(open_answer, nullptr, opening_threads, FALSE, nullptr);
  webkit_web_context_register_uri_scheme(
      context, scheme, on_local_file_request, state, +[](gpointer data) {
        auto* scheme = static_cast<LocalFileScheme*>(data);
        GThreadPool* openers;
        std::deque<Opening*> waiting;
        {
          std::lock_guard lock(scheme->places->mutex);
          openers = std::exchange(scheme->places->openers, nullptr);
          waiting.swap(scheme->places->waiting);
        }
        for (Opening* job : waiting) drop(job);
        // Waits for the jobs already taken; their answers are finished by the loop.
        g_thread_pool_free(openers, FALSE, TRUE);
        delete scheme;
      });
  // Loads from our own page, which is served as secure, are no mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme);
}

}  // namespace korvane
