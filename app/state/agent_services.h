#pragma once
// What the application hands the assistant: its access checks over the vault access table,
// the set of search indexes, the endpoint table, the HTTP client and the vault-name lookup,
// gathered in one record that every run shares.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/state/endpoint_registry.h"
#include "libs/agent/services.h"
#include "app/state/vault_access.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/guarded.h"

// Held here by handle only; their libraries define them.
namespace nimbrel::runtime {
class BlockingPool;
}
namespace nimbrel::search {
class SearchIndex;
}

namespace nimbrel::app {

using agent::AgentServices;
using agent::EndpointPolicy;
using agent::PathPolicy;
using agent::VaultNames;

// Both policies on the access table. A vault without an entry is out of reach for paths and
// open to this device's endpoints only.
class AccessPolicy final : public PathPolicy, public EndpointPolicy {
 public:
  explicit AccessPolicy(SharedVaultAccessTable access) : access_(std::move(access)) {}

  // Reads: path_allowed. Writes: that, and an entry whose role is edit or owner.
  bool allows(const codec::Ulid& vault, std::string_view path, bool write) const override;
  std::vector<std::string> readable_prefixes(const codec::Ulid& vault) const override;
  // Device: via owner or allowDevice. The user's own server: via owner or allowMyServer.
  // A named server: only the vault's home server.
  bool endpoint_allowed(const codec::Ulid& vault, const EndpointRef& endpoint) const override;

 private:
  SharedVaultAccessTable access_;
};

// The full-text index of each open copy; a writer that fails poisons it.
using SearchIndexTable = runtime::RwGuarded<std::unordered_map<codec::Ulid, std::shared_ptr<search::SearchIndex>>>;
using SharedSearchIndexTable = std::shared_ptr<SearchIndexTable>;

// The assistant's search service over the index table. This is its first step, shared by
// every search: the indexes a request reaches, collected under the read lock so that no
// lock is held while the search itself runs.
class IndexSearcher final : public agent::SearchService {
 public:
  // Without a pool the searcher only collects indexes; every search then fails.
  explicit IndexSearcher(SharedSearchIndexTable indexes, std::shared_ptr<runtime::BlockingPool> pool = nullptr)
      : indexes_(std::move(indexes)), pool_(std::move(pool)) {}

  // The indexes of the named vaults that have one (in the order named), or every index when
  // none is named. Empty when the table is poisoned.
  std::vector<std::shared_ptr<search::SearchIndex>> indexes_for(std::span<const codec::Ulid> vaults) const;

  // The named vaults' indexes searched on the pool; the caller filters the hits by its scope.
  runtime::asio::awaitable<Result<std::vector<search::SearchHit>, contracts::SearchError>> search(
      std::vector<codec::Ulid> vaults, search::SearchQuery query) const override;

 private:
  SharedSearchIndexTable indexes_;
  std::shared_ptr<runtime::BlockingPool> pool_;
};

}  // namespace nimbrel::app
