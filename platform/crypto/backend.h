#pragma once
// Internal to nimbrel_crypto: shared glue for OpenSSL and libsodium.
#include <string_view>

namespace nimbrel::crypto::detail {

// Initialises libsodium once; every libsodium call is preceded by this.
void ensure_sodium() noexcept;

// OpenSSL reports failure for a call that cannot fail on valid input only when it is
// out of memory or broken; there is nothing sensible to return then, so stop.
void require(bool ok, std::string_view what) noexcept;

}  // namespace nimbrel::crypto::detail
