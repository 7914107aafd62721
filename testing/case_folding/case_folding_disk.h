#pragma once
// Test support: a folder whose names are looked up as on a disk that ignores case (exFAT, FAT,
// a case-folding folder of ext4), while a CaseFoldingDisk for it lives. This program's calls
// that take a name in a folder (openat, fstatat, mkdirat, unlinkat, renameat, renameat2,
// linkat) are taken over: beneath the folder, each name on the way stands for the one in its
// folder that differs from it in ASCII case only, where there is one and none is that name
// exactly. A name made anew keeps the case it was given, a rename onto another name of the
// same item changes nothing (as those disks answer), and a rename that replaces an item
// named in another case leaves the new name, as exFAT does. Listing a folder shows the names
// as they were made. Calls that take a whole path (open, stat) and the kernel's one-call walk
// (openat2) are not taken over: a test of the vault store turns that walk off.
//
// Only a program that links this (its test program) gets these calls; set while no other
// thread works beneath the folder.
#include <filesystem>

namespace nimbrel::testing {

class CaseFoldingDisk {
 public:
  explicit CaseFoldingDisk(const std::filesystem::path& root);
  ~CaseFoldingDisk();
  CaseFoldingDisk(const CaseFoldingDisk&) = delete;
  CaseFoldingDisk& operator=(const CaseFoldingDisk&) = delete;
};

}  // namespace nimbrel::testing
