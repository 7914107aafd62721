// A parsed value to tokens. Iterative, so that a deeply nested value cannot exhaust the stack.
#include <nlohmann/json.hpp>

#include "platform/json/tape.h"

namespace nimbrel::json::detail {
namespace {

// Walks a value depth first, with a stack of frames in place of recursion. visit() appends a
// scalar's token at once; for an array or object it appends the begin token and pushes a frame.
// run() then takes the top frame's children one at a time, and close() appends the end token when
// none is left. Frames point into the value, so it must stay alive and unchanged during the run.
struct Frame {
  const nlohmann::json* value;
  nlohmann::json::const_iterator next;
  std::size_t begin;  // index of the begin token
};

class ValueTaper {
 public:
  Tape run(const nlohmann::json& root) {
    visit(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      // An empty container gets here on its first turn, so its end token directly follows its
      // begin token.
      if (top.next == top.value->cend()) {
        close(top);
        continue;
      }
      // The iterator moves on before the child is visited, so that the parent resumes at the next
      // child.
      const auto at = top.next++;
      if (top.value->is_object()) tape_.push_text(TokenType::key, at.key());
      visit(*at);  // may grow stack_; `top` is not used after this
    }
    return std::move(tape_);
  }

 private:
  static Token make(TokenType type) {
    Token t;
    t.type = type;
    return t;
  }

  void visit(const nlohmann::json& v) {
    using value_t = nlohmann::json::value_t;
    switch (v.type()) {
      case value_t::object:
      case value_t::array: {
        Token t = Tape::begin(v.is_object() ? TokenType::begin_object : TokenType::begin_array);
        t.count = static_cast<std::uint32_t>(v.size());
        // The size before the push is the index the begin token is about to take; close() sets
        // match through it.
        stack_.push_back({&v, v.cbegin(), tape_.tokens.size()});
        tape_.tokens.push_back(t);
        return;
      }
      case value_t::binary: {  // not produced by parsing; read as a list of byte values
        Token t = Tape::begin(TokenType::begin_array);
        t.count = static_cast<std::uint32_t>(v.get_binary().size());
        // No frame is pushed for this list, so its end is worked out ahead: a begin token at 4
        // with 3 bytes has them at 5 to 7 and its end at 8.
        t.match = tape_.tokens.size() + t.count + 1;
        tape_.tokens.push_back(t);
        for (std::uint8_t b : v.get_binary()) {
          Token e = make(TokenType::unsigned_integer);
          e.unsigned_value = b;
          tape_.tokens.push_back(e);
        }
        tape_.tokens.push_back(make(TokenType::end_array));
        return;
      }
      case value_t::boolean: {
        Token t = make(TokenType::boolean);
        t.boolean = v.get<bool>();
        tape_.tokens.push_back(t);
        return;
      }
      case value_t::number_integer: {
        const auto n = v.get<std::int64_t>();
        // The library's signed type can hold 5 as well as -5. Only negative values become signed
        // tokens, as in the text scanner, so 5 gives the same token type however it is stored.
        Token t = make(n < 0 ? TokenType::signed_integer : TokenType::unsigned_integer);
        if (n < 0) {
          t.signed_value = n;
        } else {
          t.unsigned_value = static_cast<std::uint64_t>(n);
        }
        tape_.tokens.push_back(t);
        return;
      }
      case value_t::number_unsigned: {
        Token t = make(TokenType::unsigned_integer);
        t.unsigned_value = v.get<std::uint64_t>();
        tape_.tokens.push_back(t);
        return;
      }
      case value_t::number_float: {
        Token t = make(TokenType::floating);
        t.float_value = v.get<double>();
        tape_.tokens.push_back(t);
        return;
      }
      case value_t::string: {
        tape_.push_text(TokenType::string, v.get_ref<const std::string&>());
        return;
      }
      case value_t::null:
      case value_t::discarded:
      default:
        tape_.tokens.push_back(make(TokenType::null));
        return;
    }
  }

  void close(const Frame& frame) {
    // frame refers to the top of stack_, so what is needed from it must be read before pop_back()
    // destroys it.
    const bool object = frame.value->is_object();
    tape_.tokens[frame.begin].match = tape_.tokens.size();
    stack_.pop_back();
    tape_.tokens.push_back(make(object ? TokenType::end_object : TokenType::end_array));
  }

  Tape tape_;
  std::vector<Frame> stack_;
};

}  // namespace

Tape tape_from_value(const nlohmann::json& value) { return ValueTaper().run(value); }

}  // namespace nimbrel::json::detail
