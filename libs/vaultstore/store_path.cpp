/*
 * Brings a path into its normal form or turns it down with an error, before an operation uses it.
 * changeable_path makes its own two refusals first and leaves the rest to checked_path.
 */
#include "libs/vaultstore/store_path.h"

#include "libs/contracts/vault_path.h"

namespace nimbrel::vaultstore::detail {

Result<std::string, StoreError> checked_path(std::string path) {
  auto normal = contracts::normalize_path(std::move(path));
  if (!normal) return fail(StoreError{StoreError::InvalidPath{std::move(normal.error())}});
  return std::move(*normal);
}

Result<std::string, StoreError> changeable_path(std::string path) {
  if (path.empty()) return fail(io_kind(std::errc::is_a_directory, "the vault root is a folder"));
  if (contracts::is_store_internal(path)) {
    return fail(io_kind(std::errc::permission_denied, path + " belongs to the store"));
  }
  return checked_path(std::move(path));
}

}  // namespace nimbrel::vaultstore::detail
