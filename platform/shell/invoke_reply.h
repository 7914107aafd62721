#pragma once
// The answer to one call the page made through invoke(): resolved or rejected once,
// from any thread; the answer is carried to the main thread for the web view.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrel::shell {

class InvokeReply {
 public:
  struct State;
  explicit InvokeReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The page's promise resolves with this JSON value.
  void resolve(std::string json) const;
  // The page's promise rejects with this JSON value.
  void reject(std::string json) const;
  // The page's promise rejects with this text (as a JSON string).
  void reject_text(std::string_view text) const;

  // Only the first answer counts; a call whose every copy of the reply is dropped
  // unanswered is rejected with the text "no answer", so the page never waits forever.

 private:
  std::shared_ptr<State> state_;
};

// What begins every answer's text on its way to the page, which no failure of the engine's
// own carries.
inline constexpr std::string_view answer_mark = "nimbrel-answer:";

// text as a JSON (and JavaScript) string literal: quoted, with quotes, backslashes,
// control characters and the line separators U+2028 and U+2029 escaped.
std::string json_quote(std::string_view text);

}  // namespace nimbrel::shell
