#pragma once
// Answering one query over the search indexes of several vaults: each index is
// read in pages of ranked hits until it has given `limit` hits the access check
// lets through, then all hits are merged, best first, and cut to `limit`.
#include <memory>
#include <string_view>
#include <vector>

#include "libs/search/search_index.h"
#include "libs/search/search_query.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::runtime {
class BlockingPool;
}

namespace nimbrel::search {

// The application's access policy, asked for every hit before it is shown.
// It is asked on the blocking pool's threads while an index's lock is held, so
// it must be safe to call from any thread and must not touch the indexes.
class AccessCheck {
 public:
  virtual ~AccessCheck() = default;
  virtual bool allows(const codec::Ulid& vault, std::string_view path, bool write) const = 0;
};

using SearchTask = runtime::asio::awaitable<Result<std::vector<SearchHit>, SearchError>>;

// Consults the handles one after another in the given order; each page query
// runs on `pool` (which must outlive the search) holding that index's lock.
// Semantic and hybrid searches are refused as soon as there is an index to ask.
// Any failure ends the whole search and drops the hits gathered so far. An
// empty `access` asks nobody: every hit is shown.
SearchTask search_indexes(runtime::BlockingPool& pool, std::vector<SearchIndexHandle> handles,
                          std::vector<codec::Ulid> vaults, std::shared_ptr<const AccessCheck> access,
                          SearchQuery query);

// Hits per page: four times the limit, at least 64, the largest value when that overflows.
std::uint64_t search_page_size(std::uint64_t limit);

}  // namespace nimbrel::search
