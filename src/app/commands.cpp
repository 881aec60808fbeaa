/*
 * Takes interface commands from the window, finds them by name in a table and runs them. A
 * calling-mode command is queued for a single dispatch thread; for the others the glue runs at
 * once and starts a task on the runtime. Either way the payload is parsed by payload_tree, and
 * decode_arg then takes the arguments out of that tree. A pool body goes on through
 * join_blocking_job, whose outcome is posted back to the waiting task's executor, so the task, not
 * the pool thread, sends the answer.
 */
#include "app/commands.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/json_write.hpp"

namespace korvane {

const std::string_view internal_error_prefix = "内部エラー (run_blocking join): ";

namespace {

std::atomic<uint64_t> task_counter{1};

// Shortest text that reads back as the same number; null for what JSON cannot write.
template <class F>
std::string shortest_float(F value) {
  if (!std::isfinite(value)) return "null";
  return json_float_text(value);
}

}  // namespace

uint64_t next_task_id() { return task_counter.fetch_add(1); }

std::string answer_json(const JsonText& value) { return value.text; }
std::string answer_json(const std::string& value) { return json_quoted(value); }
std::string answer_json(bool value) { return value ? "true" : "false"; }
// Numbers in their shortest form, so a 32-bit 0.1 answers 0.1.
std::string answer_json(double value) { return shortest_float(value); }
// Kept apart from the double overload because widening first would print the 32-bit 0.1 as
// 0.10000000149011612.
std::string answer_json(float value) { return shortest_float(value); }
std::string answer_json(const nlohmann::json& value) { return to_compact_text(value); }
std::string answer_json(const nlohmann::ordered_json& value) { return to_compact_text(value); }

namespace command_detail {

std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// The bytes check comes before the lookup, so a bytes payload fails even for an optional key. The
// pointer leads into the caller's tree and decode_arg moves the value out through it, so the tree
// must outlive the decoding.
Result<JsonValue*> find_arg(CallArgs& args, std::string_view key, bool optional) {
  std::string command(args.command);
  if (key.empty())
    return fail(wrap_arg_error(
        key, command, "command " + command + " has an argument with no name with a non-optional value"));
  if (!args.object)
    return fail(wrap_arg_error(key, command,
                               "command " + command + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload"));
  JsonValue* value = args.object->find(key);
  if (value == nullptr && !optional)
    return fail(
        wrap_arg_error(key, command, "command " + command + " missing required key " + std::string(key)));
  return value;
}

Result<StateHandlePtr> decode_arg(CallArgs& args, const AppArg&) { return *args.app; }

Result<std::shared_ptr<WindowControl>> decode_arg(CallArgs& args, const WindowArg&) {
  // Only a window's own web view carries its window; a child view such as the dev
  // preview does not. This refusal comes without the argument wrapper.
  if (!args.call->view.window) return fail("the calling view is not a window");
  return args.call->view.window;
}

Result<std::shared_ptr<OutputChannel>> decode_arg(CallArgs& args, const ChannelArg& form) {
  auto reference = decode_arg(args, JsonArg<std::string>{form.key});
  // This error already carries the argument wrapper from the string decoding; wrapping it again
  // would double the prefix.
  if (!reference) return fail(reference.error());
  if (!args.call->open_channel)
    return fail(wrap_arg_error(form.key, args.command, "no channel to the calling view"));
  auto channel = args.call->open_channel(*reference);
  if (!channel) return fail(wrap_arg_error(form.key, args.command, channel.error()));
  return std::move(*channel);
}

Result<std::optional<JsonValue>> payload_tree(const CommandCall& call) {
  const auto* json = std::get_if<JsonArgs>(&call.payload);
  // Raw bytes are no error here: a command without keyed arguments can still run, and find_arg
  // refuses the others.
  if (!json) return std::optional<JsonValue>();
  auto tree = parse_json(json->text);
  if (!tree) return fail("invalid args for command `" + call.name + "`: " + tree.error());
  return std::optional<JsonValue>(std::move(*tree));
}

namespace {

// The completion of one pool job. A job that the pool drops without running it (the
// pool is shutting down, or no thread could be started) still completes, as cancelled.
template <class Handler>
class JobCompletion {
 public:
  JobCompletion(Handler handler, asio::any_io_executor executor, uint64_t id)
      : handler_(std::move(handler)), work_(asio::make_work_guard(std::move(executor))), id_(id) {}
  JobCompletion(JobCompletion&& other) noexcept
      : handler_(std::move(other.handler_)), work_(std::move(other.work_)), id_(other.id_) {
    // A moved-from optional still counts as engaged, so without this reset the destructor of the
    // moved-from object would complete the job a second time.
    other.handler_.reset();
  }
  ~JobCompletion() {
    if (handler_) complete(fail("job " + std::to_string(id_) + " was dropped unfinished"));
  }

  // Must be called at most once, since it empties handler_; that also keeps the destructor from
  // completing again.
  void complete(Result<CommandAnswer> outcome) {
    // Copied out first, because work_ moves into the posted function, where it keeps the
    // executor's context from running out of work until the handler is called.
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(*handler_), outcome = std::move(outcome),
                          work = std::move(work_)]() mutable { std::move(handler)(std::move(outcome)); });
    handler_.reset();
  }

 private:
  std::optional<Handler> handler_;
  asio::executor_work_guard<asio::any_io_executor> work_;
  uint64_t id_;
};

// Turns a throw into a failed outcome, to which pool_task adds the command's prefix: with "join:
// ", job 7 throwing "disk full" is rejected as join: job 7 failed with "disk full". An error that
// the body returns is an ordinary answer here and gets no prefix.
Result<CommandAnswer> run_job(std::move_only_function<CommandAnswer()>& job, uint64_t id) {
  std::string name = "job " + std::to_string(id);
  try {
    return job();
  } catch (const std::exception& fault) {
    return fail(name + " failed with " + json_quoted(fault.what()));
  } catch (...) {
    return fail(name + " failed");
  }
}

}  // namespace

// Not a coroutine itself: the job travels inside the initiation, never as a parameter
// of a coroutine frame.
asio::awaitable<Result<CommandAnswer>> join_blocking_job(BlockingPool& pool,
                                                         std::move_only_function<CommandAnswer()> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result<CommandAnswer>)>(
      [&pool](auto handler, std::move_only_function<CommandAnswer()> job) {
        uint64_t id = next_task_id();
        // Read before the next line moves the handler away.
        auto executor = asio::get_associated_executor(handler);
        JobCompletion<decltype(handler)> completion(std::move(handler), executor, id);
        pool.submit([completion = std::move(completion), job = std::move(job), id]() mutable {
          auto outcome = run_job(job, id);
          // The job's arguments are released here, on the pool thread.
          job = nullptr;
          completion.complete(std::move(outcome));
        });
      },
      asio::use_awaitable, std::move(job));
}

void spawn_task(const StateHandlePtr& app, CommandCall& call,
                std::function<asio::awaitable<void>(CommandCall, StateHandlePtr)> task) {
  if (!app->runtime) return call.respond(CommandAnswer::error("async runtime not running"));
  // Uses up a number for the task: if nothing else draws one, the first pool call takes 1 here and
  // its job becomes job 2.
  next_task_id();
  // The task is detached, so its only answer is the one it sends through its own call. The task
  // function may be gone once this returns, which is why pool_task and async_task take their
  // parameters by value.
  asio::co_spawn(app->runtime->executor(), task(std::move(call), app), asio::detached);
}

}  // namespace command_detail

// The pointer stays valid while the entry is in the map, since std::map does not move its nodes;
// queued calls rely on this.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

void CommandTable::add(std::string_view name, CommandMode mode, CommandShape shape,
                       std::string_view join_prefix, Glue glue) {
  auto [it, inserted] = entries_.try_emplace(
      std::string(name), Entry{mode, std::move(glue), std::move(shape), std::string(join_prefix)});
  if (!inserted) throw std::logic_error("command registered twice: " + std::string(name));
}

// One thread that runs the calling-thread commands one after another in call order.
struct CommandDispatch::Thread {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;  // guarded by mutex
  bool stopping = false;                              // guarded by mutex
  // Declared last because the constructor starts run() at once, and run() uses the members above,
  // which must exist by then.
  std::thread thread;

  Thread() : thread([this] { run(); }) {}
  // Must not run on the dispatch thread itself, since a thread cannot join itself.
  ~Thread() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      queue.clear();
    }
    wake.notify_one();
    thread.join();
  }

  void post(std::move_only_function<void()> job) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      // Checked before the queue is read, so stopping wins over waiting calls.
      if (stopping) return;
      auto job = std::move(queue.front());
      queue.pop_front();
      // Unlocked while the job runs, so a slow body does not hold up post() on the window's
      // thread.
      lock.unlock();
      job();
      // Destroys the call and its captures before the mutex is taken again.
      job = nullptr;
      lock.lock();
    }
  }
};

CommandDispatch::CommandDispatch(CommandTable table)
    : table_(std::move(table)), thread_(std::make_unique<Thread>()) {}

// thread_ is declared after table_ and so is destroyed first: the join ends while the entry used
// by the running call still exists. Defined here because unique_ptr needs the complete Thread.
CommandDispatch::~CommandDispatch() = default;

// On true the call may have been moved from; on false it is untouched, so the window can still
// reject it.
bool CommandDispatch::dispatch_command(CommandCall& call, const StateHandlePtr& app) {
  const CommandTable::Entry* entry = table_.find(call.name);
  if (!entry) return false;
  if (entry->mode != CommandMode::calling) {
    entry->glue(call, app);
    return true;
  }
  thread_->post([entry, call = std::move(call), app]() mutable { entry->glue(call, app); });
  return true;
}

// The returned function shares ownership, so the dispatch thread lives at least as long as the
// last copy of it.
CommandDispatcher command_dispatcher(std::shared_ptr<CommandDispatch> dispatch) {
  return [dispatch = std::move(dispatch)](CommandCall& call, const StateHandlePtr& app) {
    return dispatch->dispatch_command(call, app);
  };
}

}  // namespace korvane
