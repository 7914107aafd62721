/*
 * Parses minisign keys and signatures and verifies files against them with libsodium. Parsing
 * decodes base64 to an exact size and then copies fields from fixed offsets. Verification has two
 * forms: verify() takes the whole file, and StreamVerifier takes it in pieces, with the
 * constructor first, then update() in file order, then finish() once. In both, the signature's
 * prehashed flag selects BLAKE2b or the legacy path, and the result is true only if the file
 * signature and the global signature both hold.
 */
#include "platform/minisign/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codec/base64.h"

namespace nimbrel::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

void ensure_sodium() {
  // A function-local static is initialised once even when several threads arrive together, so each
  // entry point can call this freely. sodium_init returns 1 when it has already run, which counts
  // as ready.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// Any size other than the expected one is refused, which is what keeps the callers' copies from
// fixed offsets within bounds.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t size) {
  auto bytes = codec::decode_base64(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The next line without its LF or CRLF; none at the end of the text.
std::optional<std::string_view> next_line(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  // Without a line feed, end is npos and substr takes the rest of the text, so a last line without
  // a newline still counts. An empty line gives an empty view, which differs from none.
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Prehash keeps this libsodium state in a raw buffer of 384 bytes, so a larger state must stop the
// build.
static_assert(sizeof(crypto_generichash_state) <= 384);

}  // namespace

std::optional<PublicKey> parse_public_key_line(std::string_view line) {
  // 42 bytes in all: 2 for the algorithm, 8 for the key id from offset 2, and 32 for the key from
  // offset 10.
  auto bytes = decode(line, 2 + 8 + 32);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// Writes the same layout that parse_public_key_line reads, so a parsed key gives back an
// equivalent line.
std::string public_key_line(const PublicKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd'};
  bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return codec::encode_base64(bytes);
}

std::optional<Signature> parse_signature(std::string_view text) {
  auto untrusted = next_line(text);
  auto signature_line = next_line(text);
  auto trusted = next_line(text);
  auto global_line = next_line(text);
  // Testing the fourth line is enough for all four: next_line gives none once the text is used up,
  // so a fourth line means that the earlier ones exist. The test has to stand before the prefixes
  // are read through the other optionals.
  if (!global_line || !untrusted->starts_with(untrusted_prefix) || !trusted->starts_with(trusted_prefix)) {
    return std::nullopt;
  }
  auto signature_bytes = decode(*signature_line, 2 + 8 + 64);
  auto global_bytes = decode(*global_line, 64);
  if (!signature_bytes || !global_bytes) return std::nullopt;
  Signature out;
  // The two names differ only in the case of the second letter: "ED" marks a prehashed signature
  // and "Ed" a legacy one.
  const std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::nullopt;
  }
  std::copy_n(signature_bytes->begin() + 2, 8, out.key_id.begin());
  std::copy_n(signature_bytes->begin() + 10, 64, out.signature.begin());
  std::copy_n(global_bytes->begin(), 64, out.global_signature.begin());
  // The lines are views into the caller's text; assigning them to strings lets the result outlive
  // it.
  out.untrusted_comment = untrusted->substr(untrusted_prefix.size());
  out.trusted_comment = trusted->substr(trusted_prefix.size());
  return out;
}

Prehash::Prehash() {
  ensure_sodium();
  auto* state = reinterpret_cast<crypto_generichash_state*>(state_.data());
  // No key is used. The length given here must match the one passed to the final call, and
  // BYTES_MAX is 64, the size of Blake2bDigest.
  crypto_generichash_init(state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), bytes.data(), bytes.size());
}

// Finalising uses up the state, so no update() or second finish() may follow on the same object.
Blake2bDigest Prehash::finish() {
  Blake2bDigest digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(), digest.size());
  return digest;
}

Blake2bDigest prehash(std::span<const std::uint8_t> file) {
  Prehash hash;
  hash.update(file);
  return hash.finish();
}

namespace {

bool global_signature_ok(const PublicKey& key, const Signature& signature) {
  // The signed message is the 64 signature bytes followed by the trusted comment without its
  // prefix. This ties the comment to this one signature, so it cannot be changed or moved to
  // another.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                     key.key.data()) == 0;
}

bool prehashed_ok(const PublicKey& key, const Signature& signature, const Blake2bDigest& digest) {
  return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
}

// Views the raw buffer as libsodium's state. The header can then do without sodium.h, and the
// assertion stops the build if the state outgrows the buffer.
crypto_hash_sha512_state* sha512(std::array<std::uint8_t, 256>& state) {
  static_assert(sizeof(crypto_hash_sha512_state) <= 256);
  return reinterpret_cast<crypto_hash_sha512_state*>(state.data());
}

// Ed25519 without the message at hand: [S]B = R + [h]A, h being the hash of R, A and the
// message reduced mod L. S must be below L, and R and A canonical points of the main group
// that are not of small order (which every honest signature and key are).
bool legacy_ok(const PublicKey& key, const Signature& signature, const std::uint8_t (&hash)[64]) {
  // The first 32 bytes of the signature are R and the last 32 are S.
  const std::uint8_t* r = signature.signature.data();
  const std::uint8_t* s = r + 32;
  // The reduction reads 64 bytes, so the 32 bytes of S are extended with zeros; the numbers are
  // little-endian, so the value stays the same.
  std::uint8_t wide[64] = {};
  std::memcpy(wide, s, 32);
  std::uint8_t reduced[32];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  // S equals its own reduction only when it is below L; S = L, for example, reduces to 0 and is
  // refused. Without this test, S + L would satisfy the equation as well and give a second
  // signature for the same file.
  if (sodium_memcmp(reduced, s, 32) != 0) return false;
  if (crypto_core_ed25519_is_valid_point(r) != 1 || crypto_core_ed25519_is_valid_point(key.key.data()) != 1) {
    return false;
  }
  std::uint8_t h[64];
  std::memcpy(h, hash, 64);
  std::uint8_t h_reduced[32];
  // Brings the 512-bit hash down to a scalar below L, the form the multiplication takes.
  crypto_core_ed25519_scalar_reduce(h_reduced, h);
  std::uint8_t sb[32];
  std::uint8_t ha[32];
  std::uint8_t r_plus_ha[32];
  // The variants without clamping are needed because clamping would change bits of the scalar and
  // so compute with another number. A nonzero return means there is no usable result, and the
  // signature is refused.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ha, h_reduced, key.key.data()) != 0) return false;
  if (crypto_core_ed25519_add(r_plus_ha, r, ha) != 0) return false;
  return sodium_memcmp(sb, r_plus_ha, 32) == 0;
}

}  // namespace

bool verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> file,
            const std::optional<Blake2bDigest>& digest) {
  ensure_sodium();
  bool file_ok = false;
  // A digest from the caller replaces hashing, and the file is then not read. For a legacy
  // signature the digest is ignored and the file itself is needed.
  if (signature.prehashed) {
    file_ok = prehashed_ok(key, signature, digest ? *digest : prehash(file));
  } else {
    file_ok = crypto_sign_verify_detached(signature.signature.data(), file.data(), file.size(), key.key.data()) == 0;
  }
  return file_ok && global_signature_ok(key, signature);
}

StreamVerifier::StreamVerifier(const PublicKey& key, const Signature& signature) : key_(key), signature_(signature) {
  ensure_sodium();
  // The prehashed path needs no set-up here, since prehash_ was already started by its own
  // constructor.
  if (signature_.prehashed) return;
  crypto_hash_sha512_init(sha512(sha512_state_));
  // Ed25519 hashes R, then the key, then the message. The first two go in now, so the pieces
  // passed to update() continue the hash in the right order.
  crypto_hash_sha512_update(sha512(sha512_state_), signature_.signature.data(), 32);
  crypto_hash_sha512_update(sha512(sha512_state_), key_.key.data(), key_.key.size());
}

void StreamVerifier::update(std::span<const std::uint8_t> piece) {
  if (signature_.prehashed) {
    prehash_.update(piece);
  } else {
    crypto_hash_sha512_update(sha512(sha512_state_), piece.data(), piece.size());
  }
}

bool StreamVerifier::finish(const std::optional<Blake2bDigest>& digest) {
  bool file_ok = false;
  if (signature_.prehashed) {
    // With a digest from the caller, the pieces given to update() have no effect on the result, so
    // they can be left out.
    file_ok = prehashed_ok(key_, signature_, digest ? *digest : prehash_.finish());
  } else {
    std::uint8_t hash[64];
    // This hash now covers R, the key and all pieces, which is the h that legacy_ok puts into the
    // equation.
    crypto_hash_sha512_final(sha512(sha512_state_), hash);
    file_ok = legacy_ok(key_, signature_, hash);
  }
  return file_ok && global_signature_ok(key_, signature_);
}

}  // namespace nimbrel::minisign
