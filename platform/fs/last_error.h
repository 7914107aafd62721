#pragma once
// errno as the error code the file functions answer with.
#include <cerrno>
#include <system_error>

namespace nimbrel::fs {

inline std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace nimbrel::fs
