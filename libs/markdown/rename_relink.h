#pragma once
// The file commands' rename of a file or folder in a local vault copy, with the links
// of every open vault kept working.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libs/markdown/relink.h"

namespace nimbrel::markdown {

// What the rename takes from the application around it.
struct RenameServices {
  VaultStore& store;
  // Reading: the path rules of the vault; writing also needs the vault's write access.
  RelinkPolicy policy;
  NameSource vault_names;
  // The ids of the vault copies open at this moment.
  std::function<std::vector<codec::Ulid>()> open_vaults;
  // This device on the vault's server, or local.
  OriginSource origins;
  // Hears how far the pages are read and written (may be empty).
  ProgressSink progress = {};
};

// Plans the relink, renames through the store with `parent_rev`, then writes the pages;
// answers the renamed item's entry. A store error while planning or renaming ends it
// (nothing renamed, or no page written). Pages that could not be written are logged
// ("link rewrite failed") and do not fail the rename.
StoreTask<contracts::Entry> relink_after_rename(const RenameServices& services, codec::Ulid vault, std::string from,
                                                std::string to, std::optional<std::uint64_t> parent_rev);

}  // namespace nimbrel::markdown
