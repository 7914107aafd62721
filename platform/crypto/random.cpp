#include "platform/crypto/random.h"

#include <sodium.h>

#include "platform/crypto/backend.h"

namespace nimbrel::crypto {

void random_bytes(std::span<std::uint8_t> out) noexcept {
  if (out.empty()) return;
  detail::ensure_sodium();
  // libsodium reads getrandom(2) on Linux and aborts rather than return weak bytes.
  randombytes_buf(out.data(), out.size());
}

}  // namespace nimbrel::crypto
