/*
 * Cuts a byte stream of arbitrary pieces into 64-byte blocks for the compression function.
 * update() keeps an incomplete block in pending_ for the next call, and finalize() sends the
 * padding through update() too, so there is one path into the compressor.
 */
#include "platform/crypto/hash.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto/sha256_blocks.h"

namespace nimbrel::crypto::detail {

void Sha256Engine::reset() noexcept {
  static constexpr std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::copy(std::begin(initial), std::end(initial), state_);
  pending_size_ = 0;
  total_ = 0;
}

void Sha256Engine::update(ByteView data) noexcept {
  // Also keeps a null pointer from an empty view away from memcpy.
  if (data.empty()) return;
  const Sha256Blocks blocks = sha256_blocks();
  total_ += data.size();
  if (pending_size_ > 0) {
    // With 40 bytes pending and 100 arriving, 24 complete the block, 64 are compressed in place
    // and 12 become pending.
    const std::size_t take = std::min(data.size(), sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, data.data(), take);
    pending_size_ += take;
    data = data.subspan(take);
    // Without this return, the code below would set pending_size_ to 0 and lose the bytes just
    // stored.
    if (pending_size_ < sizeof pending_) return;
    blocks(state_, pending_, 1);
    pending_size_ = 0;
  }
  const std::size_t whole = data.size() / 64;
  if (whole > 0) blocks(state_, data.data(), whole);
  data = data.subspan(whole * 64);
  if (!data.empty()) std::memcpy(pending_, data.data(), data.size());
  pending_size_ = data.size();
}

// `out` holds 32 bytes.
void Sha256Engine::finalize(std::span<std::uint8_t> out) noexcept {
  // The padding: 0x80, zeros up to 8 bytes short of a block boundary, the length in bits.
  const std::uint64_t bits = total_ * 8;
  // bits is computed before the update() below, which adds the tail to total_.
  std::uint8_t tail[72] = {0x80};
  // The count includes the 0x80 byte. With 3 bytes pending it is 53, and 3 + 53 + 8 fills one
  // block; with 56 pending it is 64, and the tail uses all 72 bytes to fill two.
  const std::size_t zeros = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i) tail[zeros + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(ByteView(tail, zeros + 8));
  for (std::size_t i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  reset();
}

void sha256_digest(ByteView data, std::span<std::uint8_t> out) noexcept {
  Sha256Engine engine;
  engine.update(data);
  engine.finalize(out);
}

}  // namespace nimbrel::crypto::detail
