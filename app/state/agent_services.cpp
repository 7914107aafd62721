/*
 * Answers the assistant's access questions from the vault access table and runs its searches over
 * the open indexes. Each access check looks the vault up again, so no answer is kept between
 * calls. A search first gathers shared handles to the indexes under the read lock, then awaits the
 * pool with them.
 */
#include "app/state/agent_services.h"

#include "libs/search/search_indexes.h"

namespace nimbrel::app {

bool AccessPolicy::allows(const codec::Ulid& vault, std::string_view path, bool write) const {
  if (!path_allowed(*access_, vault, path)) return false;
  if (!write) return true;
  // Writing needs both tests: an edit role still cannot write to a path that path_allowed refuses.
  const auto entry = vault_access(*access_, vault);
  return entry && (entry->role == VaultRole::edit || entry->role == VaultRole::owner);
}

std::vector<std::string> AccessPolicy::readable_prefixes(const codec::Ulid& vault) const {
  auto entry = vault_access(*access_, vault);
  if (!entry) return {};
  return std::move(entry->readable_prefixes);
}

bool AccessPolicy::endpoint_allowed(const codec::Ulid& vault, const EndpointRef& endpoint) const {
  const auto entry = vault_access(*access_, vault);
  // A vault without an entry is known to this device only: no server's model may see it.
  if (!entry) return std::holds_alternative<EndpointRef::Device>(endpoint.value);
  const bool owner = entry->via == VaultVia::owner;
  if (std::holds_alternative<EndpointRef::Device>(endpoint.value)) return owner || entry->allow_device;
  if (std::holds_alternative<EndpointRef::UserServer>(endpoint.value)) return owner || entry->allow_my_server;
  // Ownership is no shortcut here, unlike the two cases above: even the owner needs the endpoint's
  // server to match the home server.
  return std::get<EndpointRef::OwnerModel>(endpoint.value).server == entry->home_server_id;
}

std::vector<std::shared_ptr<search::SearchIndex>> IndexSearcher::indexes_for(std::span<const codec::Ulid> vaults) const {
  std::vector<std::shared_ptr<search::SearchIndex>> found;
  auto table = indexes_->read();
  if (!table) return found;
  const auto& indexes = **table;
  if (vaults.empty()) {
    found.reserve(indexes.size());
    for (const auto& [vault, index] : indexes) found.push_back(index);
    return found;
  }
  for (const auto& vault : vaults) {
    // A vault without an index is skipped, so results do not line up with the request by position:
    // A, B, C with no index for B gives A, C.
    if (const auto it = indexes.find(vault); it != indexes.end()) found.push_back(it->second);
  }
  return found;
}

runtime::asio::awaitable<Result<std::vector<search::SearchHit>, contracts::SearchError>> IndexSearcher::search(
    std::vector<codec::Ulid> vaults, search::SearchQuery query) const {
  if (!pool_) co_return fail(contracts::SearchError{contracts::SearchError::Index{"no search pool"}});
  co_return co_await search::search_indexes(*pool_, indexes_for(vaults), std::move(vaults), nullptr, std::move(query));
}

}  // namespace nimbrel::app
