/*
 * Settles the lengths first; CRYPTO_memcmp then goes through all the bytes without stopping at a
 * difference.
 */
#include "platform/crypto/compare.h"

#include <openssl/crypto.h>

namespace nimbrel::crypto {

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace nimbrel::crypto
