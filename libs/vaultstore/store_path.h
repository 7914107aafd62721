#pragma once
// The paths the store's operations are given. Every one passes the shared path
// rules here, whatever its caller did: a path that breaks them never reaches the
// disk or the journal, where it would fail every later page of changes.
#include <string>

#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore::detail {

// The path in its normal form, or the invalid path error.
Result<std::string, StoreError> checked_path(std::string path);

// A path that write, rename and remove may change: not the vault root (io, "the
// vault root is a folder"), not one of the store's own files (io, "{path}
// belongs to the store"), and within the path rules; in its normal form.
Result<std::string, StoreError> changeable_path(std::string path);

}  // namespace nimbrel::vaultstore::detail
