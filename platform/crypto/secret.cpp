#include "platform/crypto/secret.h"

#include <openssl/crypto.h>

namespace nimbrel::crypto {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace nimbrel::crypto
