/*
 * Turns database and JSON errors into engine errors, and builds the text that message() and the
 * stream operator show.
 */
#include "libs/e2e/e2e_error.h"

#include "platform/json/error.h"
#include "platform/sqlite/error.h"

namespace nimbrel::e2e {

E2eError E2eError::from_sqlite(const sqlite::Error& error) { return storage(error.message()); }

E2eError E2eError::from_json(const json::Error& error) { return invalid(error.message()); }

std::string E2eError::message() const {
  // Indexed by the value of Kind, so the order must follow the enumerators: not_member carrying
  // "c1" gives "not a member of c1".
  static constexpr std::string_view prefixes[] = {
      "invalid: ", "not a member of ", "stale epoch: ", "transport: ",
      "conflict: ", "storage: ",       "internal: ",
  };
  return std::string(prefixes[static_cast<std::size_t>(kind_)]) + text_;
}

std::ostream& operator<<(std::ostream& out, const E2eError& error) { return out << error.message(); }

}  // namespace nimbrel::e2e
