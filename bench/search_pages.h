#pragma once
// The generated vault of the search benchmarks: pages of about 2 KiB of pseudo-words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/search/catch_up.h"
#include "libs/search/search_index.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nimbrel::bench {

inline constexpr int search_folders = 20;

// "folder{i % 20}/page{i}.md"
inline std::string search_page_path(int i) {
  return "folder" + std::to_string(i % search_folders) + "/page" + std::to_string(i) + ".md";
}

// Pseudo-words from syllables, drawn with a skew so that some are common and most are rare.
class Words {
 public:
  Words() {
    static const char* syllables[] = {"ka", "lo", "mi", "ren", "tos", "va", "bel", "dun", "sor", "pi",
                                      "gra", "no", "ter", "ul", "fen", "ris", "ma", "qua", "zel", "ho"};
    for (int a = 0; a < 20; ++a)
      for (int b = 0; b < 20; ++b)
        for (int c = 0; c < 10; ++c) vocabulary_.push_back(std::string(syllables[a]) + syllables[b] + syllables[c]);
  }
  const std::string& next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    const double u = static_cast<double>(state_ >> 11) / 9007199254740992.0;
    return vocabulary_[static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary_.size()))];
  }
  // The word of the given frequency rank (0 the most common).
  const std::string& ranked(std::size_t rank) const { return vocabulary_[rank]; }

 private:
  std::vector<std::string> vocabulary_;
  std::uint64_t state_ = 42;
};

inline std::string make_page(int i, Words& words) {
  std::string out = "---\ntype: note\ntags: [" + words.next() + ", " + words.next() + "]\n---\n# Page " +
                    std::to_string(i) + "\n";
  int in_section = 0;
  while (out.size() < 2048) {
    std::string line;
    for (int w = 0; w < 12; ++w) line += (w ? " " : "") + words.next();
    out += line + ".\n";
    if (++in_section == 4) {
      out += "\n## " + words.next() + " " + words.next() + "\n";
      in_section = 0;
    }
  }
  return out;
}

// Writes the vault's pages under root and answers their texts in page order.
inline std::vector<std::string> write_search_vault(const std::filesystem::path& root, int pages) {
  Words words;
  std::vector<std::string> texts;
  for (int f = 0; f < search_folders; ++f) std::filesystem::create_directories(root / ("folder" + std::to_string(f)));
  for (int i = 0; i < pages; ++i) {
    texts.push_back(make_page(i, words));
    std::ofstream(root / search_page_path(i), std::ios::binary) << texts.back();
  }
  return texts;
}

// The store of the vault under `root`, opened and registered for the catch-up;
// false after saying what failed.
inline bool register_search_store(vaultstore::StoreRegistry& registry, const std::filesystem::path& root,
                                  const codec::Ulid& vault) {
  auto opened = vaultstore::open_store(root, vault);
  if (!opened) {
    std::fprintf(stderr, "open_store: %s\n", opened.error().message().c_str());
    return false;
  }
  return static_cast<bool>(registry.insert(vault, opened->store));
}

// A search index in `file` that has taken in the registered vault's journal;
// null after saying what failed.
inline search::SearchIndexHandle caught_up_index(runtime::IoRunner& runner, runtime::BlockingPool& pool,
                                                 vaultstore::StoreRegistry& registry, const codec::Ulid& vault,
                                                 const std::filesystem::path& file) {
  auto handle = search::open_search_index(file);
  if (!handle) return nullptr;
  auto reached = runner.block_on(search::catch_up_search_index(pool, *handle, registry, vault));
  if (!reached || !*reached) {
    std::fprintf(stderr, "catch-up failed\n");
    return nullptr;
  }
  return *handle;
}

}  // namespace nimbrel::bench
