/*
 * Runs the SHA-256 compression function over consecutive 64-byte blocks, in one form for the x86
 * SHA instructions and one in portable C++. Both read and leave the state as the words a to h in
 * order, so either can continue from the other's result. sha256_blocks() settles on one at its
 * first call and returns the same pointer from then on. Padding is left to the caller, and a count
 * of zero leaves the state unchanged.
 */
#include "platform/crypto/sha256_blocks.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace nimbrel::crypto::detail {
namespace {

// The alignment is required by _mm_load_si128 in blocks_sha_ni, which faults on an address that is
// not a multiple of 16.
alignas(16) constexpr std::uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be from 1 to 31, since a shift by 32 is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Working byte by byte makes this independent of alignment and host byte order: 61 62 63 80 gives
// 0x61626380.
std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

#if defined(__x86_64__)
// The target attribute enables these instructions for this function alone, so it may run only
// after has_sha_ni() has returned true.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(std::uint32_t state[8], const std::uint8_t* blocks,
                                                               std::size_t count) noexcept {
  // Message words are big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as the pairs ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);  // CDAB
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);  // EFGH
  // Lane names here run from high to low. This joins the low half of CDAB to the high half of
  // EFGH, and must come before the next line overwrites cdgh.
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    // w[g % 4] holds the message words 4g..4g+3 while group g of four rounds runs; the
    // schedule of the next groups is computed in the same registers as they free up.
    __m128i w[4];
#pragma GCC unroll 16
    // Once unrolled, g is a constant in each copy, so the tests on g and the % 4 indices can be
    // resolved at compile time.
    for (int g = 0; g < 16; ++g) {
      if (g < 4) {
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byte_swap);
      }
      __m128i message = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&k[4 * g])));
      // Two rounds yield a new ABEF, while the old ABEF serves as the new CDGH. The two variables
      // have therefore swapped roles until the second call below swaps them back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      // Completes the words for group g + 1, from group 4 (made at g = 3) to group 15 (made at g =
      // 14). The alignr picks out w[t-7], and msg2 adds the term that depends on w[t-2].
      if (g >= 3 && g <= 14) {
        __m128i& next = w[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, w[g % 4]);
      }
      // The round instruction reads just the low two lanes, so the upper two words are moved down.
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
      // Starts the words of group g + 3 by replacing group g - 1 with w[t-16] + s0(w[t-15]). It
      // has to follow the alignr above, which still needs group g - 1 unchanged.
      if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  tmp = _mm_shuffle_epi32(abef, 0x1B);                                                     // FEBA
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);                                                    // DCHG
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(tmp, cdgh, 0xF0));  // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(cdgh, tmp, 8));    // HGFE
}

bool has_sha_ni() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  // Both flags are saved now because the next cpuid call overwrites c.
  const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3 && sse41 && (b & bit_SHA) != 0;
}
#endif

}  // namespace

void sha256_blocks_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    // The first derived word, w[16], is built from w[0], w[1], w[9] and w[14]. Sums wrap modulo
    // 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from h back to a so that each assignment reads a value not yet replaced; e
      // takes d + t1 before d changes.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the state from before the block chains it to the next one.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

Sha256Blocks sha256_blocks_accelerated() noexcept {
#if defined(__x86_64__)
  // cpuid runs once, on the first call; on other processors this part is not compiled and the
  // result is null.
  static const bool available = has_sha_ni();
  if (available) return &blocks_sha_ni;
#endif
  return nullptr;
}

Sha256Blocks sha256_blocks() noexcept {
  static const Sha256Blocks chosen = [] {
    const Sha256Blocks fast = sha256_blocks_accelerated();
    return fast != nullptr ? fast : &sha256_blocks_portable;
  }();
  return chosen;
}

}  // namespace nimbrel::crypto::detail
