#include "platform/json/writer.h"

#include <nlohmann/json.hpp>

namespace nimbrel::json {
namespace {

// nlohmann's messages start with "[json.exception.type_error.316] ".
std::string without_tag(const char* what) {
  std::string text(what);
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

template <class J>
Result<std::string, Error> dump(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(Error{without_tag(e.what())});
  }
}

}  // namespace

Result<std::string, Error> write_pretty(const nlohmann::ordered_json& value) {
  return dump(value, 2);
}
Result<std::string, Error> write_pretty(const nlohmann::json& value) { return dump(value, 2); }
Result<std::string, Error> write_compact(const nlohmann::ordered_json& value) {
  return dump(value, -1);
}
Result<std::string, Error> write_compact(const nlohmann::json& value) { return dump(value, -1); }

}  // namespace nimbrel::json
