#include "libs/contracts/ring_buffer.h"

#include <sys/mman.h>

#include <new>

namespace nimbrel::contracts::detail {

namespace {
constexpr std::size_t huge_page = 2 * 1024 * 1024;
}

std::unique_ptr<RingBuffer> RingBuffer::create(std::size_t size) noexcept {
  // One huge page more, to start the ring on a huge-page boundary.
  const std::size_t mapping_size = size + huge_page;
  void* mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(mapping);
  auto* data = reinterpret_cast<std::uint8_t*>((address + huge_page - 1) & ~(huge_page - 1));
  ::madvise(data, size, MADV_HUGEPAGE);  // a hint: small pages work too
  auto* ring = new (std::nothrow) RingBuffer(mapping, mapping_size, data, size, size - 1);
  if (ring == nullptr) ::munmap(mapping, mapping_size);
  return std::unique_ptr<RingBuffer>(ring);
}

RingBuffer::~RingBuffer() {
  ::munmap(mapping_, mapping_size_);
}

}  // namespace nimbrel::contracts::detail
