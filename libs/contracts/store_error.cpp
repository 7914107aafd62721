#include "libs/contracts/store_error.h"

#include "libs/contracts/overloaded.h"

namespace nimbrel::contracts {

std::string StoreError::message() const {
  return std::visit(
      overloaded{
          [](const NotFound&) -> std::string { return "not found"; },
          [](const Conflict&) -> std::string { return "conflict"; },
          [](const InvalidPath& e) { return "invalid path: " + e.error.message(); },
          [](const HashMismatch& e) {
            return "hash mismatch: expected " + e.expected.as_str() + ", got " + e.got.as_str();
          },
          [](const InvalidHash& e) { return "invalid hash: " + e.text; },
          [](const Io& e) { return "io: " + (e.text.empty() ? e.code.message() : e.text); },
      },
      value);
}

}  // namespace nimbrel::contracts
