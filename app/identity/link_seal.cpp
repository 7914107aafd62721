/*
 * Both ends run the same key agreement: link_seal_key combines one side's secret with the other's
 * public key and derives the cipher key from the result. seal_for_link and open_link_seal both
 * start there, so a seal opens only for the matching pair of keys. The nonce travels in front of
 * the ciphertext, and the opener cuts it off by position.
 */
#include "app/identity/link_seal.h"

#include <algorithm>

#include "app/records/ids.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/random.h"

namespace nimbrel::app::identity {

namespace {

// The cipher's limit on one message: 2^38 - 64 bytes.
constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 38) - 64;

// Shared by a refused key agreement and a failed tag, so both give the caller the same answer.
ShellError does_not_open() { return ShellError::make(ErrorCode::unauthorized, "the sealed identity does not open"); }

}  // namespace

std::string link_public_key(const LinkSecret& secret) {
  return codec::encode_base64url(crypto::x25519_public_key(secret));
}

Result<LinkSealKey, ShellError> link_seal_key(const LinkSecret& own, std::string_view peer_public) {
  auto peer_bytes = decode_base64url(peer_public);
  if (!peer_bytes) return fail(std::move(peer_bytes.error()));
  // The copy below fills a fixed 32-byte array: a longer key would write past its end, a shorter
  // one would leave zeros in it.
  if (peer_bytes->size() != 32) return fail(ShellError::bad_request("ephemeral key must be 32 bytes"));
  crypto::X25519PublicKey peer{};
  std::copy(peer_bytes->begin(), peer_bytes->end(), peer.begin());
  auto shared = crypto::x25519_shared_secret(own, peer);
  if (!shared) return fail(does_not_open());
  return LinkSealKey(contracts::derive_secret(shared->view(), contracts::link_seal_label));
}

Result<std::string, ShellError> seal_for_link(const LinkSecret& own, std::string_view peer_public,
                                              crypto::ByteView plaintext) {
  auto key = link_seal_key(own, peer_public);
  if (!key) {
    // Nothing is being opened while sealing, so "does not open" would mislead here; a malformed
    // peer key keeps its bad_request.
    if (key.error().code == ErrorCode::unauthorized) return fail(ShellError::internal("seal"));
    return fail(std::move(key.error()));
  }
  if (plaintext.size() > max_plaintext) return fail(ShellError::internal("seal"));
  // The same two link keys give the same cipher key each time, so only a new nonce keeps two seals
  // from sharing a key stream.
  const auto nonce = crypto::random_array<12>();
  crypto::ByteBuffer sealed(nonce.begin(), nonce.end());
  const crypto::ByteBuffer body = crypto::chacha20_poly1305_seal(*key, nonce, plaintext);
  sealed.insert(sealed.end(), body.begin(), body.end());
  return codec::encode_base64url(sealed);
}

Result<crypto::SecretBuffer, ShellError> open_link_seal(const LinkSecret& own, std::string_view peer_public,
                                                        std::string_view sealed) {
  auto key = link_seal_key(own, peer_public);
  if (!key) return fail(std::move(key.error()));
  auto bytes = decode_base64url(sealed);
  if (!bytes) return fail(std::move(bytes.error()));
  // Must come before the nonce is cut off, which needs 12 bytes. An empty plaintext gives 12 + 16
  // = 28 bytes and passes; 27 are refused.
  if (bytes->size() < sealed_overhead) return fail(ShellError::bad_request("sealed identity is too short"));
  crypto::ChaCha20Poly1305Nonce nonce{};
  std::copy_n(bytes->begin(), nonce.size(), nonce.begin());
  auto plaintext = crypto::chacha20_poly1305_open(
      *key, nonce, crypto::ByteView(*bytes).subspan(nonce.size()));
  if (!plaintext) return fail(does_not_open());
  return std::move(*plaintext);
}

}  // namespace nimbrel::app::identity
