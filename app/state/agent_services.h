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
#include "app/state/vault_access.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/guarded.h"

// Held here by handle only; their libraries define them.
namespace nimbrel::vaultstore {
class StoreRegistry;
}
namespace nimbrel::search {
class SearchIndex;
}

namespace nimbrel::app {

// The run hook: the application's last word on every path a run touches.
class PathPolicy {
 public:
  virtual ~PathPolicy() = default;
  virtual bool allows(const codec::Ulid& vault, std::string_view path, bool write) const = 0;
  virtual std::vector<std::string> readable_prefixes(const codec::Ulid& vault) const = 0;
};

// Which vaults a model endpoint may see.
class EndpointPolicy {
 public:
  virtual ~EndpointPolicy() = default;
  virtual bool endpoint_allowed(const codec::Ulid& vault, const EndpointRef& endpoint) const = 0;
};

// A vault's name by its id.
class VaultNames {
 public:
  virtual ~VaultNames() = default;
  virtual std::optional<std::string> vault_name(const codec::Ulid& vault) const = 0;
};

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
class IndexSearcher {
 public:
  explicit IndexSearcher(SharedSearchIndexTable indexes) : indexes_(std::move(indexes)) {}

  // The indexes of the named vaults that have one (in the order named), or every index when
  // none is named. Empty when the table is poisoned.
  std::vector<std::shared_ptr<search::SearchIndex>> indexes_for(std::span<const codec::Ulid> vaults) const;

 private:
  SharedSearchIndexTable indexes_;
};

struct AgentServices {
  std::shared_ptr<vaultstore::StoreRegistry> store;  // the vault store; empty until it exists
  std::shared_ptr<PathPolicy> hook;
  std::shared_ptr<EndpointPolicy> policy;
  std::shared_ptr<EndpointRegistry> endpoints;
  std::shared_ptr<IndexSearcher> search;
  std::optional<http::Client> http_client;
  // Filled once the state exists; a poisoned slot reads as empty.
  runtime::Guarded<std::shared_ptr<VaultNames>> vault_names;

  // Stores the client, replacing an earlier one.
  AgentServices& with_http_client(http::Client client) {
    http_client = std::move(client);
    return *this;
  }
};

// Puts the source into its slot, replacing an older one; a poisoned slot keeps what it had
// and the source is dropped.
void set_vault_name_source(AgentServices& services, std::shared_ptr<VaultNames> source);

}  // namespace nimbrel::app
