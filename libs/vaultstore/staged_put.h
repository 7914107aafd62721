#pragma once
// Writes staged ahead of their commit. A caller that brings in many small files (the
// sync's pull) stages and syncs each one side by side, then has the store commit them
// together (StoreRegistry::commit_staged): one hold of the operation lock, one pool task,
// one sync per folder and one journal transaction, instead of each of them per file. A
// staged file sits under .nimbrel/tmp until then, seen by nobody; a run killed before the
// commit leaves it to the next open, which clears the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/chunker.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/vault_store.h"

namespace nimbrel::vaultstore {

// A content written whole and synced under .nimbrel/tmp, with its chunk list.
struct StagedContent {
  StagedFile file;
  contracts::FileChunks chunks;
};

// Stages `bytes` as one write's body would be. Blocking.
Result<StagedContent, StoreError> stage_bytes(const std::filesystem::path& root, std::string_view bytes);
// Stages what is left to read of the open file `fd`, a block at a time: a large file is never
// whole in memory. Blocking.
Result<StagedContent, StoreError> stage_file(const std::filesystem::path& root, int fd);

// One write waiting for its commit: what write would be given, with the body staged.
struct StagedPut {
  std::string path;
  StagedContent content;
  WriteIntent intent;
};

// What commit_staged did: the entries of the puts it wrote, in order, as write answers
// them; when one failed, its error, and the puts after it, untouched and still staged.
struct StagedCommit {
  std::vector<Entry> written;
  std::optional<StoreError> failed;
  std::vector<StagedPut> rest;
};

}  // namespace nimbrel::vaultstore
