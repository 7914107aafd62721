// The first page of hits (20, with snippets) at 100,000 generated pages of ~4.6 KB in 1,000
// folders, prose in which some words are on every page and one word on five pages only: a
// common word, a common two-word query and the rare word, through the search engine as the
// search command runs it. Goal: <= 150 ms for each. The first build of the index from the
// store journal is shown too, for what it is.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/search_pages.h"
#include "libs/search/search_indexes.h"
#include "platform/sqlite/library_settings.h"

namespace nb = nimbrel::bench;
namespace vs = nimbrel::vaultstore;
namespace search = nimbrel::search;

namespace {

constexpr int pages = 100'000, folders = 1'000, repeats = 9;
constexpr std::uint64_t limit = 20;
constexpr const char* rare_word = "quillwort";
constexpr int rare_every = pages / 5;

constexpr const char* sentences[] = {
    "The review moved to Thursday, after the numbers from the second quarter came in.",
    "Keep the draft short: one page for the summary, the rest in the appendix.",
    "A small change to the plan, with the code and a reference to the old notes.",
    "Ask about the budget before the meeting; nobody has the figures yet.",
    "Notes from the call: the supplier can deliver in March, at the earliest.",
    "Read the chapter again and write down what still makes no sense.",
};

// Every page has "the" many times over; "supplier" is on most; the rare word on five.
std::string page_text(int i) {
  std::string out = "# Note " + std::to_string(i) + "\n\nWritten for area " + std::to_string(i % 37) + ".\n\n";
  if (i % rare_every == 7) out += "The " + std::string(rare_word) + " grows by the pond.\n\n";
  for (int p = 0; p < 7; ++p) {
    for (int k = 0; k < p % 3 + 8; ++k) {
      out += k ? " " : "";
      out += sentences[(i + p + k) % std::size(sentences)];
    }
    out += "\n\n";
  }
  return out;
}

class AllowAll final : public search::AccessCheck {
 public:
  bool allows(const nimbrel::codec::Ulid&, std::string_view, bool) const override { return true; }
};

}  // namespace

int main() {
  nimbrel::sqlite::configure_sqlite_library();  // as the programs do
  nb::TempDir temp("search-scale");
  if (temp.path().empty()) return 1;
  const auto root = temp.path() / "vault";
  std::size_t bytes = 0;
  for (int i = 0; i < pages; ++i) {
    const auto folder = root / ("f" + std::to_string(i / (pages / folders)));
    if (i % (pages / folders) == 0) std::filesystem::create_directories(folder);
    const std::string text = page_text(i);
    bytes += text.size();
    std::ofstream(folder / ("note " + std::to_string(i) + ".md"), std::ios::binary) << text;
  }
  const auto vault_id = *nimbrel::codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  nimbrel::runtime::IoRunner runner{1};
  nimbrel::runtime::BlockingPool pool{2};
  vs::StoreRegistry registry{pool};
  if (!nb::register_search_store(registry, root, vault_id)) return 1;
  auto start = nb::Clock::now();
  auto handle = nb::caught_up_index(runner, pool, registry, vault_id, temp.path() / "search.db");
  const double built = nb::seconds_since(start);
  if (!handle) return 1;

  auto access = std::make_shared<AllowAll>();
  struct Case {
    const char* what;
    std::string q;
    std::size_t hits = 0;
    std::vector<double> times;
  };
  std::vector<Case> cases{{"common word", "the"}, {"common words", "the supplier"}, {"rare word", rare_word}};
  for (int r = 0; r < repeats; ++r) {
    for (Case& c : cases) {
      start = nb::Clock::now();
      auto found = runner.block_on(search::search_indexes(
          pool, {handle}, {vault_id}, access, {c.q, limit, search::SearchKind::any, search::SearchMode::keyword}));
      c.times.push_back(nb::seconds_since(start));
      if (!found || !*found) {
        std::fprintf(stderr, "search failed\n");
        return 1;
      }
      c.hits = (*found)->size();
    }
  }
  std::printf("%d pages in %d folders, %.1f KB each on average; first index %.1f s\n", pages, folders,
              static_cast<double>(bytes) / pages / 1000, built);
  for (Case& c : cases) {
    std::printf("first page of hits, %s \"%s\": %zu hits with snippets %.1f ms (goal <= 150)\n", c.what,
                c.q.c_str(), c.hits, nb::median(c.times) * 1e3);
  }
  return 0;
}
