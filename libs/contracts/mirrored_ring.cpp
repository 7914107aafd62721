#include "libs/contracts/mirrored_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace nimbrel::contracts::detail {

std::unique_ptr<MirroredRing> MirroredRing::create(std::size_t size) noexcept {
  const int fd = ::memfd_create("nimbrel-chunk-ring", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* base = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
    // Reserve both halves at once, then lay the same pages over each half.
    base = ::mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (base != MAP_FAILED) {
    auto* bytes = static_cast<std::uint8_t*>(base);
    const int rw = PROT_READ | PROT_WRITE;
    if (::mmap(bytes, size, rw, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED ||
        ::mmap(bytes + size, size, rw, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
      ::munmap(base, 2 * size);
      base = MAP_FAILED;
    }
  }
  ::close(fd);  // the mappings keep the memory
  if (base == MAP_FAILED) return nullptr;
  auto* ring = new (std::nothrow) MirroredRing(static_cast<std::uint8_t*>(base), size);
  if (ring == nullptr) ::munmap(base, 2 * size);
  return std::unique_ptr<MirroredRing>(ring);
}

MirroredRing::~MirroredRing() { ::munmap(base_, 2 * size_); }

}  // namespace nimbrel::contracts::detail
