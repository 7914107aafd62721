/*
 * Selects a digest implementation at compile time. The algorithm is a template argument, so Hasher
 * and hash() know the digest length statically and pass the engines a buffer of that size; the
 * engines themselves see just a span. Incremental hashing goes through whichever engine
 * HasherEngine names, while hash() calls a one-shot function directly. Both paths make the same
 * split, SHA-256 on one side and the remaining algorithms on the other.
 */
#pragma once
// SHA-2 and BLAKE2 digests, one-shot and incremental: SHA-256 built in, the others from OpenSSL.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/bytes.h"

struct evp_md_ctx_st;

namespace nimbrel::crypto {

enum class HashAlgorithm { sha256, sha512, blake2s256, blake2b512 };

// Anything not listed in the condition counts as 64 bytes, so a new algorithm with a 32-byte
// digest has to be added here.
template <HashAlgorithm A>
inline constexpr std::size_t digest_size =
    (A == HashAlgorithm::sha256 || A == HashAlgorithm::blake2s256) ? 32 : 64;

namespace detail {
// The state behind Hasher for the digests OpenSSL computes.
class EvpHasher {
 public:
  explicit EvpHasher(HashAlgorithm algorithm);
  EvpHasher(EvpHasher&& other) noexcept;
  EvpHasher& operator=(EvpHasher&& other) noexcept;
  // A member-wise copy would leave two objects holding the same ctx_ pointer.
  EvpHasher(const EvpHasher&) = delete;
  EvpHasher& operator=(const EvpHasher&) = delete;
  ~EvpHasher();

  void update(ByteView data);
  void finalize(std::span<std::uint8_t> out);

 private:
  HashAlgorithm algorithm_;
  evp_md_ctx_st* ctx_;
};
void digest(HashAlgorithm algorithm, ByteView data, std::span<std::uint8_t> out);

// SHA-256 without OpenSSL (sha256.cpp), behind the same interface.
class Sha256Engine {
 public:
  // The members have no initialisers, so reset() must run before update() reads pending_size_.
  Sha256Engine() noexcept { reset(); }
  void update(ByteView data) noexcept;
  void finalize(std::span<std::uint8_t> out) noexcept;

 private:
  void reset() noexcept;

  std::uint32_t state_[8];
  std::uint8_t pending_[64];
  // Below 64 between calls: update() compresses a block as soon as it is full.
  std::size_t pending_size_;
  std::uint64_t total_;
};
void sha256_digest(ByteView data, std::span<std::uint8_t> out) noexcept;

template <HashAlgorithm A>
struct HasherEngine {
  using Type = EvpHasher;
  // Gives Hasher one way to build either engine, though this one needs the algorithm at run time
  // and Sha256Engine takes no argument.
  static Type make() { return EvpHasher(A); }
};
template <>
struct HasherEngine<HashAlgorithm::sha256> {
  using Type = Sha256Engine;
  static Type make() { return {}; }
};
}  // namespace detail

template <HashAlgorithm A>
class Hasher {
 public:
  using Digest = ByteArray<digest_size<A>>;

  Hasher() : impl_(detail::HasherEngine<A>::make()) {}

  Hasher& update(ByteView data) {
    impl_.update(data);
    return *this;
  }

  // The digest of everything fed since construction or the last finalize; the
  // hasher then starts over empty.
  Digest finalize() {
    Digest out;
    impl_.finalize(out);
    return out;
  }

 private:
  // Decides whether a Hasher can be copied: the SHA-256 one can, the EvpHasher ones can just be
  // moved.
  typename detail::HasherEngine<A>::Type impl_;
};

using Sha256 = Hasher<HashAlgorithm::sha256>;
using Sha512 = Hasher<HashAlgorithm::sha512>;
using Blake2s256 = Hasher<HashAlgorithm::blake2s256>;
using Blake2b512 = Hasher<HashAlgorithm::blake2b512>;

using Sha256Digest = Sha256::Digest;
using Sha512Digest = Sha512::Digest;
using Blake2s256Digest = Blake2s256::Digest;
using Blake2b512Digest = Blake2b512::Digest;

template <HashAlgorithm A>
typename Hasher<A>::Digest hash(ByteView data) {
  typename Hasher<A>::Digest out;
  if constexpr (A == HashAlgorithm::sha256) {
    detail::sha256_digest(data, out);
  } else {
    detail::digest(A, data, out);
  }
  return out;
}

inline Sha256Digest sha256(ByteView data) { return hash<HashAlgorithm::sha256>(data); }
inline Sha512Digest sha512(ByteView data) { return hash<HashAlgorithm::sha512>(data); }
inline Blake2s256Digest blake2s256(ByteView data) { return hash<HashAlgorithm::blake2s256>(data); }
inline Blake2b512Digest blake2b512(ByteView data) { return hash<HashAlgorithm::blake2b512>(data); }

}  // namespace nimbrel::crypto
