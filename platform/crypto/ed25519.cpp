/*
 * Signs with OpenSSL, and verifies with libsodium first and OpenSSL second. A seed becomes an
 * EVP_PKEY, from which the public key is read; a key pair keeps both, so signing needs only a new
 * digest context. The point check does its own big-number arithmetic, independent of the other two
 * paths. Failures that input cannot cause abort through require, while bad keys and signatures
 * give false.
 */
#include "platform/crypto/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "platform/crypto/backend.h"

namespace nimbrel::crypto {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey private_key(const Ed25519Seed& seed) noexcept {
  // OpenSSL keeps its copy of the seed in secure memory and clears it on free.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  detail::require(key != nullptr, "Ed25519 private key");
  return key;
}

// An empty view may hold a null pointer; this supplies a real address to go with length 0.
const std::uint8_t* data_or_dummy(ByteView data) noexcept {
  static const std::uint8_t dummy = 0;
  return data.empty() ? &dummy : data.data();
}

Ed25519PublicKey raw_public_key(EVP_PKEY* key) noexcept {
  Ed25519PublicKey out;
  std::size_t length = out.size();
  detail::require(EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 &&
                      length == out.size(),
                  "Ed25519 public key");
  return out;
}

}  // namespace

Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed) noexcept {
  return raw_public_key(private_key(seed).get());
}

Ed25519KeyPair Ed25519KeyPair::from_seed(const Ed25519Seed& seed) noexcept {
  Ed25519KeyPair pair;
  pair.seed_ = seed;
  // The shared_ptr stores its deleter, so the header can leave evp_pkey_st incomplete, and the
  // last copy of the pair frees the key.
  pair.key_ = std::shared_ptr<evp_pkey_st>(private_key(seed).release(), PkeyFree{});
  pair.public_key_ = raw_public_key(pair.key_.get());
  return pair;
}

Ed25519Signature Ed25519KeyPair::sign(ByteView message) const noexcept {
  MdCtx ctx(EVP_MD_CTX_new());
  detail::require(ctx != nullptr, "Ed25519 context");
  Ed25519Signature out;
  std::size_t length = out.size();
  // Ed25519 does its own hashing, so the digest argument is null and the message must go in whole,
  // in one call.
  detail::require(
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
          EVP_DigestSign(ctx.get(), out.data(), &length, data_or_dummy(message), message.size()) ==
              1 &&
          length == out.size(),
      "Ed25519 sign");
  return out;
}

bool ed25519_verify(const Ed25519PublicKey& public_key, ByteView message,
                    const Ed25519Signature& signature) noexcept {
  // libsodium verifies several times faster, with the same cofactorless equation, but it
  // also refuses small-order keys and R values and non-canonical keys. So what it accepts,
  // OpenSSL accepts too, and only what it refuses is asked of OpenSSL, whose answer holds.
  detail::ensure_sodium();
  if (crypto_sign_ed25519_verify_detached(signature.data(), data_or_dummy(message), message.size(),
                                          public_key.data()) == 0) {
    return true;
  }
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                       public_key.size()));
  // The key bytes come from the caller, so a failure here is an answer and not a reason to abort.
  if (key == nullptr) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  detail::require(ctx != nullptr, "Ed25519 context");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Failure may be 0 or negative, so only exactly 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data_or_dummy(message),
                          message.size()) == 1;
}

namespace {

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* n) const noexcept { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() noexcept {
  Bn n(BN_new());
  detail::require(n != nullptr, "bignum");
  return n;
}

}  // namespace

bool ed25519_is_valid_point(const Ed25519PublicKey& public_key) noexcept {
  // x^2 = (y^2 - 1) / (d y^2 + 1) mod p must have a root (Euler's criterion).
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  detail::require(ctx != nullptr, "bignum context");
  Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), x2 = bn(), e = bn(), r = bn();
  Bn one = bn();
  bool ok = BN_one(one.get()) == 1;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  ok = ok && BN_set_bit(p.get(), 255) == 1 && BN_sub_word(p.get(), 19) == 1;
  // Inverts 121666, multiplies by 121665 and reduces, then subtracts from p, which negates the
  // quotient.
  ok = ok && BN_set_word(d.get(), 121666) == 1 &&
       BN_mod_inverse(d.get(), d.get(), p.get(), ctx.get()) != nullptr &&
       BN_mul_word(d.get(), 121665) == 1 && BN_mod(d.get(), d.get(), p.get(), ctx.get()) == 1 &&
       BN_sub(d.get(), p.get(), d.get()) == 1;

  // The top bit of byte 31 is the sign of x and must be cleared before the rest is read as y.
  ByteArray<32> encoded = public_key;
  const bool x_negative = (encoded[31] & 0x80) != 0;
  encoded[31] &= 0x7f;
  ok = ok && BN_lebin2bn(encoded.data(), static_cast<int>(encoded.size()), y.get()) != nullptr;
  detail::require(ok, "Ed25519 point arithmetic");
  // A y of p or more would be a second spelling of y - p: p + 1 means the same as 1 and is
  // refused.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // u / v is x^2. v is never zero, because -1/d has no square root mod p, so the inverse exists
  // for every y.
  ok = BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
       BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) == 1;
  detail::require(ok, "Ed25519 point arithmetic");
  // Zero has no negative: y = 1 gives x = 0 and passes with the sign bit clear, but not with it
  // set. This must precede the power test, where 0 would give 0 and be refused.
  if (BN_is_zero(x2.get())) return !x_negative;
  // With e = (p - 1) / 2, the power is 1 for a nonzero square and p - 1 for a non-square.
  ok = BN_copy(e.get(), p.get()) != nullptr && BN_sub_word(e.get(), 1) == 1 &&
       BN_rshift1(e.get(), e.get()) == 1 &&
       BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get()) == 1;
  detail::require(ok, "Ed25519 point arithmetic");
  return BN_is_one(r.get());
}

}  // namespace nimbrel::crypto
