#include "libs/search/catch_up.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "libs/search/page_index.h"
#include "libs/search/page_rules.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/sqlite/transaction.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::search {

namespace {

using contracts::StoreError;

SearchError task_error(const runtime::JoinError& e) { return {SearchError::Index{"index task: " + e.message()}}; }
SearchError store_error(StoreError e) { return {SearchError::Store{std::move(e)}}; }

std::int64_t stored_rev(std::uint64_t rev) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(rev, std::numeric_limits<std::int64_t>::max()));
}

Result<void, sqlite::Error> store_rev(sqlite::Connection& db, std::string_view vault, std::uint64_t rev) {
  auto s = db.prepare_cached(
      "INSERT INTO search_state (vault, rev) VALUES (?1, ?2)\n"
      "         ON CONFLICT(vault) DO UPDATE SET rev = excluded.rev");
  if (!s) return fail(std::move(s.error()));
  if (auto bound = s->bind_all(vault, stored_rev(rev)); !bound) return bound;
  return s->execute();
}

// The positions of the batch's puts.
std::vector<std::size_t> puts_of(const std::vector<IndexOp>& ops) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == IndexOp::Kind::put) out.push_back(i);
  }
  return out;
}

// The store's journal id; none when it has none to give.
runtime::asio::awaitable<Result<std::optional<std::string>, SearchError>> store_journal_id(
    vaultstore::VaultStore& store, codec::Ulid vault) {
  auto id = co_await store.journal_id(vault);
  if (id) co_return std::optional<std::string>(std::move(*id));
  if (id.error().is<StoreError::NotFound>()) co_return std::nullopt;
  co_return fail(store_error(std::move(id.error())));
}

}  // namespace

Result<std::uint64_t, SearchError> read_search_rev(SearchIndex& index, std::string_view vault) {
  return index.with_connection([&](sqlite::Connection& db) -> Result<std::uint64_t, SearchError> {
    auto s = db.prepare_cached("SELECT rev FROM search_state WHERE vault = ?1");
    if (!s) return fail(index_error(s.error()));
    if (auto bound = s->bind_all(vault); !bound) return fail(index_error(bound.error()));
    auto row = s->step();
    if (!row) return fail(index_error(row.error()));
    if (!*row) return 0;
    auto rev = s->column_int64(0);
    if (!rev) return fail(index_error(rev.error()));
    return *rev < 0 ? 0 : static_cast<std::uint64_t>(*rev);
  });
}

Result<bool, SearchError> adopt_store_journal(SearchIndex& index, std::string_view vault,
                                              std::string_view journal_id) {
  return index.with_connection([&](sqlite::Connection& db) -> Result<bool, SearchError> {
    {
      auto s = db.prepare_cached("SELECT journal_id FROM search_journal WHERE vault = ?1");
      if (!s) return fail(index_error(s.error()));
      if (auto bound = s->bind_all(vault); !bound) return fail(index_error(bound.error()));
      auto row = s->step();
      if (!row) return fail(index_error(row.error()));
      if (*row) {
        auto stored = s->column<std::optional<std::string>>(0);
        if (stored && *stored == journal_id) return false;
      }
    }
    auto reset = sqlite::in_transaction(db, sqlite::TransactionKind::deferred, [&]() -> Result<void, sqlite::Error> {
      if (auto removed = remove_indexed_vault(db, vault); !removed) return removed;
      if (auto stored = store_rev(db, vault, 0); !stored) return stored;
      auto s = db.prepare_cached(
          "INSERT INTO search_journal (vault, journal_id) VALUES (?1, ?2)\n"
          "         ON CONFLICT(vault) DO UPDATE SET journal_id = excluded.journal_id");
      if (!s) return fail(std::move(s.error()));
      if (auto bound = s->bind_all(vault, journal_id); !bound) return bound;
      return s->execute();
    });
    if (!reset) return fail(index_error(reset.error()));
    return true;
  });
}

void fold_page_change(std::vector<PendingPage>& pending, std::string_view path, bool reindex) {
  if (!is_search_page(path)) return;
  std::erase_if(pending, [&](const PendingPage& p) { return p.path == path; });
  pending.push_back({std::string(path), reindex});
}

Result<void, SearchError> apply_index_batch(SearchIndex& index, std::string_view vault,
                                            std::span<const IndexOp> ops, std::optional<std::uint64_t> new_rev) {
  return index.with_connection([&](sqlite::Connection& db) -> Result<void, SearchError> {
    auto done = sqlite::in_transaction(db, sqlite::TransactionKind::deferred, [&]() -> Result<void, sqlite::Error> {
      // A vault indexed for the first time (a new copy, a journal changed) holds no rows to
      // replace: its pages go in without looking for old ones, which cost as much again as
      // the insert. A path the batch names twice is looked up the second time.
      auto has_pages = vault_has_pages(db, vault);
      if (!has_pages) return fail(std::move(has_pages.error()));
      std::set<std::string_view> written;
      for (const IndexOp& op : ops) {
        const bool replacing = *has_pages || !written.insert(op.path).second;
        auto step = op.kind == IndexOp::Kind::remove ? (replacing ? remove_indexed_page(db, vault, op.path)
                                                                  : Result<void, sqlite::Error>())
                    : op.rows ? write_page_rows(db, vault, op.path, *op.rows, replacing)
                              : index_page(db, vault, op.path, op.text);
        if (!step) return step;
      }
      if (new_rev) return store_rev(db, vault, *new_rev);
      return {};
    });
    if (!done) return fail(index_error(done.error()));
    return {};
  });
}

namespace {

// One journal page and the index operations its changes come to.
struct Batch {
  std::uint64_t new_rev = 0;
  std::uint64_t latest_rev = 0;
  std::size_t n = 0;
  std::vector<IndexOp> ops;
};

// The changes after `since` folded per page, the pages to index read from the store
// together and their rows derived on the pool (outside the index's lock); none when the
// journal holds nothing newer.
runtime::asio::awaitable<Result<std::optional<Batch>, SearchError>> read_batch(runtime::BlockingPool& pool,
                                                                               vaultstore::VaultStore& store,
                                                                               codec::Ulid vault,
                                                                               std::uint64_t since) {
  auto page = co_await store.changes(vault, since, catch_up_batch);
  if (!page) co_return fail(store_error(std::move(page.error())));
  if (page->changes.empty()) co_return std::nullopt;
  Batch batch;
  batch.new_rev = page->changes.back().rev;
  batch.latest_rev = std::max(page->latest_rev, batch.new_rev);
  batch.n = page->changes.size();

  std::vector<PendingPage> pending;
  for (const auto& change : page->changes) {
    switch (change.op) {
      case contracts::ChangeOp::put:
        fold_page_change(pending, change.path, true);
        break;
      case contracts::ChangeOp::remove:
        fold_page_change(pending, change.path, false);
        break;
      case contracts::ChangeOp::rename:
        if (change.from_path) fold_page_change(pending, *change.from_path, false);
        fold_page_change(pending, change.path, true);
        break;
    }
  }

  // Every page to index starts as a put whose text is still to be read.
  batch.ops.reserve(pending.size());
  for (PendingPage& p : pending) {
    batch.ops.push_back(p.reindex ? IndexOp::put(std::move(p.path), {}) : IndexOp::remove(std::move(p.path)));
  }
  // The texts of the puts in one read of the store (a hand-over to the pool per page cost
  // more than the indexing itself); a page gone meanwhile becomes a remove.
  const std::vector<std::size_t> puts = puts_of(batch.ops);
  if (!puts.empty()) {
    std::vector<std::string> paths;
    paths.reserve(puts.size());
    for (const std::size_t i : puts) paths.push_back(batch.ops[i].path);
    auto texts = co_await store.read_files(vault, std::move(paths), std::numeric_limits<std::uint64_t>::max());
    if (!texts) co_return fail(store_error(std::move(texts.error())));
    for (std::size_t k = 0; k < puts.size(); ++k) {
      IndexOp& op = batch.ops[puts[k]];
      auto& text = (*texts)[k];
      if (!text) {
        if (!text.error().is<StoreError::NotFound>()) co_return fail(store_error(std::move(text.error())));
        op = IndexOp::remove(std::move(op.path));
      } else {
        op.text = std::move(*text);
      }
    }
  }
  // The rows of each page are derived on the pool, outside the index's lock.
  auto derive = [&batch] {
    for (IndexOp& op : batch.ops) {
      if (op.kind != IndexOp::Kind::put) continue;
      if (!unicode::is_valid_utf8(op.text)) op.text = unicode::decode_utf8_lossy(op.text);
      op.rows = derive_page_rows(op.path, op.text);
      std::string().swap(op.text);  // the rows hold what is written; two batches may be held at once
    }
  };
  auto derived = co_await pool.run(std::move(derive));
  if (!derived) co_return fail(task_error(derived.error()));
  co_return std::optional<Batch>(std::move(batch));
}

}  // namespace

runtime::asio::awaitable<Result<std::uint64_t, SearchError>> catch_up_search_index(
    runtime::BlockingPool& pool, SearchIndexHandle handle, vaultstore::VaultStore& store, codec::Ulid vault,
    CatchUpObserver observer) {
  namespace asio = runtime::asio;
  const std::string vault_text = vault.to_string();

  auto journal_id = co_await store_journal_id(store, vault);
  if (!journal_id) co_return fail(std::move(journal_id.error()));
  if (*journal_id) {
    // Each job holds the index itself, so a frame torn down while the job runs leaves it whole.
    // Named: the co_await rule of docs/architecture.md.
    auto adopt = [&, handle] { return adopt_store_journal(*handle, vault_text, **journal_id); };
    auto reset = co_await pool.run(std::move(adopt));
    if (!reset) co_return fail(task_error(reset.error()));
    if (!*reset) co_return fail(std::move(reset->error()));
    if (**reset) {
      log::info(journal_log_target, "store journal changed; re-indexing the vault", {{"vault", vault_text}});
    }
  }

  auto read_rev = [&, handle] { return read_search_rev(*handle, vault_text); };
  auto rev = co_await pool.run(std::move(read_rev));
  if (!rev) co_return fail(task_error(rev.error()));
  if (!*rev) co_return fail(std::move(rev->error()));
  auto batch = co_await read_batch(pool, store, vault, **rev);
  if (!batch) co_return fail(std::move(batch.error()));
  if (!*batch) co_return **rev;
  CatchUpProgress progress{.from = **rev, .reached = **rev, .latest = (**batch).latest_rev};
  if (observer) observer(progress);

  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    const Batch& current = **batch;
    auto apply = [&, handle] { return apply_index_batch(*handle, vault_text, current.ops, current.new_rev); };
    // A full batch means more may follow: the next one is read from the store
    // while this one is written, since its start (this batch's last revision)
    // is known already.
    Result<std::optional<Batch>, SearchError> next = std::nullopt;
    runtime::detail::JobResult<decltype(apply)> applied;
    if (current.n < catch_up_batch) {
      auto job = apply;
      applied = co_await pool.run(std::move(job));
    } else {
      // Named: the co_await rule of docs/architecture.md.
      auto both = asio::experimental::make_parallel_group(
                      asio::co_spawn(executor, pool.run(apply), asio::deferred),
                      asio::co_spawn(executor, read_batch(pool, store, vault, current.new_rev), asio::deferred))
                      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
      auto [order, apply_thrown, apply_result, read_thrown, read_result] = co_await std::move(both);
      (void)order;
      if (apply_thrown) std::rethrow_exception(apply_thrown);
      if (read_thrown) std::rethrow_exception(read_thrown);
      applied = std::move(apply_result);
      next = std::move(read_result);
    }
    if (!applied) co_return fail(task_error(applied.error()));
    if (!*applied) co_return fail(std::move(applied->error()));
    log::debug(journal_log_target, "search index caught up",
               {{"vault", vault_text},
                {"rev", current.new_rev},
                {"n", static_cast<std::uint64_t>(current.n)}});
    if (observer) {
      progress.reached = current.new_rev;
      if (next && *next) progress.latest = std::max(progress.latest, (*next)->latest_rev);
      progress.latest = std::max(progress.latest, progress.reached);
      observer(progress);
    }
    if (current.n < catch_up_batch) co_return current.new_rev;
    if (!next) co_return fail(std::move(next.error()));
    if (!*next) co_return current.new_rev;
    batch = std::move(next);
  }
}

}  // namespace nimbrel::search
