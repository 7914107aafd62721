#pragma once
// Clearing what earlier runs left in the store's area; the store's open runs
// these each time. A leftover that cannot be removed (a staged file, a trash
// folder, a staged chunk) is logged as the warning "leftover not removed" and
// skipped: one stubborn entry must not keep the vault from opening. A missing
// folder is no error and counts 0; a folder that cannot be listed is. Nothing
// is followed out of the vault folder (beneath.h). Blocking.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore {

using Clock = std::chrono::system_clock;

// How old a staged entry must be before a copy that other programs may have open (a file
// system without locks) lets it go: no live write is that old.
inline constexpr std::chrono::seconds staged_live_limit{86400};

// Removes every entry of .nimbrel/tmp but a folder named "chunks"; the number removed.
// `vault` is the vault id's text, for the log. With `shared_at` (another program may have the
// copy open; the time now) only entries older than staged_live_limit go: by their name's ULID,
// where the name starts with one, and by their last write.
Result<std::size_t, StoreError> clear_staging(const std::filesystem::path& root, std::string_view vault,
                                              std::optional<Clock::time_point> shared_at = std::nullopt);

// Removes every entry of .trash older than 30 days (strictly more than 2592000 s
// before `now`): its age comes from its name when the whole name is a ULID,
// else from its last-write time. Folders go with their contents, links as links.
Result<std::size_t, StoreError> purge_trash(const std::filesystem::path& root, Clock::time_point now,
                                         std::string_view vault);

// Removes every entry of .nimbrel/tmp/chunks whose last write is more than
// 86400 s before `now`, or whose name ends in ".part" (unless `shared`: another program may
// be writing it).
Result<std::size_t, StoreError> clear_stale_staged_chunks(const std::filesystem::path& root,
                                                       Clock::time_point now,
                                                       std::string_view vault, bool shared = false);

}  // namespace nimbrel::vaultstore
