/*
 * Keeps one bit per counter, in block (counter / 64) mod 128. check() reads the bit; record()
 * first clears the blocks the window moves into, then sets it.
 */
#include "platform/wireguard/replay_window.h"

namespace nimbrel::wireguard {

bool ReplayWindow::check(std::uint64_t counter, std::uint64_t limit) const noexcept {
  if (counter >= limit) return false;
  if (counter > last_) return true;
  if (last_ - counter > size) return false;
  const std::uint64_t bit = std::uint64_t{1} << (counter & 63);
  return (ring_[(counter >> 6) & (blocks - 1)] & bit) == 0;
}

void ReplayWindow::record(std::uint64_t counter) noexcept {
  const std::uint64_t block = counter >> 6;
  if (counter > last_) {
    const std::uint64_t current = last_ >> 6;
    std::uint64_t diff = block - current;
    // A jump beyond the ring clears each block once instead of looping over every skipped block.
    if (diff > blocks) diff = blocks;
    for (std::uint64_t i = current + 1; i <= current + diff; ++i) ring_[i & (blocks - 1)] = 0;
    last_ = counter;
  }
  ring_[block & (blocks - 1)] |= std::uint64_t{1} << (counter & 63);
}

}  // namespace nimbrel::wireguard
