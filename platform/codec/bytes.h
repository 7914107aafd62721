#pragma once
// Byte buffers as the codecs take and give them.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nimbrel::codec {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, for encoders that are handed text rather than a buffer.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace nimbrel::codec
