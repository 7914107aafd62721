#pragma once
// Minisign keys and signatures: reading the key and signature files and checking a file
// against them with libsodium, as minisign itself does. libsodium refuses the small-order
// keys and non-canonical signatures that a plain Ed25519 check lets through.
//
// A signature covers either the file itself (legacy, algorithm "Ed") or the BLAKE2b-512
// digest of the file (prehashed, "ED"); the global signature covers the signature bytes
// followed by the trusted comment. Both must verify.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;  // after "untrusted comment: "
  std::string trusted_comment;    // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The base64 key line of a public key file (algorithm "Ed", key id, key); none otherwise.
std::optional<PublicKey> parse_public_key_line(std::string_view line);
// The key line's text for a key.
std::string public_key_line(const PublicKey& key);

// The four lines of a signature file: an untrusted comment, the signature, a trusted comment
// and the global signature. Lines end with LF or CRLF; text after the fourth line is
// ignored. None when the text has another shape.
std::optional<Signature> parse_signature(std::string_view text);

using Blake2bDigest = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of a stream of pieces, for a prehashed signature.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::uint8_t> bytes);
  Blake2bDigest finish();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

Blake2bDigest prehash(std::span<const std::uint8_t> file);

// Whether `key` made both signatures. The key ids are not compared here. `digest` is the
// file's prehash when the caller has it already; a legacy signature needs `file`.
bool verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> file,
            const std::optional<Blake2bDigest>& digest = std::nullopt);

// verify() over a file handed in pieces, none of which is kept: a prehashed signature hashes
// them with BLAKE2b (unless the caller brings the digest to finish()); a legacy one feeds
// them to the hash Ed25519 takes of R, the key and the message, and then checks Ed25519's
// equation on canonical values only. The key ids are not compared here either.
class StreamVerifier {
 public:
  StreamVerifier(const PublicKey& key, const Signature& signature);
  void update(std::span<const std::uint8_t> piece);
  bool finish(const std::optional<Blake2bDigest>& digest = std::nullopt);

 private:
  PublicKey key_;
  Signature signature_;
  Prehash prehash_;
  alignas(64) std::array<std::uint8_t, 256> sha512_state_{};
};

}  // namespace nimbrel::minisign
