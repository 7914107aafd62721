#pragma once
// The receive counters of one key pair: a sliding window of 8,128 counters behind the
// highest seen, kept as a ring of 64-bit blocks. Checking and recording are apart so that a
// counter is recorded only once its packet has authenticated.
#include <array>
#include <cstdint>

namespace nimbrel::wireguard {

inline constexpr std::uint64_t reject_after_messages = ~std::uint64_t{0} - (std::uint64_t{1} << 13);  // 2^64-2^13-1

class ReplayWindow {
 public:
  static constexpr std::size_t blocks = 128;
  static constexpr std::uint64_t size = (blocks - 1) * 64;  // 8,128

  // True when `counter` is below `limit`, not too old and not seen yet. Changes nothing.
  bool check(std::uint64_t counter, std::uint64_t limit = reject_after_messages) const noexcept;
  // Marks a counter that check() accepted.
  void record(std::uint64_t counter) noexcept;

 private:
  std::array<std::uint64_t, blocks> ring_{};
  std::uint64_t last_ = 0;
};

}  // namespace nimbrel::wireguard
