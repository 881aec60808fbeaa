#pragma once

// The dispatcher of the interface's commands and the table that the modules fill.
//
// How a subsystem adds its commands: in its folder's register.cpp, the only file of
// the folder that includes this header, one registration function (declared in its
// register.hpp) adds them all, and `command_table()` in app/command_table.cpp calls it:
//
//   void register_session_commands(CommandTable& table) {
//     table.add_calling(
//         "session_resize",
//         [](const StateHandlePtr& app, const Uuid& id, uint16_t cols, uint16_t rows) {
//           return session_resize(*app, id, cols, rows);
//         },
//         app_arg, arg<Uuid>("id"), arg<uint16_t>("cols"), arg<uint16_t>("rows"));
//   }
//
// - `add_calling(name, body, args...)`: the body runs on the dispatch thread, one call
//   after another in call order (never on the window's thread).
// - `add_pool(name, join_prefix, body, args...)`: the call becomes a task on the async
//   runtime and the body runs on the blocking pool. A body that throws rejects the call
//   with `join_prefix` and the failed job's description; use `internal_error_prefix`
//   unless the command has a wording of its own ("join: ", "join error: ").
// - `add_async(name, body, args...)`: the body returns `asio::awaitable<R>`, awaited in
//   the call's task without a pool thread (network work).
// Arguments, decoded in the order given and handed to the body in that order:
// - `arg<T>("key")`: the JSON value under the key, read as `T` with `decode_json` (add an
//   overload `Status decode_json(JsonValue&&, T&)` for a type of yours, or give it
//   `json_fields()`); `std::optional<T>` is absent when the key is missing or null;
//   `arg<Uuid>` takes the UUID text. The body gets `T&&`.
// - `app_arg`: the application handle (`const StateHandlePtr&`), whose members hold the
//   managed state.
// - `window_arg`: the calling window (`WindowControl&`); a call from a child view is
//   refused with "the calling view is not a window".
// - `channel_arg("onOutput")`: a byte channel to the calling page
//   (`std::shared_ptr<OutputChannel>`), built from the reference under the key.
// A body returns nothing, `Status`, a value or `Result<value>`. A value is answered as
// the JSON text of `answer_json(value)`: texts, booleans, numbers, records with
// `json_fields()` (util/json_record.hpp), `RecordText<R>` for a record the body wrote
// itself, nlohmann values, and `std::optional` / `std::vector` of these. An error text
// rejects the call unchanged.
//
// The table keeps each command's argument keys and types and its result type: the
// page's TypeScript contract is generated from them (app/page_contract.hpp), so a
// body that answers a record, not a free JSON value, gives the page a typed result.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "session/state_handle.hpp"
#include "app/command_args.hpp"
#include "app/command_call.hpp"
#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/json_write.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace korvane {

// "内部エラー (run_blocking join): ", put before the description of a pool job that
// ended without a result.
extern const std::string_view internal_error_prefix;

std::string answer_json(const JsonText& value);
// Hands a body's own text over without copying it (a data URL may be 120 MB).
inline std::string answer_json(JsonText&& value) { return std::move(value.text); }
std::string answer_json(const std::string& value);
std::string answer_json(bool value);
std::string answer_json(double value);
std::string answer_json(float value);
std::string answer_json(const nlohmann::json& value);
std::string answer_json(const nlohmann::ordered_json& value);
template <std::integral T>
requires(!std::same_as<T, bool>) std::string answer_json(T value) { return std::to_string(value); }
template <json_record T>
std::string answer_json(const T& value) {
  return record_text(value);
}
template <json_enum E>
std::string answer_json(E value) {
  return json_quoted(json_form(value));
}
template <class T>
std::string answer_json(const RecordText<T>& value) {
  return value.text;
}
template <class T>
std::string answer_json(RecordText<T>&& value) {
  return std::move(value.text);
}
template <class T>
std::string answer_json(const std::optional<T>& value) {
  return value ? answer_json(*value) : std::string("null");
}
template <class A, class B>
std::string answer_json(const std::pair<A, B>& value) {
  return "[" + answer_json(value.first) + "," + answer_json(value.second) + "]";
}
template <class T>
std::string answer_json(const std::vector<T>& values) {
  std::string out = "[";
  for (const auto& value : values) {
    if (out.size() > 1) out += ',';
    out += answer_json(value);
  }
  return out + "]";
}

template <class T>
struct JsonArg {
  std::string_view key;
};
template <class T>
constexpr JsonArg<T> arg(std::string_view key) {
  return {key};
}
struct AppArg {};
inline constexpr AppArg app_arg{};
struct WindowArg {};
inline constexpr WindowArg window_arg{};
struct ChannelArg {
  std::string_view key;
};
constexpr ChannelArg channel_arg(std::string_view key) { return {key}; }

enum class CommandMode { calling, pool, async };

// What the page sends and gets back, as TypeScript types (util/json_record.hpp).
using TsTypeOf = std::string (*)(TsDeclarations&, JsonDirection);
struct CommandArgShape {
  std::string_view key;
  bool optional = false;  // absent or null
  TsTypeOf type = nullptr;
};
struct CommandShape {
  std::vector<CommandArgShape> args;
  TsTypeOf result = nullptr;  // null: the command answers nothing
};

// What a call's glue reads its arguments from.
struct CallArgs {
  std::string_view command;
  JsonValue* object = nullptr;  // null when the payload is raw bytes
  CommandCall* call = nullptr;
  const StateHandlePtr* app = nullptr;
};

namespace command_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
Status read_value(JsonValue&& value, T& out) {
  return decode_json(std::move(value), out);
}
inline Status read_value(JsonValue&& value, Uuid& out) { return read_uuid_text(std::move(value), out); }
template <class T>
Status read_value(JsonValue&& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  auto status = read_value(std::move(value), inner);
  if (status) out = std::move(inner);
  return status;
}

// The value under the key, or the text of decoding steps 1-3 (empty key, bytes payload,
// missing required key); nullptr with no error for a missing optional argument.
Result<JsonValue*> find_arg(CallArgs& args, std::string_view key, bool optional);

template <class T>
Result<T> decode_arg(CallArgs& args, const JsonArg<T>& form) {
  auto found = find_arg(args, form.key, is_optional<T>::value);
  if (!found) return fail(found.error());
  T out{};
  if (*found == nullptr) return out;
  if (auto status = read_value(std::move(**found), out); !status)
    return fail(wrap_arg_error(form.key, args.command, status.error()));
  return out;
}
Result<StateHandlePtr> decode_arg(CallArgs& args, const AppArg&);
Result<std::shared_ptr<WindowControl>> decode_arg(CallArgs& args, const WindowArg&);
Result<std::shared_ptr<OutputChannel>> decode_arg(CallArgs& args, const ChannelArg& form);

template <class Form>
struct decoded_type;
template <class T>
struct decoded_type<JsonArg<T>> {
  using type = T;
};
template <>
struct decoded_type<AppArg> {
  using type = StateHandlePtr;
};
template <>
struct decoded_type<WindowArg> {
  using type = std::shared_ptr<WindowControl>;
};
template <>
struct decoded_type<ChannelArg> {
  using type = std::shared_ptr<OutputChannel>;
};

template <class... Forms>
using DecodedArgs = std::tuple<std::optional<typename decoded_type<Forms>::type>...>;

// What `pass` hands the body for each form.
template <class Form>
using passed_type =
    std::conditional_t<std::is_same_v<Form, WindowArg>, WindowControl&, typename decoded_type<Form>::type&&>;

template <class T>
struct answered {
  using type = T;
};
template <>
struct answered<Status> {
  using type = void;
};
template <class T>
struct answered<Result<T>> {
  using type = T;
};
template <class T>
struct answered<asio::awaitable<T>> {
  using type = typename answered<T>::type;
};

template <class T>
std::string ts_type_of(TsDeclarations& out, JsonDirection direction) {
  return ts_type<T>(out, direction);
}

inline std::string ts_byte_channel(TsDeclarations&, JsonDirection) { return "ByteChannel"; }

template <class Form>
void add_arg_shape(const Form& form, std::vector<CommandArgShape>& args) {
  if constexpr (std::is_same_v<Form, ChannelArg>) {
    args.push_back({form.key, false, &ts_byte_channel});
  } else if constexpr (requires { form.key; }) {
    using T = typename decoded_type<Form>::type;
    args.push_back({form.key, is_optional<T>::value, &ts_type_of<T>});
  }
}

template <class Body, class... Forms>
CommandShape command_shape(const std::tuple<Forms...>& forms) {
  CommandShape shape;
  std::apply([&](const auto&... form) { (add_arg_shape(form, shape.args), ...); }, forms);
  using R = typename answered<std::remove_cvref_t<std::invoke_result_t<Body&, passed_type<Forms>...>>>::type;
  if constexpr (!std::is_void_v<R>) shape.result = &ts_type_of<R>;
  return shape;
}

// Decodes every argument in order; the first failure ends decoding with its text.
template <class... Forms>
Result<DecodedArgs<Forms...>> decode_args(CallArgs& args, const std::tuple<Forms...>& forms) {
  DecodedArgs<Forms...> values;
  std::string error;
  bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto decoded = decode_arg(args, std::get<I>(forms));
      if (!decoded) {
        error = decoded.error();
        return false;
      }
      std::get<I>(values).emplace(std::move(*decoded));
      return true;
    }() && ...);
  }
  (std::index_sequence_for<Forms...>());
  if (!ok) return fail(std::move(error));
  return values;
}

template <class T>
T&& pass(std::optional<T>& value) {
  return std::move(*value);
}
inline WindowControl& pass(std::optional<std::shared_ptr<WindowControl>>& value) { return **value; }

template <class Body, class Values>
decltype(auto) invoke_body(Body& body, Values& values) {
  return std::apply([&](auto&... value) -> decltype(auto) { return body(pass(value)...); }, values);
}

template <class R>
CommandAnswer to_answer(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, Status>) {
    return result ? CommandAnswer::value("null") : CommandAnswer::error(result.error());
  } else if constexpr (is_result<Plain>::value) {
    return result ? CommandAnswer::value(answer_json(*std::forward<R>(result)))
                  : CommandAnswer::error(result.error());
  } else {
    return CommandAnswer::value(answer_json(result));
  }
}

template <class Body, class Values>
CommandAnswer call_body(Body& body, Values& values) {
  using R = decltype(invoke_body(body, values));
  if constexpr (std::is_void_v<R>) {
    invoke_body(body, values);
    return CommandAnswer::value("null");
  } else {
    return to_answer(invoke_body(body, values));
  }
}

// The call's arguments as a tree: the parsed JSON text, or nothing for raw bytes.
Result<std::optional<JsonValue>> payload_tree(const CommandCall& call);

// Decodes, runs the body and answers, all on the current thread.
template <class Body, class... Forms>
void run_calling(Body& body, const std::tuple<Forms...>& forms, CommandCall& call,
                 const StateHandlePtr& app) {
  auto tree = payload_tree(call);
  if (!tree) return call.respond(CommandAnswer::error(tree.error()));
  CallArgs args{call.name, *tree ? &**tree : nullptr, &call, &app};
  auto values = decode_args(args, forms);
  if (!values) return call.respond(CommandAnswer::error(values.error()));
  CommandAnswer answer;
  try {
    answer = call_body(body, *values);
  } catch (...) {
    // A fault in a body must not take the dispatch thread with it.
    answer = CommandAnswer::error(describe_exception(std::current_exception()));
  }
  call.respond(std::move(answer));
}

// Runs `job` on the pool and completes with its answer, or with the description of a
// job that ended without one ("job 7 failed with \"...\"").
asio::awaitable<Result<CommandAnswer>> join_blocking_job(BlockingPool& pool,
                                                         std::move_only_function<CommandAnswer()> job);

template <class Body, class... Forms>
asio::awaitable<void> pool_task(std::shared_ptr<Body> body, std::tuple<Forms...> forms,
                                std::string join_prefix, CommandCall call, StateHandlePtr app) {
  auto tree = payload_tree(call);
  if (!tree) co_return call.respond(CommandAnswer::error(tree.error()));
  CallArgs args{call.name, *tree ? &**tree : nullptr, &call, &app};
  auto values = decode_args(args, forms);
  if (!values) co_return call.respond(CommandAnswer::error(values.error()));
  // Named rather than a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  std::move_only_function<CommandAnswer()> job = [body, values = std::move(*values)]() mutable {
    return call_body(*body, values);
  };
  auto outcome = co_await join_blocking_job(app->runtime->blocking(), std::move(job));
  call.respond(outcome ? std::move(*outcome) : CommandAnswer::error(join_prefix + outcome.error()));
}

template <class Body, class... Forms>
asio::awaitable<void> async_task(std::shared_ptr<Body> body, std::tuple<Forms...> forms, CommandCall call,
                                 StateHandlePtr app) {
  auto tree = payload_tree(call);
  if (!tree) co_return call.respond(CommandAnswer::error(tree.error()));
  CallArgs args{call.name, *tree ? &**tree : nullptr, &call, &app};
  auto values = decode_args(args, forms);
  if (!values) co_return call.respond(CommandAnswer::error(values.error()));
  CommandAnswer answer;
  try {
    using R = typename decltype(invoke_body(*body, *values))::value_type;
    if constexpr (std::is_void_v<R>) {
      co_await invoke_body(*body, *values);
      answer = CommandAnswer::value("null");
    } else {
      answer = to_answer(co_await invoke_body(*body, *values));
    }
  } catch (...) {
    answer = CommandAnswer::error(describe_exception(std::current_exception()));
  }
  call.respond(std::move(answer));
}

// Hands a call over to a new task on the application's runtime.
void spawn_task(const StateHandlePtr& app, CommandCall& call,
                std::function<asio::awaitable<void>(CommandCall, StateHandlePtr)> task);

}  // namespace command_detail

// Every command by its exact name, with its mode and glue.
class CommandTable {
 public:
  using Glue = std::function<void(CommandCall& call, const StateHandlePtr& app)>;
  struct Entry {
    CommandMode mode = CommandMode::calling;
    Glue glue;
    CommandShape shape;
    std::string join_prefix;  // pool commands: put before a failed job's description
  };

  template <class Body, class... Forms>
  void add_calling(std::string_view name, Body body, Forms... forms) {
    auto shape = command_detail::command_shape<Body>(std::tuple<Forms...>(forms...));
    add(name, CommandMode::calling, std::move(shape),
        [body = std::move(body), forms = std::tuple<Forms...>(forms...)](CommandCall& call,
                                                                         const StateHandlePtr& app) mutable {
          command_detail::run_calling(body, forms, call, app);
        });
  }

  template <class Body, class... Forms>
  void add_pool(std::string_view name, std::string_view join_prefix, Body body, Forms... forms) {
    auto shape = command_detail::command_shape<Body>(std::tuple<Forms...>(forms...));
    auto shared = std::make_shared<Body>(std::move(body));
    add(name, CommandMode::pool, std::move(shape), join_prefix,
        [shared, forms = std::tuple<Forms...>(forms...), prefix = std::string(join_prefix)](
            CommandCall& call, const StateHandlePtr& app) {
          command_detail::spawn_task(app, call, [=](CommandCall call, StateHandlePtr app) {
            return command_detail::pool_task(shared, forms, prefix, std::move(call), std::move(app));
          });
        });
  }

  template <class Body, class... Forms>
  void add_async(std::string_view name, Body body, Forms... forms) {
    auto shape = command_detail::command_shape<Body>(std::tuple<Forms...>(forms...));
    auto shared = std::make_shared<Body>(std::move(body));
    add(name, CommandMode::async, std::move(shape),
        [shared, forms = std::tuple<Forms...>(forms...)](CommandCall& call, const StateHandlePtr& app) {
          command_detail::spawn_task(app, call, [=](CommandCall call, StateHandlePtr app) {
            return command_detail::async_task(shared, forms, std::move(call), std::move(app));
          });
        });
  }

  // The entry of exactly this name, compared byte for byte; null for any other.
  const Entry* find(std::string_view name) const;
  size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;

 private:
  // A name registered twice is a programming error and throws std::logic_error.
  void add(std::string_view name, CommandMode mode, CommandShape shape, Glue glue) {
    add(name, mode, std::move(shape), {}, std::move(glue));
  }
  void add(std::string_view name, CommandMode mode, CommandShape shape, std::string_view join_prefix,
           Glue glue);

  std::map<std::string, Entry, std::less<>> entries_;
};

// Every command whose body exists.
CommandTable command_table();

// Owns the dispatch thread on which the calling-thread commands run in call order.
class CommandDispatch {
 public:
  explicit CommandDispatch(CommandTable table);
  // Ends the dispatch thread after the call it is running; calls still queued are
  // dropped unanswered.
  ~CommandDispatch();
  CommandDispatch(const CommandDispatch&) = delete;
  CommandDispatch& operator=(const CommandDispatch&) = delete;

  // Takes a call of a known name and answers it later: calling-thread commands on the
  // dispatch thread, the others in a task of `app->runtime`. A name not in the table is
  // left untaken and unanswered. Never blocks.
  bool dispatch_command(CommandCall& call, const StateHandlePtr& app);

  const CommandTable& table() const { return table_; }

  struct Thread;

 private:
  CommandTable table_;
  std::unique_ptr<Thread> thread_;
};

// The window's seam bound to a dispatcher.
CommandDispatcher command_dispatcher(std::shared_ptr<CommandDispatch> dispatch);

// The runtime's identifier for the next task or job: one counter for both, from 1.
uint64_t next_task_id();

}  // namespace korvane
