#pragma once
// The cut rule written out plainly, one byte after another, as the reference the fast
// chunker is checked against; and contents made to cut where a test wants.
#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "libs/contracts/chunker.h"
#include "libs/contracts/gear.h"

namespace nimbrel::contracts::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::size_t reference_cut(std::span<const std::uint8_t> rest) {
  const std::size_t r = rest.size();
  if (r <= MIN_CHUNK) return r;
  const std::size_t strict_end = std::min(r, NORMAL_CHUNK);
  const std::size_t hard_end = std::min(r, MAX_CHUNK);
  std::uint32_t h = 0;
  for (std::size_t j = MIN_CHUNK; j < strict_end; ++j) {
    h = (h << 1) + GEAR[rest[j]];
    if ((h & MASK_STRICT) == 0) return j + 1;
  }
  if (r <= NORMAL_CHUNK) return r;
  for (std::size_t j = NORMAL_CHUNK; j < hard_end; ++j) {
    h = (h << 1) + GEAR[rest[j]];
    if ((h & MASK_LOOSE) == 0) return j + 1;
  }
  return hard_end;
}

inline std::vector<std::size_t> reference_sizes(std::span<const std::uint8_t> content) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0; at < content.size();) {
    sizes.push_back(reference_cut(content.subspan(at)));
    at += sizes.back();
  }
  return sizes;
}

inline FileChunks reference_chunks(std::span<const std::uint8_t> content) {
  FileChunks out{hash_bytes(content), {}, content.size()};
  std::size_t at = 0;
  for (std::size_t size : reference_sizes(content)) {
    out.chunks.push_back(ChunkRef{hash_bytes(content.subspan(at, size)), size});
    at += size;
  }
  return out;
}

inline std::vector<std::size_t> sizes_of(const FileChunks& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& chunk : chunks.chunks) sizes.push_back(chunk.size);
  return sizes;
}

inline Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

// A 32-byte run after which the rolling hash is `low` <= h < `high` whatever came before
// it (older bytes have been shifted out), and which passes neither test anywhere else when
// zeros surround it. Zeros alone never pass a test, so a run planted in zeros is the only
// place such a content can be cut.
inline Bytes find_trigger(std::uint32_t low, std::uint32_t high, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  auto roll_all = [](const Bytes& bytes, std::uint32_t h, std::vector<std::uint32_t>& seen) {
    for (std::uint8_t b : bytes) seen.push_back(h = (h << 1) + GEAR[b]);
    return h;
  };
  for (;;) {
    Bytes run(32);
    for (std::size_t i = 0; i < 31; ++i) run[i] = static_cast<std::uint8_t>(random());
    std::uint32_t prefix = 0;
    for (std::size_t i = 0; i < 31; ++i) prefix = (prefix << 1) + GEAR[run[i]];
    for (unsigned last = 0; last < 256; ++last) {
      const std::uint32_t h = (prefix << 1) + GEAR[last];
      if (h < low || h >= high) continue;
      run[31] = static_cast<std::uint8_t>(last);
      Bytes context(96, 0);
      std::copy(run.begin(), run.end(), context.begin() + 32);
      std::vector<std::uint32_t> seen;
      roll_all(context, 0, seen);
      bool only_at_end = true;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        if (i != 63 && (seen[i] & MASK_LOOSE) == 0) only_at_end = false;
      }
      if (only_at_end) return run;
    }
  }
}

// A run of three bytes that passes the strict test at its last byte when the hash starts
// from 0 at its first: placed at a chunk's offset MIN_CHUNK, it cuts where the hash has
// seen only three bytes.
inline Bytes short_trigger() {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint32_t ab = (GEAR[a] << 2) + (GEAR[b] << 1);
      for (unsigned c = 0; c < 256; ++c) {
        if (((ab + GEAR[c]) & MASK_STRICT) == 0 && (GEAR[a] & MASK_LOOSE) != 0 &&
            (((GEAR[a] << 1) + GEAR[b]) & MASK_LOOSE) != 0) {
          return Bytes{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)};
        }
      }
    }
  }
  return {};
}

// Passes both tests at its last byte.
inline const Bytes& strict_trigger() {
  static const Bytes run = find_trigger(0, 1024, 1);
  return run;
}
// Passes the loose test only, at its last byte.
inline const Bytes& loose_trigger() {
  static const Bytes run = find_trigger(1024, 16384, 2);
  return run;
}

// The content behind PARALLEL_FROM zeros, which cut into whole MAX_CHUNK chunks: what
// follows is cut on the chunker's threads, starting at a chunk boundary.
inline Bytes behind_zeros(const Bytes& content) {
  Bytes out(PARALLEL_FROM, 0);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Zeros with `run` planted so that its last byte sits at each of `ends`.
inline Bytes zeros_with(std::size_t size, const Bytes& run, std::initializer_list<std::size_t> ends) {
  Bytes out(size, 0);
  for (std::size_t end : ends) std::copy(run.begin(), run.end(), out.begin() + static_cast<std::ptrdiff_t>(end + 1 - run.size()));
  return out;
}

}  // namespace nimbrel::contracts::testing
