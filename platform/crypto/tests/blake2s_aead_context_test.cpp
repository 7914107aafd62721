/*
 * Compares this library's BLAKE2s, ChaCha20-Poly1305 context and X25519 key code with independent
 * or older routes to the same answers. BLAKE2s is held against a published digest, the
 * OpenSSL-backed blake2s256 and Python; the other two against the library's one-shot functions.
 * Python 3 must be runnable as python3, or the keyed test fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/aead_context.h"
#include "platform/crypto/blake2s.h"
#include "platform/crypto/x25519_key.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/crypto/tests/hex.h"
#include "testing/run_program.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;

TEST(Blake2s, MatchesRfc7693AndOpenSslForEveryLengthAndSplit) {
  EXPECT_EQ(hex(blake2s_hash({as_bytes("abc")})),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  ByteBuffer data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // BLAKE2s works in 64-byte blocks and treats the last one specially, so the sizes lie just
  // below, on and above one and two blocks.
  for (std::size_t size : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
    const ByteView input(data.data(), size);
    const auto expected = blake2s256(input);
    EXPECT_EQ(blake2s_hash({input}), expected) << size;
    // Cuts at 0 and at size make one part empty; the middle one splits 129 bytes into 43 and 86.
    for (std::size_t cut : {std::size_t{0}, size / 3, size}) {
      EXPECT_EQ(blake2s_hash({input.first(cut), input.subspan(cut)}), expected) << size << "/" << cut;
    }
  }
}

// hashlib's keyed BLAKE2s and hmac module as the outside opinion.
TEST(Blake2s, KeyedMacAndHmacAgreeWithPython) {
  // Prints four lines, which must stay in the order in which ours is assembled below. The 80-byte
  // HMAC key exceeds the 64-byte block, so it is hashed before use; the 7-byte key exercises a
  // short one.
  const std::string script =
      "import hashlib,hmac\n"
      "k=bytes(range(32));m=bytes(i*3%256 for i in range(150))\n"
      "print(hashlib.blake2s(m,key=k,digest_size=16).hexdigest())\n"
      "print(hashlib.blake2s(m[:64],key=k[:7],digest_size=16).hexdigest())\n"
      "print(hmac.new(k,m,hashlib.blake2s).hexdigest())\n"
      "print(hmac.new(bytes(80),m[:3],hashlib.blake2s).hexdigest())\n";
  const auto out = nimbrel::testing::program_output({"python3", "-c", script});
  ASSERT_TRUE(out.has_value());
  ByteBuffer key(32), message(150);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  // Has to be the same formula as in the script; both wrap at 256, so byte 86 is 2.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 3 % 256);
  const ByteBuffer long_key(80, 0);
  // Each print ends its line with a newline, hence the one after the last value.
  const std::string ours = hex(blake2s_mac16(key, message)) + "\n" +
                           hex(blake2s_mac16(ByteView(key).first(7), ByteView(message).first(64))) + "\n" +
                           hex(hmac_blake2s(key, {message})) + "\n" +
                           hex(hmac_blake2s(long_key, {ByteView(message).first(3)})) + "\n";
  EXPECT_EQ(ours, *out);
}

TEST(ChaCha20Poly1305Context, InPlaceAgreesWithTheAllocatingFormsAndRefusesTampering) {
  ChaCha20Poly1305Key key;
  random_bytes(key.writable());
  ChaCha20Poly1305Context context(key);
  for (std::size_t size : {0, 1, 16, 1380, 4000}) {
    ChaCha20Poly1305Nonce nonce{};
    // Keeps the low byte of size, giving 0, 1, 16, 100 and 160, so no nonce repeats under the one
    // key.
    nonce[4] = static_cast<std::uint8_t>(size);
    ByteBuffer plain(size);
    random_bytes(plain);
    const ByteBuffer aad{1, 2, 3};
    const ByteBuffer reference = chacha20_poly1305_seal(key, nonce, plain, aad);

    // The context encrypts data in place and returns the tag separately; appending the tag gives
    // the layout of the allocating form.
    ByteBuffer data = plain;
    ByteArray<16> tag;
    context.seal(nonce, data, tag, aad);
    data.insert(data.end(), tag.begin(), tag.end());
    EXPECT_EQ(data, reference) << size;

    ByteBuffer sealed_into(size + 16);
    chacha20_poly1305_seal_into(key, nonce, plain, sealed_into, aad);
    EXPECT_EQ(sealed_into, reference);
    ByteBuffer opened(size);
    EXPECT_TRUE(chacha20_poly1305_open_into(key, nonce, reference, opened, aad));
    EXPECT_EQ(opened, plain);

    // The reverse split: body is decrypted in place without its last 16 bytes, which are passed as
    // the tag.
    ByteBuffer body(reference.begin(), reference.end() - 16);
    EXPECT_TRUE(context.open(nonce, body, std::span<const std::uint8_t, 16>(reference.end() - 16, 16), aad));
    EXPECT_EQ(body, plain);

    ByteBuffer flipped = reference;
    // For sizes 0, 1 and 16 the middle byte lies in the tag, for 1380 and 4000 in the ciphertext,
    // so both kinds of damage are covered.
    flipped[flipped.size() / 2] ^= 1;
    ByteBuffer again(flipped.begin(), flipped.end() - 16);
    EXPECT_FALSE(context.open(nonce, again, std::span<const std::uint8_t, 16>(flipped.end() - 16, 16), aad));
    EXPECT_FALSE(chacha20_poly1305_open_into(key, nonce, flipped, opened, aad));
  }
}

}  // namespace
}  // namespace nimbrel::crypto

namespace nimbrel::crypto {
namespace {

// Checks three routes to one secret: the loaded key, the one-shot function with the same secret,
// and the peer computing from its own side.
TEST(X25519Key, AgreesWithTheOneShotFunctionsAndRefusesSmallOrderKeys) {
  X25519Secret secret;
  random_bytes(secret.writable());
  const X25519Key loaded = X25519Key::from_secret(secret);
  EXPECT_EQ(loaded.public_key(), x25519_public_key(secret));
  for (int round = 0; round < 4; ++round) {
    const X25519Key fresh = X25519Key::generate();
    const auto ours = loaded.shared_secret(fresh.public_key());
    const auto one_shot = x25519_shared_secret(secret, fresh.public_key());
    const auto theirs = fresh.shared_secret(loaded.public_key());
    // All three results are dereferenced next, so a failed one has to stop the test here.
    ASSERT_TRUE(ours && one_shot && theirs);
    EXPECT_TRUE(std::equal(ours->view().begin(), ours->view().end(), one_shot->view().begin()));
    EXPECT_TRUE(std::equal(ours->view().begin(), ours->view().end(), theirs->view().begin()));
  }
  const auto small = loaded.shared_secret(X25519PublicKey{});
  // Must hold before error() is read on the next line.
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), CryptoError::zero_shared_secret);
  // The error leaves nothing behind: the next agreement works.
  EXPECT_TRUE(loaded.shared_secret(X25519Key::generate().public_key()));
}

}  // namespace
}  // namespace nimbrel::crypto
