#pragma once
// The ring buffer of the chunk pipeline: a power-of-two number of bytes addressed by
// position in the stream. Backed by huge pages where the system gives them: the ring is
// set up once per large content, and small pages fault in slowly.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nimbrel::contracts::detail {

class RingBuffer {
 public:
  // None when the memory cannot be had.
  static std::unique_ptr<RingBuffer> create(std::size_t size) noexcept;

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;
  ~RingBuffer();

  std::size_t size() const noexcept { return size_; }
  std::uint8_t* at(std::uint64_t position) const noexcept { return data_ + (position & mask_); }
  // How many bytes from `position` on lie next to each other, up to the ring's end.
  std::size_t contiguous(std::uint64_t position) const noexcept {
    return size_ - static_cast<std::size_t>(position & mask_);
  }

 private:
  RingBuffer(void* mapping, std::size_t mapping_size, std::uint8_t* data, std::size_t size,
             std::uint64_t mask) noexcept
      : mapping_(mapping), mapping_size_(mapping_size), data_(data), size_(size), mask_(mask) {}

  void* mapping_;
  std::size_t mapping_size_;
  std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t mask_;
};

}  // namespace nimbrel::contracts::detail
