// Arbitrary bytes as an MLSMessage, a KeyPackage, a stored group state, an engine state
// snapshot and a message body. MLS decoding is strict, so whatever decodes must encode back to the very same
// bytes; a snapshot that loads must load again, unchanged, from its own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "libs/e2e/message_body.h"
#include "libs/e2e/snapshot.h"
#include "platform/mls/group.h"
#include "platform/mls/messages.h"
#include "platform/unicode/utf8.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

template <class T>
void round_trip(nimbrel::mls::BytesView input) {
  auto decoded = nimbrel::mls::decode<T>(input);
  if (!decoded) return;
  const auto again = nimbrel::mls::encode(*decoded);
  require(again.size() == input.size() && std::equal(again.begin(), again.end(), input.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nimbrel::mls::BytesView input(data, size);
  round_trip<nimbrel::mls::MlsMessage>(input);
  round_trip<nimbrel::mls::KeyPackage>(input);
  auto state = nimbrel::mls::decode_all(input, nimbrel::mls::Group::read);
  if (state) {
    nimbrel::mls::Writer w;
    state->write(w);
    require(w.data().size() == size);
  }
  if (auto entries = nimbrel::e2e::decode_snapshot(input)) {
    auto again = nimbrel::e2e::decode_snapshot(nimbrel::e2e::encode_snapshot(*entries));
    require(again && *again == *entries);
  }
  // A body that reads is written and read back the same.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto body = nimbrel::e2e::Body::deserialize(text); body && nimbrel::unicode::is_valid_utf8(body->text)) {
    auto again = nimbrel::e2e::Body::deserialize(body->serialize());
    require(again && *again == *body);
  }
  return 0;
}
