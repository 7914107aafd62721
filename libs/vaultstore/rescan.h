#pragma once
// Bringing the index in line with the vault folder: the walk below the root
// (links, the trash, the store's own files and names against the path rules
// left out), then one put per new or changed file and one delete per file
// gone, all with the origin local, recorded in one batch: puts first, then
// deletes, each in path order. Blocking.
#include <filesystem>
#include <vector>

#include "libs/vaultstore/ignore_rules.h"
#include "libs/vaultstore/vault_index.h"

namespace nimbrel::vaultstore {

Result<std::vector<Change>, StoreError> rescan_folder(VaultIndex& index,
                                                      const std::filesystem::path& root,
                                                      const IgnoreRules& rules);

// The content's chunks and hash, read below the vault folder (links refused).
Result<contracts::FileChunks, StoreError> chunk_file_beneath(int folder, std::string_view path);

}  // namespace nimbrel::vaultstore
