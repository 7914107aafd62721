#pragma once
// Entry: one file's record as the store and the server keep it.
#include <cstdint>
#include <string>

#include "libs/contracts/content_hash.h"
#include "platform/codec/rfc3339.h"

namespace nimbrel::contracts {

struct Entry {
  std::string path;  // vault-relative, normalised
  std::uint64_t size = 0;
  codec::UtcTime mod_time{};
  ContentHash hash;
  std::uint64_t rev = 0;
  bool is_dir = false;

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace nimbrel::contracts
