// Indexing a generated vault of 10,000 pages (~2 KiB each) from its store
// journal against inserting the same texts into a bare FTS5 table with the same
// tokenizer in one transaction. Goal: ratio <= 2.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/search_pages.h"
#include "libs/search/catch_up.h"
#include "libs/search/search_index.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "platform/sqlite/connection.h"

namespace nb = nimbrel::bench;
namespace vs = nimbrel::vaultstore;
namespace search = nimbrel::search;

namespace {


constexpr int pages = 10'000, repeats = 3;

// Answers the seconds taken, or -1 on any database error, which the caller tells apart by its
// sign.
double bare_fts(const nb::fs::path& file, const std::vector<std::string>& texts) {
  // The same journal and synchronous settings as the search database.
  auto db = nimbrel::sqlite::Connection::open(file, search::search_open_options());
  if (!db || !db->exec("CREATE VIRTUAL TABLE bare USING fts5(body, tokenize='unicode61 remove_diacritics 2')")) {
    return -1;
  }
  // Creating the table stays outside the time, as opening the search index does in main. Preparing
  // the insert and the final COMMIT are inside it.
  const auto start = nb::Clock::now();
  if (!db->exec("BEGIN")) return -1;
  auto insert = db->prepare("INSERT INTO bare (body) VALUES (?1)");
  if (!insert) return -1;
  for (const auto& text : texts) {
    if (!insert->bind_all(text) || !insert->execute()) return -1;
  }
  if (!db->exec("COMMIT")) return -1;
  return nb::seconds_since(start);
}

}  // namespace

int main() {
  nb::TempDir temp("search-index");
  if (temp.path().empty()) return 1;
  const auto root = temp.path() / "vault";
  // The texts are kept in memory, so the bare insert reads no page files while it is timed.
  const std::vector<std::string> texts = nb::write_search_vault(root, pages);
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  const auto vault_id = *nimbrel::codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  nimbrel::runtime::IoRunner runner{1};
  nimbrel::runtime::BlockingPool pool{2};
  vs::StoreRegistry registry{pool};
  if (!nb::register_search_store(registry, root, vault_id)) return 1;  // a journal with one put per page

  // The fastest of the three rounds is kept for each side; the large starting value gives way to
  // the first result.
  double index_best = 1e9, bare_best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    // Each round gets new files (search0.db and bare0.db, then search1.db and bare1.db), so the
    // catch-up has the whole journal to take in every time.
    const auto file = temp.path() / ("search" + std::to_string(r) + ".db");
    auto handle = search::open_search_index(file);
    if (!handle) return 1;
    auto start = nb::Clock::now();
    auto reached = runner.block_on(search::catch_up_search_index(pool, *handle, registry, vault_id));
    const double indexed = nb::seconds_since(start);
    // The outer result, then the inner one, must hold before the number is read. With one put per
    // page, a position below 10,000 would mean that the time covers only part of the vault.
    if (!reached || !*reached || **reached < static_cast<std::uint64_t>(pages)) {
      std::fprintf(stderr, "catch-up failed\n");
      return 1;
    }
    const double bare = bare_fts(temp.path() / ("bare" + std::to_string(r) + ".db"), texts);
    if (bare < 0) {
      std::fprintf(stderr, "bare FTS5 insert failed\n");
      return 1;
    }
    index_best = std::min(index_best, indexed);
    bare_best = std::min(bare_best, bare);
  }
  // The two minima may come from different rounds, so the ratio is not that of any single round.
  std::printf("%d pages, %.1f KiB each on average: catch-up from the journal %.3f s; bare FTS5 insert %.3f s;"
              " ratio %.2f (goal <= 2)\n",
              pages, static_cast<double>(bytes) / pages / 1024, index_best, bare_best, index_best / bare_best);
  return 0;
}
