#pragma once
// Test support: a temporary vault folder and small file helpers.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace nimbrel::vaultstore::testing {

namespace fs = std::filesystem;

// A fresh folder holding "vault" (the root) and "outside" (where no vault
// operation may ever reach).
struct TempVault {
  nimbrel::testing::TempDir folder;
  fs::path base = folder.path();
  fs::path root = base / "vault";
  fs::path outside = base / "outside";

  TempVault() {
    fs::create_directories(root);
    fs::create_directories(outside);
  }

  fs::path at(std::string_view vault_path) const { return root / fs::path(vault_path); }
};

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets the last-write time (without following a link).
inline void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The last-write time (without following a link); the epoch when it cannot be read.
inline std::chrono::system_clock::time_point mtime_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// While alive, this thread obeys file permissions even when run as root (the
// capabilities that override them are taken out of its effective set).
class ObeyPermissions {
 public:
  ObeyPermissions() {
    if (::geteuid() != 0) {
      ok_ = true;
      return;
    }
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    }
    ok_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    restore_ = ok_;
  }
  ~ObeyPermissions() {
    if (restore_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
  bool restore_ = false;
};

}  // namespace nimbrel::vaultstore::testing
