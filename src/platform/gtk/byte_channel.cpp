#include "platform/gtk/shell.hpp"

#include <algorithm>

#include "util/base64.hpp"

// The byte channels to the page: sends queue from any thread and reach the page on
// the main thread as a few evaluated messages at a time.

namespace korvane::gtk {

namespace {

void flush_channel(std::shared_ptr<ChannelState> channel);

class PageChannel : public OutputChannel {
 public:
  explicit PageChannel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  Status send(std::string bytes) override {
    std::lock_guard l(state_->lock);
    if (state_->closed) return fail("channel closed");
    if (bytes.empty()) return {};
    auto& pending = state_->pending;
    if (!pending.empty() && pending.back().size() + bytes.size() <= channel_batch) {
      std::string& block = pending.back();
      // Grown by doubling, but never past one message: what waits here is counted in
      // what the view holds, and slack would be memory that nothing bounds.
      size_t needed = block.size() + bytes.size();
      if (block.capacity() < needed)
        block.reserve(std::min(channel_batch, std::max(block.capacity() * 2, needed)));
      block += bytes;
    } else {
      pending.push_back(std::move(bytes));
    }
    if (!state_->scheduled && state_->in_flight < channel_messages_out) {
      state_->scheduled = true;
      post_to_main([state = state_] { flush_channel(state); });
    }
    return {};
  }
  bool report_to(ViewReceipts receipts) override {
    std::lock_guard l(state_->lock);
    if (!state_->closed) state_->receipts = std::move(receipts);
    return true;
  }

 private:
  std::shared_ptr<ChannelState> state_;
};

void channel_message_done(GObject* source, GAsyncResult* result, gpointer data);

struct ChannelMessage {
  std::shared_ptr<ChannelState> channel;
  uint64_t size;
};

// Hands the page the next messages, as many as it may hold; main thread only.
void flush_channel(std::shared_ptr<ChannelState> channel) {
  for (;;) {
    std::string batch;
    uint64_t index;
    WebKitWebView* view;
    {
      std::lock_guard l(channel->lock);
      channel->scheduled = false;
      if (channel->closed || channel->pending.empty() || channel->in_flight >= channel_messages_out) return;
      batch = std::move(channel->pending.front());
      channel->pending.pop_front();
      index = channel->next_index++;
      ++channel->in_flight;
      view = channel->view;
    }
    // Written straight into one buffer: a message's copies are what its memory costs.
    std::string script = std::string(shell_object) + ".__channel(" + std::to_string(channel->id) + "," +
                         std::to_string(index) + ",\"";
    size_t at = script.size();
    script.reserve(at + base64_encoded_size(batch.size()) + 2);
    script.resize(at + base64_encoded_size(batch.size()));
    base64_encode_into(batch, script.data() + at);
    script += "\")";
    uint64_t size = batch.size();
    batch = std::string();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, channel_message_done,
                                        new ChannelMessage{channel, size});
  }
}

// The page has run a message's script: it has taken those bytes.
void channel_message_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ChannelMessage> message(static_cast<ChannelMessage*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  auto& state = message->channel;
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
    taken = state->receipts.taken;
    more = !state->closed && !state->pending.empty();
  }
  if (taken) taken(message->size);
  if (more) flush_channel(state);
}

}  // namespace

void close_channel(ChannelState& channel) {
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

std::shared_ptr<OutputChannel> make_page_channel(std::shared_ptr<ChannelState> state) {
  return std::make_shared<PageChannel>(std::move(state));
}

}  // namespace korvane::gtk
