// Apart from require() in backend.cpp, so that a program that uses no libsodium function
// does not load libsodium at start.
#include <sodium.h>

#include "platform/crypto/backend.h"

namespace nimbrel::crypto::detail {

void ensure_sodium() noexcept {
  static const bool ready = sodium_init() >= 0;
  require(ready, "libsodium initialisation");
}

}  // namespace nimbrel::crypto::detail
