/*
 * Turns a message body into JSON text and back through the json_record description in the header.
 * Parsing and sending limits are separate: deserialize does not call check_sendable, so a body
 * that parses may still be one a sender would refuse.
 */
#include "app/message_body.h"

#include "platform/unicode/white_space.h"

namespace nimbrel::app {

std::string Body::serialize() const {
  return *json::to_text(*this, json::compact_replacing);
}

Result<Body, json::Error> Body::deserialize(std::string_view text) { return json::from_text<Body>(text); }

Result<void, std::string> Body::check_sendable() const {
  if (text.size() > max_body_text_bytes) return fail(std::string("text is over 16 KB"));
  if (refs.size() > max_body_refs) {
    return fail("a message carries at most " + std::to_string(max_body_refs) + " refs");
  }
  // Trimming serves this test only: a text of two spaces with one ref passes, and the spaces stay
  // in the body.
  if (unicode::trim(text).empty() && refs.empty()) return fail(std::string("a message needs text or a ref"));
  return {};
}

nlohmann::json ref_for_message(const nlohmann::json& given) {
  nlohmann::json out = nlohmann::json::object();
  if (!given.is_object()) return out;
  for (const char* key : {"kind", "vault", "path", "line", "uid"}) {
    const auto it = given.find(key);
    if (it != given.end() && !it->is_null()) out[key] = *it;
  }
  return out;
}

}  // namespace nimbrel::app
