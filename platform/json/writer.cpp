/*
 * Turns nlohmann JSON values into text and reports a failed dump as an Error instead of an
 * exception. The public functions differ only in the options they pass and in taking ordered or
 * plain json; all of them end in the one template dump.
 */
#include "platform/json/writer.h"

#include <nlohmann/json.hpp>

namespace nimbrel::json {
namespace {

// nlohmann's messages start with "[json.exception.type_error.316] ".
std::string without_tag(const char* what) {
  std::string text(what);
  if (!text.empty() && text.front() == '[') {
    // The 2 covers the bracket and the space: "[json.exception.type_error.316] invalid" becomes
    // "invalid". Without "] " the message stays whole.
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

template <class J>
Result<std::string, Error> dump(const J& value, TextOptions options) {
  // nlohmann writes everything on one line for a negative indent; 0 would still break lines.
  const int indent = options.layout == Layout::pretty ? 2 : -1;
  const auto handler = options.invalid_utf8 == InvalidUtf8::replace
                           ? nlohmann::json::error_handler_t::replace
                           : nlohmann::json::error_handler_t::strict;
  try {
    return value.dump(indent, ' ', false, handler);
  } catch (const std::exception& e) {
    return fail(Error{without_tag(e.what())});
  }
}

}  // namespace

Result<std::string, Error> write_text(const nlohmann::ordered_json& value, TextOptions options) {
  return dump(value, options);
}
Result<std::string, Error> write_text(const nlohmann::json& value, TextOptions options) {
  return dump(value, options);
}
Result<std::string, Error> write_pretty(const nlohmann::ordered_json& value) {
  // The layout comes from the defaults of TextOptions, so changing those changes this function
  // too.
  return dump(value, {});
}
Result<std::string, Error> write_pretty(const nlohmann::json& value) { return dump(value, {}); }
Result<std::string, Error> write_compact(const nlohmann::ordered_json& value) {
  return dump(value, {.layout = Layout::compact});
}
Result<std::string, Error> write_compact(const nlohmann::json& value) {
  return dump(value, {.layout = Layout::compact});
}

}  // namespace nimbrel::json
