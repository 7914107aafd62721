#pragma once
// A circular byte buffer of fixed capacity whose free space can also be written ahead of its
// end (out-of-order data waits there until the gap before it fills). Its storage grows as
// bytes arrive, so a large capacity costs only what a connection really holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel::netstack {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)), data_(std::min<std::size_t>(capacity_, 4096)) {}
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t free() const noexcept { return capacity_ - size_; }
  std::size_t storage() const noexcept { return data_.size(); }

  // Copies `in` to `offset` bytes past the end; the caller keeps offset + size within free().
  void write_at(std::size_t offset, std::span<const std::uint8_t> in) {
    if (in.empty()) return;
    reserve(size_ + offset + in.size());
    std::size_t at = (head_ + size_ + offset) % data_.size();
    const std::size_t first = std::min(in.size(), data_.size() - at);
    std::copy_n(in.begin(), first, data_.begin() + at);
    std::copy(in.begin() + first, in.end(), data_.begin());
  }
  // Counts `n` bytes written at the end as held.
  void commit(std::size_t n) noexcept { size_ += n; }
  std::size_t push(std::span<const std::uint8_t> in) {
    const std::size_t n = std::min(in.size(), free());
    write_at(0, in.first(n));
    commit(n);
    return n;
  }
  // Copies from `offset` bytes past the front without taking.
  void read_at(std::size_t offset, std::span<std::uint8_t> out) const noexcept {
    if (out.empty()) return;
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
    if (n == 0) return;
    head_ = (head_ + n) % data_.size();
    size_ -= n;
  }

 private:
  // Grows the storage to hold `needed` bytes from the front, doubling; what it held (data
  // written ahead of the end included) keeps its place relative to the front.
  void reserve(std::size_t needed) {
    if (needed <= data_.size()) return;
    const std::size_t n = std::min(capacity_, std::max(needed, data_.size() * 2));
    std::vector<std::uint8_t> grown(n);
    std::copy(data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end(), grown.begin());
    std::copy(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_),
              grown.begin() + static_cast<std::ptrdiff_t>(data_.size() - head_));
    data_ = std::move(grown);
    head_ = 0;
  }

  std::size_t capacity_;
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace nimbrel::netstack
