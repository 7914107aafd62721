#include "libs/contracts/cut_point.h"

#include <algorithm>

#include "libs/contracts/gear.h"

namespace nimbrel::contracts {

namespace {

// A byte stays in the hash for 32 steps: each step shifts it one place further left.
constexpr std::size_t window = 32;
constexpr std::size_t lanes = 4;
constexpr std::size_t lane = 4096;
static_assert(lane % 4 == 0, "the loops take four steps a turn");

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

// The lanes of a candidate search that hit at one step; `at` is lane 0's offset.
[[gnu::noinline]] void record_lane_hits(std::vector<CutCandidate>& out, std::size_t at,
                                        std::uint32_t h0, std::uint32_t h1, std::uint32_t h2,
                                        std::uint32_t h3) {
  const std::uint32_t hs[lanes] = {h0, h1, h2, h3};
  for (std::size_t i = 0; i < lanes; ++i) {
    if (hit(hs[i], MASK_LOOSE)) out.push_back(CutCandidate{at + i * lane, hit(hs[i], MASK_STRICT)});
  }
}

// The first offset j in [from, to) where the hash of the chain started at `origin` passes
// `mask`; `to` when none does. One chain waits on its previous step at every byte, so the
// range is taken in blocks of four lanes that roll side by side, each lane after the first
// starting from its own warm-up, four steps to a turn of the loop.
std::size_t scan(const std::uint8_t* data, std::size_t origin, std::size_t from, std::size_t to,
                 std::uint32_t mask) noexcept {
  std::uint32_t h = warm_up(data, origin, from);
  std::size_t p = from;
  for (; to - p >= lanes * lane; p += lanes * lane) {
    const std::uint8_t* const d = data + p;
    std::uint32_t h0 = h;
    std::uint32_t h1 = warm_up(data, origin, p + lane);
    std::uint32_t h2 = warm_up(data, origin, p + 2 * lane);
    std::uint32_t h3 = warm_up(data, origin, p + 3 * lane);
    const auto step = [&](std::size_t t) {
      h0 = roll(h0, d[t]);
      h1 = roll(h1, d[lane + t]);
      h2 = roll(h2, d[2 * lane + t]);
      h3 = roll(h3, d[3 * lane + t]);
      return !((h0 & mask) && (h1 & mask) && (h2 & mask) && (h3 & mask));
    };
    for (std::size_t t = 0; t < lane; t += 4) {
      for (std::size_t u = t; u < t + 4; ++u) {
        if (step(u)) [[unlikely]] {
          return first_lane_hit(data, p, u, mask, h0, h1, h2, h3);
        }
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

void find_cut_candidates(std::span<const std::uint8_t> data, std::uint32_t hash_before,
                         std::vector<CutCandidate>& out) {
  const std::uint8_t* bytes = data.data();
  const std::size_t to = data.size();
  const std::size_t first = out.size();
  std::uint32_t h = hash_before;
  std::size_t p = 0;
  for (; to - p >= lanes * lane; p += lanes * lane) {
    const std::uint8_t* const d = bytes + p;
    std::uint32_t h0 = h;
    std::uint32_t h1 = warm_up(bytes, 0, p + lane);
    std::uint32_t h2 = warm_up(bytes, 0, p + 2 * lane);
    std::uint32_t h3 = warm_up(bytes, 0, p + 3 * lane);
    const auto step = [&](std::size_t t) {
      h0 = roll(h0, d[t]);
      h1 = roll(h1, d[lane + t]);
      h2 = roll(h2, d[2 * lane + t]);
      h3 = roll(h3, d[3 * lane + t]);
      if (!((h0 & MASK_LOOSE) && (h1 & MASK_LOOSE) && (h2 & MASK_LOOSE) && (h3 & MASK_LOOSE))) [[unlikely]] {
        record_lane_hits(out, p + t, h0, h1, h2, h3);
      }
    };
    for (std::size_t t = 0; t < lane; t += 4) {
      step(t);
      step(t + 1);
      step(t + 2);
      step(t + 3);
    }
    h = h3;
  }
  for (; p < to; ++p) {
    h = roll(h, bytes[p]);
    if (hit(h, MASK_LOOSE)) out.push_back(CutCandidate{p, hit(h, MASK_STRICT)});
  }
  // Lanes report out of order within a block.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const CutCandidate& a, const CutCandidate& b) { return a.offset < b.offset; });
}

}  // namespace nimbrel::contracts
