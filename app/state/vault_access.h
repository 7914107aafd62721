#pragma once
// What the user may do in each vault, and the rule that decides whether a vault path may
// be shown, read or written at all.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/codec/ulid.h"

namespace nimbrel::app {

enum class VaultRole : std::uint8_t { view, edit, owner };  // view is read-only
enum class VaultVia : std::uint8_t { owner, member, peer };

// The texts of a vault summary: "view", "edit", "owner" / "owner", "member", "peer".
std::optional<VaultRole> vault_role_from_text(std::string_view text);
std::optional<VaultVia> vault_via_from_text(std::string_view text);

struct VaultAccess {
  codec::Ulid home_server_id;
  // Paths under which the user may read; one empty text means the whole vault.
  std::vector<std::string> readable_prefixes;
  bool allow_my_server = false;  // models on the user's own server may work here
  bool allow_device = true;      // models on this device may work here
  VaultRole role = VaultRole::view;
  VaultVia via = VaultVia::member;

  friend bool operator==(const VaultAccess&, const VaultAccess&) = default;
};

// One entry per vault id behind a reader-writer lock. A writer that fails while holding the
// lock poisons the table: from then on every lookup answers none and writes change nothing.
class VaultAccessTable {
 public:
  using Map = std::unordered_map<codec::Ulid, VaultAccess>;

  // A copy of the vault's entry; none when absent or when the table is poisoned.
  std::optional<VaultAccess> find(const codec::Ulid& vault) const;

  // Runs `change(Map&)` under the write lock. An exception leaving it poisons the table and
  // is not passed on. False when the table is (or just became) poisoned.
  template <class F>
  bool write(F&& change) noexcept {
    std::unique_lock lock(mutex_);
    if (poisoned_) return false;
    try {
      change(entries_);
      return true;
    } catch (...) {
      poisoned_ = true;
      return false;
    }
  }

  // Adds or replaces the vault's entry.
  bool put(const codec::Ulid& vault, VaultAccess access) noexcept;
  bool remove(const codec::Ulid& vault) noexcept;

  bool poisoned() const;

 private:
  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;
  Map entries_;
};

using SharedVaultAccessTable = std::shared_ptr<VaultAccessTable>;

// A copy of the vault's entry, prefix list included; none when absent or poisoned.
std::optional<VaultAccess> vault_access(const VaultAccessTable& table, const codec::Ulid& vault);

// Whether the vault path ("/" between components) may be shown, read or written: never for
// a vault without an entry or for anything with a ".trash" component; otherwise when some
// readable prefix covers it or lies below it.
bool path_allowed(const VaultAccessTable& table, const codec::Ulid& vault, std::string_view path);

// The prefix part of that rule, for callers that hold an entry already.
bool path_allowed_by_prefixes(std::span<const std::string> prefixes, std::string_view path);

}  // namespace nimbrel::app
