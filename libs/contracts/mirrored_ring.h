#pragma once
// A ring buffer whose memory is mapped twice, back to back, so that any span of up to the
// ring's size is contiguous wherever it starts: a chunk or a cut window never has to be
// copied out of the ring or reassembled at the wrap.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nimbrel::contracts::detail {

class MirroredRing {
 public:
  // `size` a power of two and a multiple of the page size; none when the system refuses
  // the mappings.
  static std::unique_ptr<MirroredRing> create(std::size_t size) noexcept;

  MirroredRing(const MirroredRing&) = delete;
  MirroredRing& operator=(const MirroredRing&) = delete;
  ~MirroredRing();

  std::size_t size() const noexcept { return size_; }
  // The byte at a position counted from the start of the stream; the next size() bytes
  // follow it contiguously.
  std::uint8_t* at(std::uint64_t position) const noexcept {
    return base_ + (position & (size_ - 1));
  }

 private:
  MirroredRing(std::uint8_t* base, std::size_t size) noexcept : base_(base), size_(size) {}
  std::uint8_t* base_;
  std::size_t size_;
};

}  // namespace nimbrel::contracts::detail
