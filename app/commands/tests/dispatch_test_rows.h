#pragma once
// A small command table of test handlers, one per kind of answer, for the dispatchers'
// tests: what they do with names, records, failures and answers does not depend on which
// commands the program has.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/commands/command_table.h"
#include "platform/json/answer.h"
#include "platform/json/record.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::commands::dispatch_test {

struct EchoArgs {
  std::string vault;
  std::uint32_t limit = 10;
};
constexpr auto json_record(json::tag_t<EchoArgs>) {
  return json::record("EchoArgs", json::required("vault", &EchoArgs::vault),
                      json::defaulted("limit", &EchoArgs::limit));
}

// A typed record; "broken" cannot be written.
struct Item {
  std::string name;
};
inline Result<nlohmann::json, json::Error> command_json(const Item& item) {
  if (item.name == "broken") return fail(json::Error{"the item cannot be written"});
  return nlohmann::json{{"name", item.name}};
}

// What echo answers, as a description of it.
struct EchoAnswer {
  std::string vault;
  std::uint32_t limit = 0;
};
constexpr auto json_record(json::tag_t<EchoAnswer>) {
  return json::record("EchoAnswer", json::required("vault", &EchoAnswer::vault).describe("The vault given"),
                      json::required("limit", &EchoAnswer::limit));
}

inline std::atomic<int> handler_runs{0};

inline Result<nlohmann::json, ShellError> echo(AppState&, EchoArgs args) {
  ++handler_runs;
  return nlohmann::json{{"vault", args.vault}, {"limit", args.limit}};
}
inline Result<nlohmann::json, ShellError> ping(AppState&) {
  ++handler_runs;
  return nlohmann::json("pong");
}
inline Result<std::vector<nlohmann::json>, ShellError> listing(AppState&) {
  return std::vector<nlohmann::json>{3, "two", nlohmann::json::object()};
}
inline Result<std::vector<nlohmann::json>, ShellError> nothing(AppState&) { return std::vector<nlohmann::json>{}; }
inline Result<Item, ShellError> item(AppState&, EchoArgs args) { return Item{args.vault}; }
inline Result<std::vector<Item>, ShellError> items(AppState&) { return std::vector<Item>{{"b"}, {"a"}}; }
inline Result<std::vector<Item>, ShellError> broken_items(AppState&) {
  return std::vector<Item>{{"a"}, {"broken"}};
}
inline Result<nlohmann::json, ShellError> refuse(AppState&, EchoArgs args) {
  return fail(ShellError::make(ErrorCode::conflict, "the file changed since you read it",
                               {{"entry", {{"path", args.vault}}}}));
}
inline Result<nlohmann::json, ShellError> null_value(AppState&) { return nlohmann::json(nullptr); }
inline Result<nlohmann::json, ShellError> bad_text(AppState&) { return nlohmann::json("\xff"); }
// Answers written once as text: sent as they are, or failing as bad_text fails.
inline Result<nlohmann::json, ShellError> written(AppState&) {
  return json::written_answer(std::string(R"({"b":[1,"\u0001"],"a":2})"));
}
inline Result<nlohmann::json, ShellError> written_bad(AppState&) {
  json::TextWriter out;
  out.string("\xff");
  return json::written_answer(std::move(out).text());
}

// Answers "together" once two calls are inside at the same time; "alone" if the second
// never comes.
inline std::atomic<int> gate_inside{0};
inline runtime::asio::awaitable<Result<nlohmann::json, ShellError>> gate(SharedState) {
  ++gate_inside;
  for (int i = 0; i < 5000 && gate_inside.load() < 2; ++i) (void)co_await runtime::sleep_for(std::chrono::milliseconds(1));
  co_return nlohmann::json(gate_inside.load() >= 2 ? "together" : "alone");
}

inline constexpr CommandRow rows[] = {
    command<&echo>("echo"),          command<&ping>("ping"),
    command<&listing>("listing"),    command<&nothing>("nothing"),
    command<&item>("item"),          command<&items>("items"),
    command<&broken_items>("broken_items"), command<&refuse>("refuse"),
    command<&null_value>("null_value"), command<&bad_text>("bad_text"),
    command<&gate>("gate"),          command<&written>("written"),
    command<&written_bad>("written_bad"), command<&echo, EchoAnswer>("described"),
};
inline constexpr CommandRows modules[] = {std::span(rows).first(5), std::span(rows).subspan(5)};
inline constexpr CommandTable table{modules};

}  // namespace nimbrel::app::commands::dispatch_test
