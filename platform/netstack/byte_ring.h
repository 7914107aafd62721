#pragma once
// A fixed-capacity circular byte buffer whose free space can also be written ahead of its
// end (out-of-order data waits there until the gap before it fills).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel::netstack {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : data_(capacity) {}
  std::size_t capacity() const noexcept { return data_.size(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t free() const noexcept { return data_.size() - size_; }

  // Copies `in` to `offset` bytes past the end; the caller keeps offset + size within free().
  void write_at(std::size_t offset, std::span<const std::uint8_t> in) noexcept {
    std::size_t at = (head_ + size_ + offset) % data_.size();
    const std::size_t first = std::min(in.size(), data_.size() - at);
    std::copy_n(in.begin(), first, data_.begin() + at);
    std::copy(in.begin() + first, in.end(), data_.begin());
  }
  // Counts `n` bytes written at the end as held.
  void commit(std::size_t n) noexcept { size_ += n; }
  std::size_t push(std::span<const std::uint8_t> in) noexcept {
    const std::size_t n = std::min(in.size(), free());
    write_at(0, in.first(n));
    commit(n);
    return n;
  }
  // Copies from `offset` bytes past the front without taking.
  void read_at(std::size_t offset, std::span<std::uint8_t> out) const noexcept {
    std::size_t at = (head_ + offset) % data_.size();
    const std::size_t first = std::min(out.size(), data_.size() - at);
    std::copy_n(data_.begin() + at, first, out.begin());
    std::copy_n(data_.begin(), out.size() - first, out.begin() + first);
  }
  std::size_t pop(std::span<std::uint8_t> out) noexcept {
    const std::size_t n = std::min(out.size(), size_);
    read_at(0, out.first(n));
    drop(n);
    return n;
  }
  void drop(std::size_t n) noexcept {
    n = std::min(n, size_);
    head_ = (head_ + n) % data_.size();
    size_ -= n;
  }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace nimbrel::netstack
