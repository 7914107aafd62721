#pragma once
// The BLAKE3 digest of a whole file, read as fast as the disk cache allows.
#include <filesystem>
#include <system_error>

#include "platform/base/result.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::crypto {

// Fails with the error of open or read (no such file, a folder, permission, I/O).
Result<Blake3Digest, std::error_code> blake3_file(const std::filesystem::path& path);

}  // namespace nimbrel::crypto
