#include "libs/vaultstore/io_error.h"

namespace nimbrel::vaultstore {

IoError IoError::from_errno(int error_number) {
  return from_code(std::error_code(error_number, std::generic_category()));
}

IoError IoError::from_code(std::error_code code) { return IoError{code, code.message()}; }

IoError IoError::with_kind(std::errc kind, std::string message) {
  return IoError{std::make_error_code(kind), std::move(message)};
}

IoError IoError::other(std::string message) { return IoError{{}, std::move(message)}; }

}  // namespace nimbrel::vaultstore
