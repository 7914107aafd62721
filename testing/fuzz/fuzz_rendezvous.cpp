// Arbitrary bytes as a rendezvous datagram. Whatever decodes must encode to a datagram that
// decodes to the same message (the decoder ignores trailing bytes; the encoder writes none).
#include <cstddef>
#include <cstdint>
#include <span>

#include "libs/rendezvous_client/rendezvous_message.h"
#include "testing/fuzz/fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rc = nimbrel::rendezvous_client;
  const auto decoded = rc::decode(std::span(data, size));
  if (!decoded) return 0;
  const auto again = rc::decode(rc::encode(*decoded));
  nimbrel::fuzz::require(again.has_value() && *again == *decoded);
  return 0;
}
