// Whole-file BLAKE3: our file hasher against `b3sum --num-threads 1` on the same 1 GiB
// file, both with the file in the page cache; best of several runs each.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/blake3_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t file_size = 1ull << 30;
constexpr int runs = 5;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "nimbrel-bench-blake3-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write_pseudo_random(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 19);  // 4 MiB
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t written = 0; written < file_size; written += block.size() * 8) {
    for (auto& word : block) {  // splitmix64
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      word = z ^ (z >> 31);
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
  }
  return static_cast<bool>(out.flush());
}

// b3sum's digest of the file, without a shell in between.
std::optional<std::string> b3sum(const fs::path& path) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = "b3sum", threads = "--num-threads", one = "1", no_names = "--no-names",
              file = path.string();
  char* argv[] = {program.data(), threads.data(), one.data(), no_names.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  TempDir dir;
  if (dir.path().empty()) {
    std::fprintf(stderr, "blake3 bench: cannot create a temporary folder\n");
    return 1;
  }
  const fs::path file = dir.path() / "random.bin";
  if (!write_pseudo_random(file)) {
    std::fprintf(stderr, "blake3 bench: cannot write %s\n", file.c_str());
    return 1;
  }

  // Warm the page cache and check that both sides agree before timing anything.
  const auto ours_digest = nimbrel::crypto::blake3_file(file);
  const auto reference = b3sum(file);
  if (!ours_digest || !reference) {
    std::fprintf(stderr, "blake3 bench: %s failed\n", ours_digest ? "b3sum" : "blake3_file");
    return 1;
  }
  if (ours_digest->to_hex() != *reference) {
    std::fprintf(stderr, "blake3 bench: digests differ: ours %s, b3sum %s\n",
                 ours_digest->to_hex().c_str(), reference->c_str());
    return 1;
  }

  double ours_best = 1e9, b3sum_best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const auto digest = nimbrel::crypto::blake3_file(file);
    ours_best = std::min(ours_best, seconds_since(start));
    if (!digest || *digest != *ours_digest) return 1;

    start = Clock::now();
    if (!b3sum(file)) return 1;
    b3sum_best = std::min(b3sum_best, seconds_since(start));
  }

  const double gib = static_cast<double>(file_size) / (1ull << 30);
  const double ratio = b3sum_best / ours_best;
  std::printf("BLAKE3 of a 1 GiB file in the page cache, single thread, best of %d\n", runs);
  std::printf("  digest           %s (b3sum agrees)\n", reference->c_str());
  std::printf("  blake3_file      %.3f s  %.2f GiB/s\n", ours_best, gib / ours_best);
  std::printf("  b3sum -t 1       %.3f s  %.2f GiB/s\n", b3sum_best, gib / b3sum_best);
  std::printf("  ratio b3sum_time / our_time = %.2f (goal >= 0.90: %s)\n", ratio,
              ratio >= 0.9 ? "met" : "NOT met");
  return 0;
}
