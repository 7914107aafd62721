#pragma once
// errno as the error code the file functions answer with, and the one test for a full disk.
#include <cerrno>
#include <system_error>

namespace nimbrel::fs {

inline std::error_code last_error() { return {errno, std::generic_category()}; }

// No room left: the device is full (ENOSPC) or the user's quota is spent (EDQUOT). Both
// ask the same of the user, so both read as a full disk.
inline bool is_disk_full(const std::error_code& code) {
  if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
  return code.value() == ENOSPC || code.value() == EDQUOT;
}

}  // namespace nimbrel::fs
