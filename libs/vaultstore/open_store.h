#pragma once
// Turning a vault copy's folder into an open store's parts: the settings
// folder made, leftovers of earlier runs cleared, and the index opened, or
// built afresh from the disk when it is missing or belongs to no or another
// vault. Blocking: one task on the blocking pool.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "libs/vaultstore/vault_index.h"

namespace nimbrel::vaultstore {

struct OpenedIndex {
  std::shared_ptr<VaultIndex> index;
  std::size_t staged_removed = 0;  // entries cleared from .nimbrel/tmp
  bool built_afresh = false;
  std::size_t trash_removed = 0;   // entries purged from .trash
  // The time of opening, against which trash and versions were purged.
  std::chrono::system_clock::time_point opened_at;
};

Result<OpenedIndex, StoreError> open_store(const std::filesystem::path& root, const codec::Ulid& vault,
                                           std::chrono::system_clock::time_point now =
                                               std::chrono::system_clock::now());

}  // namespace nimbrel::vaultstore
