#pragma once
// Where a content-defined chunk ends. A gear rolling hash runs over the chunk's bytes from
// MIN_CHUNK on; the first byte at which the hash's top bits are all zero ends the chunk,
// with a strict test below NORMAL_CHUNK and a looser one above it, and MAX_CHUNK forces a
// cut. The hash only sees the last 32 bytes, so a cut depends on the bytes around it and
// not on its position in the content.
#include <cstddef>
#include <cstdint>
#include <span>

namespace nimbrel::contracts {

inline constexpr std::size_t MIN_CHUNK = 262144;
inline constexpr std::size_t NORMAL_CHUNK = 1048576;
inline constexpr std::size_t MAX_CHUNK = 4194304;
inline constexpr std::uint32_t MASK_STRICT = 0xFFFFFC00;
inline constexpr std::uint32_t MASK_LOOSE = 0xFFFFC000;
inline constexpr std::size_t READ_BLOCK = 262144;

// The length of the chunk that starts at the front of `rest` (the content from the
// chunk's start on): the whole rest when it holds at most MIN_CHUNK bytes, otherwise
// between MIN_CHUNK + 1 and MAX_CHUNK bytes. With MAX_CHUNK bytes or more at hand the
// answer no longer depends on how much follows.
std::size_t cut_point(std::span<const std::uint8_t> rest) noexcept;

}  // namespace nimbrel::contracts
