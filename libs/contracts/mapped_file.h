#pragma once
// A file's bytes mapped into memory for reading, so that several threads can read them
// without a copy. Another program may cut the file short meanwhile; a page past its new
// end would raise SIGBUS and end the process. Instead that page then reads as zeros and
// the mapping records it, so that the reader throws its result away. For this the first
// mapping installs a SIGBUS handler for the process; a fault anywhere else goes on to the
// handler that was there before (by default: the process ends as it would have). A thread
// that reads a mapping must not block SIGBUS: see SigbusDelivered.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nimbrel::contracts::detail {

class MappedFile {
 public:
  // The first `size` bytes of the file open on `fd`; none when they cannot be mapped
  // (or too many mappings are in use), and the caller reads the file instead.
  static std::optional<MappedFile> map(int fd, std::size_t size) noexcept;

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  // Whether a page turned out to lie past the file's end since it was mapped.
  bool cut_short() const noexcept;

 private:
  MappedFile(const std::uint8_t* data, std::size_t size, int slot) noexcept
      : data_(data), size_(size), slot_(slot) {}

  const std::uint8_t* data_;
  std::size_t size_;
  int slot_;  // in the table the handler reads; -1 when moved from
};

// While alive, SIGBUS reaches the handler on this thread even if the thread blocks it
// (a fault on a thread that blocks it would end the process regardless).
class SigbusDelivered {
 public:
  SigbusDelivered() noexcept;
  ~SigbusDelivered();
  SigbusDelivered(const SigbusDelivered&) = delete;
  SigbusDelivered& operator=(const SigbusDelivered&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace nimbrel::contracts::detail
