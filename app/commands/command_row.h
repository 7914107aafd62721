#pragma once
// One row of the command table: a command name bound to its argument record, its handler
// and the way the handler's success value becomes JSON. A module declares its rows as
//
//   constexpr CommandRow rows[] = {command<&prefs_get>("prefs_get"), command<&notify>("notify")};
//
// A handler takes the state, then its record unless the command has none (`Empty`):
//   Result<V, ShellError> prefs_get(AppState&);
//   asio::awaitable<Result<V, ShellError>> notify(SharedState, app_args::NotifyArgs);
// The state comes as `AppState&` (synchronous handlers only) or `SharedState`; the record is
// decoded from the handler's parameter type. V is one of:
//   nlohmann::json                 answered unchanged
//   std::vector<nlohmann::json>    answered as an array, in order
//   a record R (json_record)       answered as its field list writes it
//   a type R with `command_json(r)`, found by argument-dependent lookup, which gives
//                                  Result<nlohmann::json, json::Error>: answered as that
//   std::vector<R>                 an array of either, in order
//   std::vector<V>                 V a std::string, bool, integer or double: an array of them
// A value that cannot be written as JSON is the internal error "json: {e}".
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/answer.h"
#include "platform/json/error.h"
#include "platform/json/record.h"
#include "platform/json/schema.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
using SharedState = std::shared_ptr<AppState>;
}  // namespace nimbrel::app

namespace nimbrel::app::commands {

namespace asio = runtime::asio;

// A record that did not decode: the decoder's text, without position.
struct ArgumentFailure {
  std::string text;
  std::string message() const { return text; }
};

// Running a row: either its record did not decode (the handler did not run), or the
// command's answer. The dispatchers report the first each in their own way.
using RowOutcome = Result<CommandResult, ArgumentFailure>;
using RowRunner = asio::awaitable<RowOutcome> (*)(SharedState state, nlohmann::json args);

// The JSON Schema of a row's argument record as read, and of its handler's success value as
// written (platform/json/schema.h, the named forms), for the reference and the front end's
// contract. An answer built as nlohmann::json, or by `command_json`, is {} (any value).
using ArgumentSchema = nlohmann::json (*)();
using AnswerSchema = nlohmann::json (*)();

struct CommandRow {
  std::string_view name;
  RowRunner run = nullptr;
  ArgumentSchema arguments = nullptr;
  AnswerSchema answers = nullptr;
};

// One area's rows, as the command table lists them.
using CommandRows = std::span<const CommandRow>;

// The success value of a handler as the command's JSON answer.
inline CommandResult to_answer(nlohmann::json value) { return value; }
inline CommandResult to_answer(std::vector<nlohmann::json> values) {
  return nlohmann::json(nlohmann::json::array_t(std::move(values)));
}
template <class R>
  requires requires(const R& r) {
    { command_json(r) } -> std::same_as<Result<nlohmann::json, json::Error>>;
  }
CommandResult to_answer(const R& record) {
  auto value = command_json(record);
  if (!value) return fail(ShellError::from_json_error(value.error()));
  return std::move(*value);
}
template <class R>
  requires requires(const R& r) {
    { command_json(r) } -> std::same_as<Result<nlohmann::json, json::Error>>;
  }
CommandResult to_answer(const std::vector<R>& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const R& record : records) {
    auto value = command_json(record);
    if (!value) return fail(ShellError::from_json_error(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}
// A list of plain values (texts, flags, numbers) answers as a JSON array of them.
template <class V>
  requires(std::is_same_v<V, std::string> || std::is_arithmetic_v<V>)
CommandResult to_answer(const std::vector<V>& values) {
  return nlohmann::json(values);
}
// A record (json_record beside its struct) answers as its field list writes it.
template <json::Record R>
CommandResult to_answer(const R& record) {
  auto value = json::to_value(record);
  if (!value) return fail(ShellError::from_json_error(value.error()));
  return std::move(*value);
}
template <json::Record R>
CommandResult to_answer(const std::vector<R>& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const R& record : records) {
    auto value = json::to_value(record);
    if (!value) return fail(ShellError::from_json_error(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

namespace detail {

template <class T>
struct awaited {
  static constexpr bool is_awaitable = false;
  using type = T;
};
template <class T, class E>
struct awaited<asio::awaitable<T, E>> {
  static constexpr bool is_awaitable = true;
  using type = T;
};

template <class F>
struct handler_traits;
template <class R, class S>
struct handler_traits<R (*)(S)> {
  using state_param = S;
  using record = Empty;
  static constexpr bool takes_record = false;
  using returns = R;
};
template <class R, class S, class X>
struct handler_traits<R (*)(S, X)> {
  using state_param = S;
  using record = std::remove_cvref_t<X>;
  static constexpr bool takes_record = true;
  using returns = R;
};

template <class T>
struct is_result : std::false_type {};
template <class V>
struct is_result<Result<V, ShellError>> : std::true_type {};

template <auto Handler, class State, class Record>
decltype(auto) call_handler(State& state, [[maybe_unused]] Record& record) {
  using traits = handler_traits<decltype(Handler)>;
  using S = typename traits::state_param;
  static_assert(std::is_same_v<S, AppState&> || std::is_same_v<S, SharedState> ||
                    std::is_same_v<S, const SharedState&>,
                "a handler takes the state as AppState& or SharedState");
  if constexpr (std::is_same_v<S, AppState&>) {
    if constexpr (traits::takes_record) {
      return Handler(*state, std::move(record));
    } else {
      return Handler(*state);
    }
  } else if constexpr (traits::takes_record) {
    return Handler(std::move(state), std::move(record));
  } else {
    return Handler(std::move(state));
  }
}

template <class V>
CommandResult convert(Result<V, ShellError> answer) {
  if (!answer) return fail(std::move(answer.error()));
  return to_answer(std::move(*answer));
}

template <auto Handler>
asio::awaitable<RowOutcome> run_row(SharedState state, nlohmann::json args) {
  using traits = handler_traits<decltype(Handler)>;
  using answer_type = typename awaited<typename traits::returns>::type;
  static_assert(is_result<answer_type>::value, "a handler answers Result<V, ShellError>");
  static_assert(!awaited<typename traits::returns>::is_awaitable ||
                    !std::is_same_v<typename traits::state_param, AppState&>,
                "an asynchronous handler takes the state as SharedState");

  auto decoded = deserialize<typename traits::record>(args);
  args = nullptr;  // the record holds what the handler needs
  if (!decoded) co_return fail(ArgumentFailure{std::move(decoded.error())});
  if constexpr (awaited<typename traits::returns>::is_awaitable) {
    auto pending = call_handler<Handler>(state, *decoded);
    answer_type answer = co_await std::move(pending);
    co_return convert(std::move(answer));
  } else {
    co_return convert(call_handler<Handler>(state, *decoded));
  }
}

}  // namespace detail

namespace detail {
template <auto Handler>
nlohmann::json argument_schema() {
  return json::schema_of<typename handler_traits<decltype(Handler)>::record>(json::SchemaForm::reading);
}

template <class V>
struct is_vector : std::false_type {};
template <class V>
struct is_vector<std::vector<V>> : std::true_type {
  using element = V;
};

template <class V>
nlohmann::json value_schema() {
  if constexpr (json::Record<V>) {
    return json::schema_of<V>(json::SchemaForm::writing);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<V, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<V>) {
    if constexpr (std::is_unsigned_v<V>) return {{"type", "integer"}, {"minimum", 0}};
    return {{"type", "integer"}};
  } else if constexpr (std::is_same_v<V, double>) {
    return {{"type", "number"}};
  } else if constexpr (is_vector<V>::value) {
    return {{"type", "array"}, {"items", value_schema<typename is_vector<V>::element>()}};
  } else {
    return nlohmann::json::object();
  }
}

template <class R>
struct result_value;
template <class V>
struct result_value<Result<V, ShellError>> {
  using type = std::remove_cvref_t<V>;
};

template <auto Handler>
struct answer_of {
  using returns = typename handler_traits<decltype(Handler)>::returns;
  using type = typename result_value<typename awaited<returns>::type>::type;
};

template <auto Handler>
nlohmann::json answer_schema() {
  using returns = typename handler_traits<decltype(Handler)>::returns;
  return value_schema<typename result_value<typename awaited<returns>::type>::type>();
}
}  // namespace detail

// The row of command `name` handled by `Handler`.
template <auto Handler>
constexpr CommandRow command(std::string_view name) {
  return CommandRow{name, &detail::run_row<Handler>, &detail::argument_schema<Handler>,
                    &detail::answer_schema<Handler>};
}

// The row of a command whose handler writes its answer as JSON itself (a server's answer
// passed on as it came, a long listing written as it is read): `Answer` (a record, or a
// std::vector of one) describes that answer for the reference and the front end's contract.
// The command's tests hold the handler to it with `described_by<Answer>`.
template <auto Handler, class Answer>
constexpr CommandRow command(std::string_view name) {
  using answer_type = typename detail::answer_of<Handler>::type;
  static_assert(std::is_same_v<answer_type, nlohmann::json> || std::is_same_v<answer_type, std::vector<nlohmann::json>>,
                "a handler that answers a record describes itself");
  return CommandRow{name, &detail::run_row<Handler>, &detail::argument_schema<Handler>, &detail::value_schema<Answer>};
}

// Why `Answer` does not describe `answer`, or nothing when it does: the answer reads as the
// record (each element, for a list), and the record writes back exactly the answer, so no
// key is missing from the description, none is described that the answer lacks, and each
// value has the described type.
template <class Answer>
std::optional<std::string> described_by(const nlohmann::json& given) {
  auto tree = json::answer_tree(given);  // a listing written as text is read back first
  if (!tree) return "not JSON: " + tree.error().message();
  const nlohmann::json& answer = *tree;
  if constexpr (detail::is_vector<Answer>::value) {
    using Element = typename detail::is_vector<Answer>::element;
    if (!answer.is_array()) return "not a list: " + answer.dump();
    for (std::size_t i = 0; i < answer.size(); ++i) {
      if (auto why = described_by<Element>(answer[i])) return "item " + std::to_string(i) + ": " + *why;
    }
    return std::nullopt;
  } else if constexpr (std::is_same_v<Answer, std::string> || std::is_arithmetic_v<Answer>) {
    bool fits = false;
    if constexpr (std::is_same_v<Answer, std::string>) {
      fits = answer.is_string();
    } else if constexpr (std::is_same_v<Answer, bool>) {
      fits = answer.is_boolean();
    } else if constexpr (std::is_integral_v<Answer> && std::is_unsigned_v<Answer>) {
      fits = answer.is_number_unsigned();
    } else if constexpr (std::is_integral_v<Answer>) {
      fits = answer.is_number_integer();
    } else {
      fits = answer.is_number();
    }
    if (!fits) return "not of the described type: " + answer.dump();
    return std::nullopt;
  } else {
    auto read = json::from_value<Answer>(answer);
    if (!read) return "does not read: " + read.error().message();
    auto written = json::to_value(*read);
    if (!written) return "does not write: " + written.error().message();
    if (*written != answer) return "writes back as " + written->dump() + " for " + answer.dump();
    return std::nullopt;
  }
}

}  // namespace nimbrel::app::commands
