/*
 * Prints the name of the failed step to stderr and aborts, so callers continue only on success.
 */
#include "platform/crypto/backend.h"

#include <cstdio>
#include <cstdlib>

namespace nimbrel::crypto::detail {

void require(bool ok, std::string_view what) noexcept {
  if (ok) return;
  std::fprintf(stderr, "nimbrel crypto: %.*s failed\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace nimbrel::crypto::detail
