#pragma once
// Keeping a vault's search database in step with the store's journal. The
// database remembers the highest journal revision it has taken in, and the
// journal id that revision counts in: a store whose index was rebuilt starts a
// new journal (new id, revisions from 1 again), and the search index then
// drops the vault's rows and takes the new journal in from the start.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/search/page_index.h"
#include "libs/search/search_index.h"
#include "libs/vaultstore/vault_store.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::runtime {
class BlockingPool;
}

namespace nimbrel::search {

// Pages per journal read and per index transaction: each commit writes the full-text
// table's new terms out as a segment, and small batches cost more merging than indexing.
inline constexpr std::uint64_t catch_up_batch = 2000;
inline constexpr std::string_view journal_log_target = "search::journal";

// One page of a batch: read and index it anew, or take it out.
struct PendingPage {
  std::string path;
  bool reindex = false;

  friend bool operator==(const PendingPage&, const PendingPage&) = default;
};

// One write of a batch: put indexes `text` under `path`; remove takes the path out.
// A put may carry its rows derived ahead (derive_page_rows of path and text),
// so that the write itself is only database work.
struct IndexOp {
  enum class Kind : std::uint8_t { put, remove };
  Kind kind = Kind::remove;
  std::string path;
  std::string text;
  std::optional<PageRows> rows = std::nullopt;

  static IndexOp put(std::string path, std::string text) { return {Kind::put, std::move(path), std::move(text)}; }
  static IndexOp remove(std::string path) { return {Kind::remove, std::move(path), {}}; }
};

// How far a catch-up has come, in journal revisions: the index's revision when it began, the
// revision its last committed batch reached, and the newest the journal held when last read.
struct CatchUpProgress {
  std::uint64_t from = 0;
  std::uint64_t reached = 0;
  std::uint64_t latest = 0;

  friend bool operator==(const CatchUpProgress&, const CatchUpProgress&) = default;
};
using CatchUpObserver = std::function<void(const CatchUpProgress&)>;

// Brings the vault's index up to the newest journal revision, in batches of
// `catch_up_batch` changes, each written in one transaction with its last revision; answers
// the revision reached. Batches committed before a failure stay. `pool` runs
// the database work and, like `store`, must outlive the call. `observer`, when
// given, hears the progress once the journal has news (nothing taken in yet)
// and after each committed batch.
runtime::asio::awaitable<Result<std::uint64_t, SearchError>> catch_up_search_index(
    runtime::BlockingPool& pool, SearchIndexHandle handle, vaultstore::VaultStore& store, codec::Ulid vault,
    CatchUpObserver observer = {});

// The stored revision of the vault; 0 when none or negative. Blocking.
Result<std::uint64_t, SearchError> read_search_rev(SearchIndex& index, std::string_view vault);

// Ties the vault's rows to the store journal `journal_id`. When the stored id
// differs (or none is stored), the vault's pages and sections are removed and
// its revision set to 0 with the new id, in one transaction; answers whether
// that happened. Blocking.
Result<bool, SearchError> adopt_store_journal(SearchIndex& index, std::string_view vault,
                                              std::string_view journal_id);

// Records the page's latest change in the batch: one entry per page, in the
// order of the pages' last changes. Paths that are no pages are left out.
void fold_page_change(std::vector<PendingPage>& pending, std::string_view path, bool reindex);

// Runs the operations in order and stores `new_rev` (when given) in one
// transaction; the first failure rolls everything back. Blocking.
Result<void, SearchError> apply_index_batch(SearchIndex& index, std::string_view vault,
                                            std::span<const IndexOp> ops, std::optional<std::uint64_t> new_rev);

}  // namespace nimbrel::search
