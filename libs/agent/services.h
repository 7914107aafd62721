#pragma once
// What the application hands the assistant, shared by every run: the vault store, the run
// hook (its last word on every path), the endpoint policy, the endpoint table, the search
// service, the HTTP client and the vault-name source. The interfaces live here; the
// application implements them over its own tables.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/endpoints.h"
#include "libs/contracts/search_error.h"
#include "libs/search/search_query.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/http/address_policy.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"

namespace nimbrel::vaultstore {
class StoreRegistry;
}

namespace nimbrel::agent {

// The run hook: the application's last word on every path a run touches.
class PathPolicy {
 public:
  virtual ~PathPolicy() = default;
  virtual bool allows(const codec::Ulid& vault, std::string_view path, bool write) const = 0;
  // Folder prefixes this device may show ("" for the whole vault); none for an unknown vault.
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

// Full-text search over the named vaults' indexes, best first.
class SearchService {
 public:
  virtual ~SearchService() = default;
  virtual runtime::asio::awaitable<Result<std::vector<search::SearchHit>, contracts::SearchError>> search(
      std::vector<codec::Ulid> vaults, search::SearchQuery query) const = 0;
};

class DelegatedRunner;

// The endpoints that run the agent loop themselves. The application installs none; runs
// ask it before the endpoint table when it is there.
class DelegatedEndpoints {
 public:
  virtual ~DelegatedEndpoints() = default;
  virtual std::shared_ptr<DelegatedRunner> runner(const EndpointRef& endpoint) const = 0;
};

struct AgentServices {
  std::shared_ptr<vaultstore::StoreRegistry> store;  // the vault store; empty until it exists
  std::shared_ptr<PathPolicy> hook;
  std::shared_ptr<EndpointPolicy> policy;
  std::shared_ptr<Endpoints> endpoints;
  std::shared_ptr<SearchService> search;
  std::optional<http::Client> http_client;
  std::shared_ptr<DelegatedEndpoints> delegated;
  // Where web fetches may connect; none: the public internet only.
  std::shared_ptr<const http::AddressPolicy> fetch_policy;
  // The vaults' names for the tools' answers; none: the answers name no vault.
  std::shared_ptr<VaultNames> vault_names;

  // Stores the client, replacing an earlier one.
  AgentServices& with_http_client(http::Client client) {
    http_client = std::move(client);
    return *this;
  }
};

}  // namespace nimbrel::agent
