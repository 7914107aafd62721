#include "libs/contracts/id_error.h"

#include "libs/contracts/overloaded.h"

namespace nimbrel::contracts {

const std::string& IdError::text() const noexcept {
  return std::visit([](const auto& e) -> const std::string& { return e.text; }, value);
}

std::string IdError::message() const {
  return std::visit(
      overloaded{
          [](const NotUlid& e) { return "not a ULID: " + e.text; },
          [](const NotUserId& e) { return "not a user id (username@serverid): " + e.text; },
          [](const InvalidUsername& e) { return "invalid username: " + e.text; },
          [](const InvalidProviderId& e) { return "invalid provider id: " + e.text; },
      },
      value);
}

}  // namespace nimbrel::contracts
