// import_run of a folder of 10,000 small files and 10 of 50 MiB into a fresh copy, through
// run_command, against a plain loop that reads each file and writes it with write, fsync and
// rename. Goal <= 1.3. Then a folder holding one 1 GiB file: the import's memory grows by less
// than 64 MiB.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "app/commands/run_command.h"
#include "app/vaults/open_copy.h"
#include "bench/bench_support.h"
#include "bench/owned_vault_state.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
using namespace nimbrel;

namespace {

constexpr std::string_view vault_text = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";
constexpr int small_files = 10000;
constexpr int large_files = 10;
constexpr std::uint64_t large_size = std::uint64_t{50} << 20;

// The baseline for one file: reads it whole into memory, writes a temporary neighbour, syncs it
// and renames it into place. The sync comes before the rename so that the final name is not given
// to contents still waiting to be written out.
bool copy_synced(const nb::fs::path& from, const nb::fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string temp = to.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // A short write counts as failure, and && then skips the fsync. The descriptor is closed either
  // way.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(temp.c_str(), to.c_str()) == 0;
}

}  // namespace

// Runs two measurements on one open copy: time for a folder of 10,010 files against the plain
// loop, then memory for a single large file.
int main() {
  nb::TempDir temp("import");
  if (temp.path().empty()) return 1;
  const nb::fs::path source = temp.path() / "source";
  for (int n = 0; n < small_files; ++n) {
    // The remainder spreads the notes over 100 folders of 100 files each: number 1234 becomes
    // "d34/note 1234.md".
    const nb::fs::path path = source / ("d" + std::to_string(n % 100)) / ("note " + std::to_string(n) + ".md");
    nb::fs::create_directories(path.parent_path());
    std::ofstream(path) << "# Note " << n << "\n\nA small page of the folder, number " << n << ".\n";
  }
  nb::fs::create_directories(source / "large");
  for (int n = 0; n < large_files; ++n) {
    if (!nb::write_pseudo_random(source / "large" / ("blob" + std::to_string(n) + ".bin"), large_size)) return 1;
  }
  const nb::fs::path root = temp.path() / "copy";
  nb::fs::create_directories(root);

  auto pool = std::make_shared<runtime::BlockingPool>(2);
  runtime::IoRunner runner(2);
  auto state = nb::owned_vault_state(vault_text, root, temp.path() / "data", pool);
  if (!state) return 1;
  (void)runner.block_on(app::open_all_copies(state));

  auto seconds = [](nb::Clock::time_point start) { return std::chrono::duration<double>(nb::Clock::now() - start).count(); };
  auto start = nb::Clock::now();
  auto imported = runner.block_on(app::commands::run_command(
      state, "import_run", {{"source", "folder"}, {"path", source.string()}, {"vault", vault_text}}));
  const double command = seconds(start);
  // There are two layers of failure: imported is empty when the task itself did not finish, and
  // holds an error when the command refused. Only the second has a message to print.
  if (!imported || !*imported) {
    std::fprintf(stderr, "import_run failed: %s\n", imported && !*imported ? (*imported).error().message().c_str() : "task");
    return 1;
  }
  // A reference into the JSON held by imported, which therefore has to stay alive and unchanged
  // until the report is printed.
  const auto& report = (**imported)["collections"][0];
  const nb::fs::path plain = temp.path() / "plain";
  start = nb::Clock::now();
  std::size_t copied = 0;
  for (const auto& entry : nb::fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    // Keeps the layout below source, so "source/d34/note 1234.md" goes to "plain/d34/note
    // 1234.md".
    const nb::fs::path to = plain / nb::fs::relative(entry.path(), source);
    nb::fs::create_directories(to.parent_path());
    copied += copy_synced(entry.path(), to);
  }
  const double loop = seconds(start);
  std::printf("import_run: %s files written, %s bytes, in %.3f s; plain loop of %zu files %.3f s, ratio %.2f (goal <= 1.3)\n",
              report["written"].dump().c_str(), report["bytes"].dump().c_str(), command, copied, loop, command / loop);
  // A sibling of source, so the second import sees just this one file.
  const nb::fs::path huge = temp.path() / "huge";
  nb::fs::create_directories(huge);
  if (!nb::write_pseudo_random(huge / "one.bin", std::uint64_t{1} << 30)) return 1;
  // The peak is reset after the file is generated, so neither that work nor the first import
  // counts towards the growth. The resident size read next is the base line; both are in KiB, so a
  // difference of 20,480 prints as 20.0 MiB.
  nb::reset_peak_kib();
  const long before = nb::resident_kib();
  auto big = runner.block_on(app::commands::run_command(
      state, "import_run", {{"source", "folder"}, {"path", huge.string()}, {"vault", vault_text}}));
  if (!big || !*big) return 1;
  const long growth = nb::peak_kib() - before;
  std::printf("import_run of one 1 GiB file: %s written, memory growth %.1f MiB (goal < 64)\n",
              (**big)["collections"][0]["written"].dump().c_str(), static_cast<double>(growth) / 1024.0);
  (void)runner.block_on(app::close_all_copies(state));
  pool->stop();
  pool->join();
  return 0;
}
