/*
 * Encrypts one message to an X25519 public key and decrypts it with the matching private key. Both
 * directions meet in extract_and_expand, which turns the key agreement into a shared secret, and
 * in key_schedule, which turns that secret and `info` into an AES key and nonce. They reach the
 * same values only if both list the ephemeral public key first and the recipient's second in
 * kem_context. No message counter is kept, so a key and nonce pair must serve a single message.
 */
#include "platform/mls/hpke.h"

#include <algorithm>

#include "platform/crypto/aead.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/random.h"

namespace nimbrel::mls {
namespace {

// The KEM steps and the key schedule mix in different suite ids, so equal labels in the two never
// give related output. The numbers are big-endian algorithm ids: 0x0020 for the KEM, then 0x0001
// for the KDF and 0x0001 for the AEAD.
constexpr std::uint8_t kem_suite[] = {'K', 'E', 'M', 0x00, 0x20};
constexpr std::uint8_t hpke_suite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x01};

Bytes concat_label(BytesView suite, std::string_view label, BytesView rest) {
  const std::string_view version = "HPKE-v1";
  Bytes out(version.begin(), version.end());
  out.reserve(version.size() + suite.size() + label.size() + rest.size());
  out.insert(out.end(), suite.begin(), suite.end());
  out.insert(out.end(), label.begin(), label.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

crypto::SecretArray<32> labeled_extract(BytesView suite, BytesView salt, std::string_view label,
                                        BytesView ikm) {
  // The input may be a key agreement result or key seed, so it is joined in a SecretBuffer; the
  // label part is public and can sit in plain Bytes.
  crypto::SecretBuffer labeled_ikm;
  const Bytes head = concat_label(suite, label, {});
  labeled_ikm.insert(labeled_ikm.end(), head.begin(), head.end());
  labeled_ikm.insert(labeled_ikm.end(), ikm.begin(), ikm.end());
  return crypto::hkdf_extract_sha256(salt, labeled_ikm);
}

crypto::SecretBuffer labeled_expand(BytesView suite, BytesView prk, std::string_view label,
                                    BytesView info, std::uint16_t length) {
  // The output length leads as two big-endian bytes, 32 becoming 00 20. A shorter output is
  // therefore unrelated to a longer one under the same label, not a prefix of it.
  Bytes labeled_info{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  const Bytes rest = concat_label(suite, label, info);
  labeled_info.insert(labeled_info.end(), rest.begin(), rest.end());
  // Lengths here are fixed and far below HKDF's limit.
  return *crypto::hkdf_expand_sha256(prk, labeled_info, length);
}

MlsResult<crypto::X25519PublicKey> public_key_from(BytesView bytes) {
  // The copy below fills a fixed 32-byte array, so any other length has to be refused first.
  if (bytes.size() != 32) return fail(Error{"invalid HPKE public key length"});
  crypto::X25519PublicKey out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

MlsResult<crypto::SecretArray<32>> extract_and_expand(const crypto::X25519Secret& own,
                                                      const crypto::X25519PublicKey& peer,
                                                      BytesView kem_context) {
  auto dh = crypto::x25519_shared_secret(own, peer);
  if (!dh) return fail(Error{"HPKE key agreement failed"});
  const auto prk = labeled_extract(kem_suite, {}, "eae_prk", dh->view());
  auto shared = labeled_expand(kem_suite, prk.view(), "shared_secret", kem_context, 32);
  // Dereferenced unchecked because exactly 32 bytes were requested above; the two lengths must
  // change together.
  return *crypto::SecretArray<32>::from(shared);
}

struct Context {
  crypto::Aes128GcmKey key;
  crypto::Aes128GcmNonce nonce;
};

Context key_schedule(const crypto::SecretArray<32>& shared_secret, BytesView info) {
  // Base mode has no PSK, yet the hash of the empty id still belongs in the context, which comes
  // to 1 + 32 + 32 = 65 bytes.
  const auto psk_id_hash = labeled_extract(hpke_suite, {}, "psk_id_hash", {});
  const auto info_hash = labeled_extract(hpke_suite, {}, "info_hash", info);
  Bytes context{0x00};  // mode_base
  context.insert(context.end(), psk_id_hash.view().begin(), psk_id_hash.view().end());
  context.insert(context.end(), info_hash.view().begin(), info_hash.view().end());
  // The shared secret goes in as the salt; the input keying material is the PSK, empty in base
  // mode.
  const auto secret = labeled_extract(hpke_suite, shared_secret.view(), "secret", {});
  Context out;
  auto key = labeled_expand(hpke_suite, secret.view(), "key", context, 16);
  out.key = *crypto::Aes128GcmKey::from(key);
  // HPKE XORs the message number into the base nonce. The first and only message has number 0, so
  // the base nonce is used as it is.
  auto nonce = labeled_expand(hpke_suite, secret.view(), "base_nonce", context, 12);
  std::copy(nonce.begin(), nonce.end(), out.nonce.begin());
  return out;
}

// The key and nonce depend only on the ephemeral key, the recipient and `info`, so repeating all
// three for another plaintext would reuse a GCM nonce.
MlsResult<HpkeSealed> seal_with(const HpkeKeyPair& ephemeral, BytesView public_key,
                                BytesView info, BytesView aad, BytesView plaintext) {
  NIMBREL_MLS_TRY(peer, public_key_from(public_key));
  HpkeSealed out;
  out.enc.assign(ephemeral.public_key.begin(), ephemeral.public_key.end());
  Bytes kem_context = out.enc;
  kem_context.insert(kem_context.end(), peer.begin(), peer.end());
  NIMBREL_MLS_TRY(shared, extract_and_expand(ephemeral.private_key, peer, kem_context));
  const Context ctx = key_schedule(shared, info);
  out.ciphertext = crypto::aes128_gcm_seal(ctx.key, ctx.nonce, plaintext, aad);
  return out;
}

}  // namespace

// Deterministic: the same ikm gives the same pair. X25519 accepts any 32 bytes as a private key,
// so no retry is needed.
HpkeKeyPair hpke_derive_key_pair(BytesView ikm) {
  const auto prk = labeled_extract(kem_suite, {}, "dkp_prk", ikm);
  auto sk = labeled_expand(kem_suite, prk.view(), "sk", {}, 32);
  HpkeKeyPair out;
  out.private_key = *crypto::X25519Secret::from(sk);
  out.public_key = crypto::x25519_public_key(out.private_key);
  return out;
}

HpkeKeyPair hpke_generate_key_pair() {
  crypto::SecretArray<32> ikm;
  crypto::random_bytes(ikm.writable());
  return hpke_derive_key_pair(ikm.view());
}

// Group state pruning uses this to test whether a stored private key still matches its tree node.
MlsResult<crypto::X25519PublicKey> hpke_public_key(BytesView private_key) {
  auto sk = crypto::X25519Secret::from(private_key);
  if (!sk) return fail(Error{"invalid HPKE private key length"});
  return crypto::x25519_public_key(*sk);
}

MlsResult<HpkeSealed> hpke_seal(BytesView public_key, BytesView info, BytesView aad,
                                BytesView plaintext) {
  return seal_with(hpke_generate_key_pair(), public_key, info, aad, plaintext);
}

MlsResult<HpkeSealed> hpke_seal_with_ekm(BytesView public_key, BytesView info, BytesView aad,
                                         BytesView plaintext, BytesView ekm) {
  return seal_with(hpke_derive_key_pair(ekm), public_key, info, aad, plaintext);
}

MlsResult<crypto::SecretBuffer> hpke_open(BytesView private_key, BytesView enc, BytesView info,
                                          BytesView aad, BytesView ciphertext) {
  auto sk = crypto::X25519Secret::from(private_key);
  if (!sk) return fail(Error{"invalid HPKE private key length"});
  NIMBREL_MLS_TRY(peer, public_key_from(enc));
  // The sealer bound the recipient's public key into kem_context, so it is recomputed here from
  // the private key.
  const auto own_public = crypto::x25519_public_key(*sk);
  Bytes kem_context(enc.begin(), enc.end());
  kem_context.insert(kem_context.end(), own_public.begin(), own_public.end());
  NIMBREL_MLS_TRY(shared, extract_and_expand(*sk, peer, kem_context));
  const Context ctx = key_schedule(shared, info);
  auto opened = crypto::aes128_gcm_open(ctx.key, ctx.nonce, ciphertext, aad);
  // A wrong key, `info`, `aad` or altered ciphertext all end in this one error, with no plaintext
  // returned.
  if (!opened) return fail(Error{"HPKE decryption failed"});
  return std::move(*opened);
}

}  // namespace nimbrel::mls
