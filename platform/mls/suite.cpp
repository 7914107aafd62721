#include "platform/mls/suite.h"

#include <algorithm>

#include "platform/crypto/compare.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/random.h"

namespace nimbrel::mls {
namespace {

Bytes mls_label(std::string_view label) {
  const std::string_view prefix = "MLS 1.0 ";
  Bytes out(prefix.size() + label.size());
  std::ranges::copy(label, std::ranges::copy(prefix, out.begin()).out);
  return out;
}

Bytes labeled_content(std::string_view label, BytesView content) {
  Writer w;
  w.bytes(mls_label(label));
  w.bytes(content);
  return std::move(w).take();
}

}  // namespace

Bytes hash(BytesView data) {
  const auto d = crypto::sha256(data);
  return Bytes(d.begin(), d.end());
}

Secret mac(BytesView key, BytesView data) {
  const auto m = crypto::hmac_sha256(key, data);
  return to_secret(m.view());
}

Secret kdf_extract(BytesView salt, BytesView ikm) {
  const auto prk = crypto::hkdf_extract_sha256(salt, ikm);
  return to_secret(prk.view());
}

Secret kdf_expand(BytesView secret, BytesView info, std::size_t length) {
  // Every length MLS asks for is far below 255 * Nh.
  return *crypto::hkdf_expand_sha256(secret, info, length);
}

Bytes ref_hash(std::string_view label, BytesView value) {
  Writer w;
  w.bytes(crypto::as_bytes(label));
  w.bytes(value);
  return hash(w.data());
}

Secret expand_with_label(BytesView secret, std::string_view label, BytesView context,
                         std::uint16_t length) {
  Writer w;
  w.u16(length);
  w.bytes(mls_label(label));
  w.bytes(context);
  return kdf_expand(secret, w.data(), length);
}

Secret derive_secret(BytesView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, hash_size);
}

Secret derive_tree_secret(BytesView secret, std::string_view label, std::uint32_t generation,
                          std::uint16_t length) {
  Writer w;
  w.u32(generation);
  return expand_with_label(secret, label, w.data(), length);
}

MlsResult<SigningKey> signing_key(BytesView seed) {
  auto bytes = crypto::Ed25519Seed::from(seed);
  if (!bytes) return fail(Error{"invalid signature private key length"});
  return SigningKey::from_seed(*bytes);
}

Bytes sign_with_label(const SigningKey& key, std::string_view label, BytesView content) {
  const auto sig = key.sign(labeled_content(label, content));
  return Bytes(sig.begin(), sig.end());
}

MlsResult<Bytes> sign_with_label(BytesView private_key, std::string_view label,
                                 BytesView content) {
  NIMBREL_MLS_TRY(key, signing_key(private_key));
  return sign_with_label(key, label, content);
}

bool verify_with_label(BytesView public_key, std::string_view label, BytesView content,
                       BytesView signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  crypto::Ed25519PublicKey pub;
  std::copy(public_key.begin(), public_key.end(), pub.begin());
  crypto::Ed25519Signature sig;
  std::copy(signature.begin(), signature.end(), sig.begin());
  return crypto::ed25519_verify(pub, labeled_content(label, content), sig);
}

MlsResult<Bytes> signature_public_key(BytesView private_key) {
  auto seed = crypto::Ed25519Seed::from(private_key);
  if (!seed) return fail(Error{"invalid signature private key length"});
  const auto pub = crypto::ed25519_public_key(*seed);
  return Bytes(pub.begin(), pub.end());
}

std::pair<Secret, Bytes> generate_signature_key() {
  crypto::Ed25519Seed seed;
  crypto::random_bytes(seed.writable());
  const auto pub = crypto::ed25519_public_key(seed);
  return {to_secret(seed.view()), Bytes(pub.begin(), pub.end())};
}

MlsResult<HpkeSealed> encrypt_with_label(BytesView public_key, std::string_view label,
                                         BytesView context, BytesView plaintext) {
  return hpke_seal(public_key, labeled_content(label, context), {}, plaintext);
}

MlsResult<Secret> decrypt_with_label(BytesView private_key, std::string_view label,
                                     BytesView context, BytesView kem_output,
                                     BytesView ciphertext) {
  return hpke_open(private_key, kem_output, labeled_content(label, context), {}, ciphertext);
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  crypto::random_bytes(out);
  return out;
}

bool constant_time_equal(BytesView a, BytesView b) { return crypto::constant_time_equal(a, b); }

}  // namespace nimbrel::mls
