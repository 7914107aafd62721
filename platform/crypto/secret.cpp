#include "platform/crypto/secret.h"

#include <string.h>

namespace nimbrel::crypto {

void wipe(void* data, std::size_t size) noexcept {
  // Never optimised away, unlike memset on memory about to be freed.
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

}  // namespace nimbrel::crypto
