// Writing 10,000 pages of 2 KiB through the vault store against writing the same
// files in a plain loop of write, fsync and rename. Goal: ratio <= 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
namespace vs = nimbrel::vaultstore;

namespace {

// 10,000 pages over 10 folders put 1,000 in each; of the three rounds only the fastest time of
// each side counts.
constexpr int pages = 10'000, folders = 10, repeats = 3;

// Page 1234 goes to folder4/page1234.md, since 1234 % 10 is 4.
std::string path_of(int i) { return "folder" + std::to_string(i % folders) + "/page" + std::to_string(i) + ".md"; }

std::string page_of(int i, int round) {
  std::string line = "page " + std::to_string(i) + " round " + std::to_string(round) + "\n";
  std::string out;
  while (out.size() + line.size() <= 2048) out += line;
  out.resize(2048, '.');
  return out;
}

// Same files, same durability as the store's staging: a temporary file written,
// flushed to disk and renamed into place.
bool plain_loop(const nb::fs::path& root, int round) {
  // Staging inside root keeps both names on one file system, which rename needs.
  const auto tmp = root / ".tmp";
  nb::fs::create_directories(tmp);
  for (int f = 0; f < folders; ++f) nb::fs::create_directories(root / ("folder" + std::to_string(f)));
  for (int i = 0; i < pages; ++i) {
    const std::string body = page_of(i, round);
    const auto staged = tmp / (std::to_string(i) + ".part");
    // O_EXCL turns a part file left under this name into a failure instead of overwriting it.
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure, and fsync is reached only once all 2,048 bytes are
    // written.
    const bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(staged.c_str(), (root / path_of(i)).c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

int main() {
  const auto vault_id = *nimbrel::codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  nimbrel::runtime::IoRunner runner{1};
  nimbrel::runtime::BlockingPool pool{2};
  double store_best = 1e9, plain_best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    {
      nb::TempDir temp("write-store");
      auto opened = vs::open_store(temp.path(), vault_id);
      if (!opened) {
        std::fprintf(stderr, "open_store: %s\n", opened.error().message().c_str());
        return 1;
      }
      vs::StoreRegistry registry{pool};
      if (!registry.insert(vault_id, opened->store)) return 1;
      // Opening and registering the store stay outside the timing; the plain side's clock also
      // covers making its folders.
      const auto start = nb::Clock::now();
      for (int i = 0; i < pages; ++i) {
        auto written = runner.block_on(registry.write(vault_id, path_of(i), vs::bytes_stream(page_of(i, r)), {}));
        // The outer value and the one inside it must both hold before the page counts as written.
        if (!written || !*written) {
          std::fprintf(stderr, "store write %d failed\n", i);
          return 1;
        }
      }
      store_best = std::min(store_best, nb::seconds_since(start));
    }
    {
      nb::TempDir temp("write-plain");
      const auto start = nb::Clock::now();
      if (!plain_loop(temp.path(), r)) {
        std::fprintf(stderr, "plain loop failed\n");
        return 1;
      }
      plain_best = std::min(plain_best, nb::seconds_since(start));
    }
  }
  // The goal is only printed: 3.0 s against 2.0 s gives 1.50, and a ratio above 2 still exits with
  // 0.
  std::printf("%d pages of 2 KiB: store %.3f s; write+fsync+rename loop %.3f s; ratio %.2f (goal <= 2)\n",
              pages, store_best, plain_best, store_best / plain_best);
  return 0;
}
