#pragma once
// The cryptographic functions of MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519 (0x0001),
// with the labelled forms RFC 9420 builds on them. Hash and KDF: SHA-256 (Nh = 32);
// AEAD: AES-128-GCM (Nk = 16, Nn = 12); signatures: Ed25519.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/crypto/ed25519.h"
#include "platform/crypto/secret.h"
#include "platform/mls/hpke.h"
#include "platform/mls/tls_codec.h"

namespace nimbrel::mls {

inline constexpr std::uint16_t suite_id = 0x0001;
inline constexpr std::size_t hash_size = 32;
inline constexpr std::size_t aead_key_size = 16;
inline constexpr std::size_t aead_nonce_size = 12;

using Secret = crypto::SecretBuffer;

inline Secret to_secret(BytesView bytes) { return Secret(bytes.begin(), bytes.end()); }
inline BytesView view(const Secret& s) { return {s.data(), s.size()}; }

Bytes hash(BytesView data);
Secret mac(BytesView key, BytesView data);  // HMAC-SHA256
Secret kdf_extract(BytesView salt, BytesView ikm);
Secret kdf_expand(BytesView secret, BytesView info, std::size_t length);

Bytes ref_hash(std::string_view label, BytesView value);
Secret expand_with_label(BytesView secret, std::string_view label, BytesView context,
                         std::uint16_t length);
Secret derive_secret(BytesView secret, std::string_view label);
Secret derive_tree_secret(BytesView secret, std::string_view label, std::uint32_t generation,
                          std::uint16_t length);

// A member's Ed25519 signing key, made once from its 32-byte seed and kept: making it
// derives the public key, which signing with a bare seed would do on every signature.
using SigningKey = crypto::Ed25519KeyPair;
MlsResult<SigningKey> signing_key(BytesView seed);

// Ed25519 over SignContent.
Bytes sign_with_label(const SigningKey& key, std::string_view label, BytesView content);
// The same with the 32-byte seed as the private key.
MlsResult<Bytes> sign_with_label(BytesView private_key, std::string_view label,
                                 BytesView content);
bool verify_with_label(BytesView public_key, std::string_view label, BytesView content,
                       BytesView signature);

// One signature made ready to check later, with others: the key, the labelled content as
// signed, the signature.
struct SignatureCheck {
  Bytes public_key;
  Bytes signed_content;
  Bytes signature;
};
SignatureCheck signature_check(BytesView public_key, std::string_view label, BytesView content,
                               BytesView signature);
// Each check on its own, as verify_with_label does it; many are spread over a few threads.
// True for each one that verifies, in order.
std::vector<bool> verify_signatures(std::span<const SignatureCheck> checks);

// Checks handed in one by one, each dozen started on a thread of its own as soon as it is
// complete (up to a few threads), so that they are done while the caller works on.
class SignatureBatch {
 public:
  SignatureBatch();
  SignatureBatch(const SignatureBatch&) = delete;
  SignatureBatch& operator=(const SignatureBatch&) = delete;
  ~SignatureBatch();

  void add(SignatureCheck check);
  std::size_t size() const { return added_; }
  // True for each check added since the last finish, in order; the batch is then empty.
  std::vector<bool> finish();

 private:
  struct Chunk;
  std::vector<std::unique_ptr<Chunk>> started_;
  std::vector<SignatureCheck> open_;
  std::size_t added_ = 0;
};
// The public key of a 32-byte signing seed.
MlsResult<Bytes> signature_public_key(BytesView private_key);
// A fresh signing key: {seed, public key}.
std::pair<Secret, Bytes> generate_signature_key();

MlsResult<HpkeSealed> encrypt_with_label(BytesView public_key, std::string_view label,
                                         BytesView context, BytesView plaintext);
MlsResult<Secret> decrypt_with_label(BytesView private_key, std::string_view label,
                                     BytesView context, BytesView kem_output,
                                     BytesView ciphertext);

Bytes random_bytes(std::size_t n);
bool constant_time_equal(BytesView a, BytesView b);

}  // namespace nimbrel::mls
