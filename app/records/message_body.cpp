/*
 * Copies a fixed set of keys into a new object, so whatever else a caller's reference holds is
 * dropped.
 */
#include "app/records/message_body.h"

namespace nimbrel::app {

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
