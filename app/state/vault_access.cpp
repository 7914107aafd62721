/*
 * Answers whether a path in a vault may be shown. Entries live in a table behind a shared mutex,
 * changes go through write, and lookups hand out copies. The path rule is a pure function over the
 * entry's prefixes, and whatever is not expressly allowed is refused.
 */
#include "app/state/vault_access.h"

#include <mutex>

namespace nimbrel::app {

std::optional<VaultRole> vault_role_from_text(std::string_view text) {
  if (text == "view") return VaultRole::view;
  if (text == "edit") return VaultRole::edit;
  if (text == "owner") return VaultRole::owner;
  return std::nullopt;
}

std::optional<VaultVia> vault_via_from_text(std::string_view text) {
  if (text == "owner") return VaultVia::owner;
  if (text == "member") return VaultVia::member;
  if (text == "peer") return VaultVia::peer;
  return std::nullopt;
}

std::optional<VaultAccess> VaultAccessTable::find(const codec::Ulid& vault) const {
  std::shared_lock lock(mutex_);
  // A poisoned table answers as if it were empty, which makes path_allowed refuse.
  if (poisoned_) return std::nullopt;
  const auto it = entries_.find(vault);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool VaultAccessTable::put(const codec::Ulid& vault, VaultAccess access) noexcept {
  return write([&](Map& entries) { entries.insert_or_assign(vault, std::move(access)); });
}

bool VaultAccessTable::remove(const codec::Ulid& vault) noexcept {
  // The count from erase is dropped, so the result does not tell whether an entry was there.
  return write([&](Map& entries) { entries.erase(vault); });
}

bool VaultAccessTable::poisoned() const {
  std::shared_lock lock(mutex_);
  return poisoned_;
}

std::optional<VaultAccess> vault_access(const VaultAccessTable& table, const codec::Ulid& vault) {
  return table.find(vault);
}

namespace {

// Compares whole components: "a//.trash/b" splits into "a", "", ".trash" and "b", and the third
// one matches.
bool has_trash_component(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view component = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (component == ".trash") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// `inner` lies inside `outer`: it begins with it and a slash follows.
bool lies_under(std::string_view inner, std::string_view outer) {
  // The size test comes first so that the index stays in range. The slash test keeps
  // "Workshop/a.md" out of "Work".
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace

bool path_allowed_by_prefixes(std::span<const std::string> prefixes, std::string_view path) {
  // Checked ahead of the prefixes, so neither an empty prefix nor "Work/.trash" can open the
  // folder.
  if (has_trash_component(path)) return false;
  for (const std::string& prefix : prefixes) {
    // Inside a readable folder, or a folder on the way to one (the root leads everywhere).
    if (prefix.empty() || path.empty() || path == prefix || lies_under(path, prefix) || lies_under(prefix, path)) {
      return true;
    }
  }
  return false;
}

bool path_allowed(const VaultAccessTable& table, const codec::Ulid& vault, std::string_view path) {
  // Works on one copied entry, so a put running at the same time cannot change the prefixes
  // midway.
  const auto entry = table.find(vault);
  if (!entry) return false;
  return path_allowed_by_prefixes(entry->readable_prefixes, path);
}

}  // namespace nimbrel::app
