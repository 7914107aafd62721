#include "libs/contracts/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace nimbrel::contracts::detail {
namespace {

// The mappings in use, as the handler reads them: atomics only, no locks, since it
// may run on any thread at any moment.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};  // 0 while the slot is being filled or emptied
  std::atomic<bool> cut{false};
};
std::array<Slot, 64> slots;

struct sigaction previous {};
std::uintptr_t page_size = 4096;
std::once_flag install_once;
bool installed = false;

void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    // The faulting access runs again and meets the old action.
    ::sigaction(SIGBUS, &previous, nullptr);
  } else {
    previous.sa_handler(signal);
  }
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (auto& slot : slots) {
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (address < slot.begin.load(std::memory_order_acquire) || address >= end) continue;
    slot.cut.store(true, std::memory_order_release);
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      errno = saved_errno;
      return;
    }
    break;
  }
  errno = saved_errno;
  pass_on(signal, info, context);
}

bool install() {
  std::call_once(install_once, [] {
    if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) page_size = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    installed = ::sigaction(SIGBUS, &action, &previous) == 0;
  });
  return installed;
}

}  // namespace

std::optional<MappedFile> MappedFile::map(int fd, std::size_t size) noexcept {
  if (size == 0 || !install()) return std::nullopt;
  int slot = -1;
  for (std::size_t i = 0; i < slots.size() && slot < 0; ++i) {
    bool free = false;
    if (slots[i].taken.compare_exchange_strong(free, true)) slot = static_cast<int>(i);
  }
  if (slot < 0) return std::nullopt;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    slots[slot].taken.store(false);
    return std::nullopt;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  slots[slot].cut.store(false);
  slots[slot].begin.store(begin, std::memory_order_release);
  slots[slot].end.store(begin + size, std::memory_order_release);
  return MappedFile(static_cast<const std::uint8_t*>(data), size, slot);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), slot_(std::exchange(other.slot_, -1)) {}

MappedFile::~MappedFile() {
  if (slot_ < 0) return;
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  slot.end.store(0, std::memory_order_release);
  slot.begin.store(0, std::memory_order_release);
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  slot.taken.store(false, std::memory_order_release);
}

SigbusDelivered::SigbusDelivered() noexcept {
  sigset_t bus;
  ::sigemptyset(&bus);
  ::sigaddset(&bus, SIGBUS);
  ::pthread_sigmask(SIG_UNBLOCK, &bus, &saved_);
}

SigbusDelivered::~SigbusDelivered() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

bool MappedFile::cut_short() const noexcept {
  return slot_ >= 0 && slots[static_cast<std::size_t>(slot_)].cut.load(std::memory_order_acquire);
}

}  // namespace nimbrel::contracts::detail
