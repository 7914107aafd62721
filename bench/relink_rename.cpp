// A rename of a page that 2,000 pages link to, in a vault of 100,000 pages in 1,000 folders
// (each page a few links to others, about 2 KB): the time of the whole rename with the links
// kept working (planning, the rename, the rewritten pages written), and of the planning
// alone. Goal: the rename <= 10 s.
#include <cstdio>
#include <fstream>

#include "bench/bench_support.h"
#include "libs/markdown/relink.h"
#include "libs/markdown/rename_relink.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
namespace md = nimbrel::markdown;
namespace vs = nimbrel::vaultstore;

namespace {

std::size_t count_of(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atol(value) > 0 ? static_cast<std::size_t>(std::atol(value)) : fallback;
}

std::string page_name(std::size_t i) { return "note " + std::to_string(i); }

}  // namespace

int main() {
  // NIMBREL_BENCH_PAGES makes the vault smaller for a quick look; the figure is for 100,000.
  const std::size_t pages = count_of("NIMBREL_BENCH_PAGES", 100'000);
  const std::size_t linking = std::min<std::size_t>(2'000, pages);
  const std::size_t folders = std::max<std::size_t>(1, pages / 100);
  nb::TempDir temp("relink");
  if (temp.path().empty()) return 1;
  const auto root = temp.path() / "vault";

  auto start = nb::Clock::now();
  nb::fs::create_directories(root);
  std::ofstream(root / "Hub Page.md") << "# Hub Page\n\nEvery project starts here.\n";
  for (std::size_t i = 0; i < pages; ++i) {
    const auto folder = root / ("f" + std::to_string(i % folders));
    if (i < folders) nb::fs::create_directories(folder);
    std::string text = nb::page_text(i, 2000);
    text += "\n\nSee [[" + page_name((i * 7 + 1) % pages) + "]] and [[" + page_name((i * 13 + 5) % pages) + "]].\n";
    // Every fiftieth page links the hub, a wiki link by name and a Markdown link by path.
    if (i % (pages / linking) == 0) text += "Back to [[Hub Page]], or [the hub](../Hub%20Page.md).\n";
    std::ofstream(folder / (page_name(i) + ".md")) << text;
  }
  std::printf("set-up: %zu pages in %.1f s", pages + 1, nb::seconds_since(start));
  start = nb::Clock::now();
  const auto vault = *nimbrel::codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  auto opened = vs::open_store(root, vault);
  if (!opened) {
    std::fprintf(stderr, "open_store: %s\n", opened.error().message().c_str());
    return 1;
  }
  std::printf(", index built in %.1f s\n", nb::seconds_since(start));

  nimbrel::runtime::IoRunner runner{1};
  nimbrel::runtime::BlockingPool pool{4};
  vs::StoreRegistry registry{pool};
  if (!registry.insert(vault, opened->store)) return 1;
  if (auto settled = runner.block_on(registry.rescan(vault)); !settled || !*settled) return 1;

  const md::RelinkPolicy policy{[](const nimbrel::codec::Ulid&, std::string_view) { return true; },
                                [](const nimbrel::codec::Ulid&, std::string_view) { return true; }};
  const md::NameSource names = [](const nimbrel::codec::Ulid&) -> std::optional<std::string> { return "Scale"; };
  const md::OriginSource origins = [](const nimbrel::codec::Ulid&) { return nimbrel::contracts::ChangeOrigin::local(); };

  // The plan alone (every page read), then the whole rename.
  start = nb::Clock::now();
  const double processor_before = nb::process_seconds();
  auto plan = runner.block_on(md::relink_pages(registry, policy, vault, "Hub Page.md", "Hub.md", names, {vault}, false));
  const double planning = nb::seconds_since(start);
  const double planning_processor = nb::process_seconds() - processor_before;
  if (!plan || !*plan || (**plan).rewrites.size() != linking) {
    std::fprintf(stderr, "planning failed or found %zu pages to rewrite\n", plan && *plan ? (**plan).rewrites.size() : 0);
    return 1;
  }

  md::RenameServices services{registry, policy, names, [vault] { return std::vector{vault}; }, origins};
  start = nb::Clock::now();
  auto renamed = runner.block_on(md::relink_after_rename(services, vault, "Hub Page.md", "Hub Page renamed.md", std::nullopt));
  const double rename = nb::seconds_since(start);
  if (!renamed || !*renamed) {
    std::fprintf(stderr, "the rename failed\n");
    return 1;
  }
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < pages; i += pages / linking) {
    std::ifstream in(root / ("f" + std::to_string(i % folders)) / (page_name(i) + ".md"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("[[Hub Page renamed]]") != std::string::npos && text.find("(../Hub%20Page%20renamed.md)") != std::string::npos) {
      ++rewritten;
    }
  }
  if (rewritten != linking) {
    std::fprintf(stderr, "%zu of %zu pages rewritten\n", rewritten, linking);
    return 1;
  }
  std::printf("planning alone (every page read): %.2f s, %.2f s of processor\n", planning, planning_processor);
  std::printf("rename with %zu backlinks in %zu pages: %.2f s (goal <= 10 s)\n", linking, pages + 1, rename);
  return 0;
}
