#include "libs/contracts/cut_point.h"

#include <algorithm>

#include "libs/contracts/gear.h"

namespace nimbrel::contracts {

namespace {

// A byte stays in the hash for 32 steps: each step shifts it one place further left.
constexpr std::size_t window = 32;
constexpr std::size_t lanes = 4;
constexpr std::size_t lane = 4096;

inline std::uint32_t roll(std::uint32_t h, std::uint8_t byte) noexcept {
  return (h << 1) + GEAR[byte];
}

inline bool hit(std::uint32_t h, std::uint32_t mask) noexcept { return (h & mask) == 0; }

// The hash after the byte before `at`, for the chain that started at 0 at `origin`: only
// the last 32 bytes still count.
std::uint32_t warm_up(const std::uint8_t* data, std::size_t origin, std::size_t at) noexcept {
  std::uint32_t h = 0;
  for (std::size_t j = std::max(origin, at >= window - 1 ? at - (window - 1) : 0); j < at; ++j) {
    h = roll(h, data[j]);
  }
  return h;
}

// Some lane hit at step t of the block at p. A later lane may hit at that step while an
// earlier one hits further on; the earlier lane's offset comes first in the content.
[[gnu::noinline]] std::size_t first_lane_hit(const std::uint8_t* data, std::size_t p,
                                             std::size_t t, std::uint32_t mask,
                                             std::uint32_t h0, std::uint32_t h1,
                                             std::uint32_t h2, std::uint32_t h3) noexcept {
  const std::uint32_t hs[lanes] = {h0, h1, h2, h3};
  for (std::size_t i = 0; i < lanes; ++i) {
    const std::size_t start = p + i * lane;
    std::uint32_t h = hs[i];
    if (hit(h, mask)) return start + t;
    for (std::size_t u = t + 1; u < lane; ++u) {
      h = roll(h, data[start + u]);
      if (hit(h, mask)) return start + u;
    }
  }
  return p + lanes * lane;  // not reached: some lane hit at step t
}

// The first offset j in [from, to) where the hash of the chain started at `origin` passes
// `mask`; `to` when none does. One chain waits on its previous step at every byte, so the
// range is taken in blocks of four lanes that roll side by side, each lane after the first
// starting from its own warm-up.
std::size_t scan(const std::uint8_t* data, std::size_t origin, std::size_t from, std::size_t to,
                 std::uint32_t mask) noexcept {
  std::uint32_t h = warm_up(data, origin, from);
  std::size_t p = from;
  for (; to - p >= lanes * lane; p += lanes * lane) {
    const std::uint8_t* d0 = data + p;
    const std::uint8_t* d1 = d0 + lane;
    const std::uint8_t* d2 = d1 + lane;
    const std::uint8_t* d3 = d2 + lane;
    std::uint32_t h0 = h;
    std::uint32_t h1 = warm_up(data, origin, p + lane);
    std::uint32_t h2 = warm_up(data, origin, p + 2 * lane);
    std::uint32_t h3 = warm_up(data, origin, p + 3 * lane);
    for (const std::uint8_t* end = d1; d0 != end; ++d0, ++d1, ++d2, ++d3) {
      h0 = roll(h0, *d0);
      h1 = roll(h1, *d1);
      h2 = roll(h2, *d2);
      h3 = roll(h3, *d3);
      if (!((h0 & mask) && (h1 & mask) && (h2 & mask) && (h3 & mask))) [[unlikely]] {
        return first_lane_hit(data, p, static_cast<std::size_t>(d0 - (data + p)), mask, h0, h1, h2, h3);
      }
    }
    h = h3;
  }
  for (; p < to; ++p) {
    h = roll(h, data[p]);
    if (hit(h, mask)) return p;
  }
  return to;
}

}  // namespace

std::size_t cut_point(std::span<const std::uint8_t> rest) noexcept {
  const std::size_t r = rest.size();
  if (r <= MIN_CHUNK) return r;
  const std::uint8_t* data = rest.data();
  const std::size_t strict_end = std::min(r, NORMAL_CHUNK);
  if (std::size_t j = scan(data, MIN_CHUNK, MIN_CHUNK, strict_end, MASK_STRICT); j < strict_end) {
    return j + 1;
  }
  if (r <= NORMAL_CHUNK) return r;
  const std::size_t hard_end = std::min(r, MAX_CHUNK);
  if (std::size_t j = scan(data, MIN_CHUNK, NORMAL_CHUNK, hard_end, MASK_LOOSE); j < hard_end) {
    return j + 1;
  }
  return hard_end;
}

}  // namespace nimbrel::contracts
