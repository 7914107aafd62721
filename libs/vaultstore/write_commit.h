#pragma once
// The part of a write done under the operation lock, as one blocking task: the checks against
// the index, the move into place, the journal change, and the put-back when what follows the
// rename fails. From the rename on, a failure is one of a placed write: the replaced bytes are
// put back from the second name that kept them (none is kept where the file system refuses
// hard links), or the new file removed where there was none; where neither can be done, the
// store is marked unclean so that the next open rescans. Either way disk and index agree, or
// the store is marked. Blocking.
#include <cstddef>
#include <string>
#include <vector>

#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/staged_put.h"

namespace nimbrel::vaultstore::detail {

// What one write's task did.
struct Committed {
  Entry entry;
  // Whether a put was handed to the journal, and what it recorded.
  bool journaled = false;
  std::vector<Change> recorded;
};

// Places and records one staged write (`ignored`: the path stays on this device, placed only).
Result<Committed, StoreError> commit_write(OpenStore& store, StagedContent& staged, const std::string& path,
                                           const WriteIntent& intent, bool ignored);

// What commit_staged's task did: the entries written in order, the error of the put that
// failed (the puts from `done` on were not placed), and the changes recorded.
struct StagedCommitted {
  std::vector<Entry> written;
  std::optional<StoreError> failed;
  std::vector<Change> recorded;
  bool ignore_file_changed = false;
};

// Places the puts in order, syncs each folder once and records them in one transaction.
// `done` ends as the index of the put that failed, or the number of puts.
Result<StagedCommitted, StoreError> commit_staged_job(OpenStore& store, std::vector<StagedPut>& puts,
                                                      const std::vector<bool>& ignored, std::size_t& done);

}  // namespace nimbrel::vaultstore::detail
