#pragma once
// The named-command interface between the page and the native side.
//
// Each subsystem adds its own rows to the one CommandTable, naming its functions directly:
//
//   std::expected<ApprovalResult, std::string> approval_submit(std::string_view action_id, ApprovalDecision decision);
//   table.add(command<approval_submit>("approval_submit", Mode::Sync,
//                                      arg<std::string>("actionId"), arg<ApprovalDecision>("decision")));
//
// Arguments are read in row order from the call's argument object; the first that fails ends the
// call with "invalid args `{key}` for command `{name}`: {message}" and the handler does not run.
// Argument kinds map to C++ types: text std::string, optional text std::optional<std::string>,
// boolean bool, unsigned integer std::uint64_t, signed integer std::int64_t, optional integer
// std::optional<std::int32_t>, list of text std::vector<std::string>, records and enumerations
// as themselves (std::optional of them when optional). A function that needs the managed state
// and the window services takes them first, as `AppState&`, `AppServices&`, both in that order,
// or the whole `CallContext&`. A handler returns std::expected<R, std::string>: R is written as
// compact JSON (void and an empty optional as null), the message goes back unchanged.

#include <array>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <stop_token>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/codec.hpp"
#include "core/format.hpp"
#include "core/json.hpp"

namespace bv {

struct AppState;
class AppServices;

struct CallContext {
  AppState& state;
  AppServices& app;
  std::string_view command;
};

// The argument object as the page sent it. A call that carries raw bytes instead of a JSON object
// fails on the first key it reads; a JSON value that is not an object counts as an object
// without keys.
struct CallArgs {
  json::Node value;
  bool bytes_payload = false;
};

struct Answer {
  bool ok = false;
  std::string payload;  // ok: the compact JSON value; otherwise the message text
};

// A handler's value already written as compact JSON text; it becomes the answer as it is.
struct JsonText {
  std::string text;
};

using Responder = std::function<void(Answer)>;

enum class Mode { Sync, Async };

template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Sync;
  std::function<Answer(CallContext&, const CallArgs&)> run;
  std::vector<std::string_view> arg_keys;  // the argument keys in reading order
  // A window runs its synchronous commands one at a time in order of arrival. A command that
  // reads nothing another command changes and answers at once (the health check) may skip that
  // line and answer before earlier ones.
  bool in_order = true;
};

// Whether the window runs this command in its line of synchronous commands.
inline bool waits_in_line(const CommandRow& row) { return row.mode == Mode::Sync && row.in_order; }

inline constexpr size_t kMinCommandName = 10;
inline constexpr size_t kMaxCommandName = 51;

class CommandTable {
 public:
  // Adds a row; a name outside 10..51 characters or one already present is a programming error.
  void add(CommandRow row);
  // Exact, case-sensitive match; allocates nothing.
  const CommandRow* find(std::string_view name) const noexcept;
  const std::vector<CommandRow>& rows() const { return rows_; }

  // Work a subsystem does once per process from its first command on: it puts right what a
  // process that ended in the middle of its work left behind. A dispatcher starts every task at
  // its first command, one after the other on a thread of their own (in the state's data
  // directory, with its git trust), and no command waits for them: a command that relies on what
  // a task puts right does it itself under the lock it shares with the task. The closing waits for
  // them as for a run (`ClosingRuns`), and hands them its stop. A task answers nothing; what it
  // cannot do is its own to do later.
  using StartTask = std::function<void(std::stop_token)>;
  void add_start_task(StartTask task) { start_tasks_.push_back(std::move(task)); }
  const std::vector<StartTask>& start_tasks() const { return start_tasks_; }

 private:
  std::vector<CommandRow> rows_;
  std::vector<StartTask> start_tasks_;
  std::array<std::vector<std::uint16_t>, kMaxCommandName + 1> by_length_{};
};

std::string command_not_found(std::string_view name);

// One row as `brimvale-invoke --list` prints it:
// {"name":"approval_submit","mode":"sync","args":["actionId","decision"]}.
std::string describe_row(const CommandRow& row);

// ---- argument reading ----------------------------------------------------------------------

template <class T>
struct is_optional_arg : std::false_type {};
template <class T>
struct is_optional_arg<std::optional<T>> : std::true_type {};

const json::Node* find_argument(const CallArgs& args, std::string_view key);

template <class T>
std::expected<T, std::string> read_argument(std::string_view command, const CallArgs& args, std::string_view key) {
  auto fail = [&](std::string_view message) {
    return std::unexpected(fmt("invalid args `{}` for command `{}`: {}", key, command, message));
  };
  if (args.bytes_payload)
    return fail(fmt("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  const json::Node* node = find_argument(args, key);
  if (!node) {
    if constexpr (is_optional_arg<T>::value) return T{};
    else return fail(fmt("command {} missing required key {}", command, key));
  }
  auto value = read_value<T>(*node);
  if (!value) return fail(value.error());
  return std::move(*value);
}

// ---- rows from handlers --------------------------------------------------------------------

template <class R>
std::string encode_result(const R& value) {
  if constexpr (std::is_same_v<R, Json>) return dump_compact(value);
  else return write_compact(value);
}

template <class T>
struct is_expected_result : std::false_type {};
template <class T, class E>
struct is_expected_result<std::expected<T, E>> : std::true_type {};

// A handler answers std::expected<R, std::string>, or a plain R when it cannot fail.
template <class Result>
Answer answer_from(Result&& result) {
  if constexpr (!is_expected_result<std::decay_t<Result>>::value) {
    return Answer{true, encode_result(result)};
  } else {
    if (!result) return Answer{false, std::move(result.error())};
    using V = typename std::decay_t<Result>::value_type;
    if constexpr (std::is_void_v<V>) return Answer{true, "null"};
    else if constexpr (std::is_same_v<V, JsonText>) return Answer{true, std::move(result->text)};
    else return Answer{true, encode_result(*result)};
  }
}

namespace dispatch_detail {

// Calls the handler with what it asks for before the arguments: the whole CallContext, the
// managed state and the window services, the managed state alone, the window services alone, or
// nothing.
template <auto Handler, class... Vs>
auto call_handler(CallContext& ctx, Vs&&... values) {
  using H = decltype(Handler);
  if constexpr (std::is_invocable_v<H, CallContext&, Vs...>) return Handler(ctx, std::forward<Vs>(values)...);
  else if constexpr (std::is_invocable_v<H, AppState&, AppServices&, Vs...>)
    return Handler(ctx.state, ctx.app, std::forward<Vs>(values)...);
  else if constexpr (std::is_invocable_v<H, AppState&, Vs...>) return Handler(ctx.state, std::forward<Vs>(values)...);
  else if constexpr (std::is_invocable_v<H, AppServices&, Vs...>) return Handler(ctx.app, std::forward<Vs>(values)...);
  else return Handler(std::forward<Vs>(values)...);
}

template <auto Handler, class... Ts, size_t... I>
Answer run_row(CallContext& ctx, const CallArgs& args, const std::tuple<Arg<Ts>...>& decls,
               std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> values;
  std::optional<std::string> error;
  [[maybe_unused]] auto read_one = [&](auto& slot, auto decl) {
    if (error) return;
    using T = typename std::decay_t<decltype(slot)>::value_type;
    auto v = read_argument<T>(ctx.command, args, decl.key);
    if (!v) error = std::move(v.error());
    else slot.emplace(std::move(*v));
  };
  (read_one(std::get<I>(values), std::get<I>(decls)), ...);
  if (error) return Answer{false, std::move(*error)};
  return answer_from(call_handler<Handler>(ctx, std::move(*std::get<I>(values))...));
}

}  // namespace dispatch_detail

template <auto Handler, class... Ts>
CommandRow command(std::string_view name, Mode mode, Arg<Ts>... args) {
  std::tuple<Arg<Ts>...> decls{args...};
  return CommandRow{name, mode,
                    [decls](CallContext& ctx, const CallArgs& call) {
                      return dispatch_detail::run_row<Handler, Ts...>(ctx, call, decls,
                                                                      std::index_sequence_for<Ts...>{});
                    },
                    {args.key...}};
}

// ---- the asynchronous runtime ---------------------------------------------------------------

// Runs detached tasks on worker threads. Idle workers are reused; a new one starts when no idle
// worker is left for the task, so a long task (a drafting run, a folder chooser) never holds up
// the others.
void spawn_detached(std::function<void()> task);

// ---- the dispatcher ---------------------------------------------------------------------------

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, AppState& state, AppServices& app)
      : table_(table), state_(state), app_(app) {}

  // Returns false, without answering, for a name that is no command (the caller answers
  // command_not_found). A synchronous command runs and answers before this returns; an
  // asynchronous one is handed to the runtime and answers from there.
  bool dispatch(std::string_view name, CallArgs args, Responder respond) const;
  const CommandRow* find(std::string_view name) const noexcept { return table_.find(name); }

 private:
  // Runs the table's start tasks at the first command.
  void start() const;

  const CommandTable& table_;
  AppState& state_;
  AppServices& app_;
  mutable std::once_flag started_;
};

// Runs one row now on this thread, in the state's data directory and with its git trust check; a
// handler that throws answers one message instead.
Answer run_command_row(const CommandRow& row, CallContext& ctx, const CallArgs& args);

}  // namespace bv
