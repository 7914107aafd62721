#include "platform/crypto/blake3_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/fs/unique_fd.h"

namespace nimbrel::crypto {

namespace {

// Large enough for the SIMD code to hash many chunks per call, small enough to stay in
// the core's L2 cache between the copy and the hash. Plain reads measure as fast as
// mapping the file, and a file truncated while we hash gives a short read, not SIGBUS.
constexpr std::size_t read_block = 256 * 1024;

std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

}  // namespace

Result<Blake3Digest, std::error_code> blake3_file(const std::filesystem::path& path) {
  fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(last_error());
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(read_block);
  Blake3Hasher hasher;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.get(), read_block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (got == 0) break;
    hasher.update(ByteView(buffer.get(), static_cast<std::size_t>(got)));
  }
  return hasher.finalize();
}

}  // namespace nimbrel::crypto
