#pragma once
// What the whole-program benchmarks share: a temporary folder, a large pseudo-random file,
// b3sum as the reference, a quiet program runner, and the clock.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace nimbrel::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Resident memory of this process in KiB, now and at its peak; the peak can be set back to
// what is resident now, so that one step's growth can be measured.
inline long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return 0;
}
inline long resident_kib() { return status_kib("VmRSS:"); }
inline long peak_kib() { return status_kib("VmHWM:"); }
inline void reset_peak_kib() { std::ofstream("/proc/self/clear_refs") << "5"; }

class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("nimbrel-bench-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `size` bytes (a multiple of 4 MiB) of SplitMix64 output: no structure for a compressor
// or a chunker to find.
inline bool write_pseudo_random(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 19);  // 4 MiB
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
    for (auto& word : block) {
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

// `b3sum --num-threads 1 --no-names FILE`, without a shell in between: the digest text.
inline std::optional<std::string> b3sum(const fs::path& path) {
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


// Syncs the file at `path` to the disk, as a durable download must before it is kept: the
// time it took, or a negative number when it failed.
inline double sync_file(const fs::path& path) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// A page of Markdown words of about `size` bytes, different for each index and the same on
// every run.
inline std::string page_text(std::size_t index, std::size_t size) {
  std::string out = "# Page " + std::to_string(index) + "\n\n";
  std::uint64_t state = 0x9e3779b97f4a7c15ull * (index + 1);
  while (out.size() < size) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    out += "word" + std::to_string(state >> 52) + ((state >> 40) % 12 == 0 ? "\n" : " ");
  }
  out.resize(size);
  return out;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system processor time of a resource usage record, in seconds.
inline double processor_seconds(const struct rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time of this whole process (every thread), in seconds.
inline double process_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return processor_seconds(usage);
}

// One run of a program: whether it exited 0, its wall time and the processor
// time it used (user and system, all threads), in seconds.
struct ProgramRun {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
};

// Runs `argv` (no shell) with its standard output thrown away.
inline ProgramRun timed_run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ProgramRun run;
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall = seconds_since(start);
  run.cpu = processor_seconds(usage);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Two runs one after the other, as one.
inline ProgramRun operator+(const ProgramRun& a, const ProgramRun& b) {
  return {a.ok && b.ok, a.wall + b.wall, a.cpu + b.cpu};
}

// Our program against its baseline, one pair of runs per round; ratios of the medians.
struct Versus {
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;

  void add(const ProgramRun& our_run, const ProgramRun& their_run) {
    ours.push_back(our_run.wall);
    theirs.push_back(their_run.wall);
    ours_cpu.push_back(our_run.cpu);
    theirs_cpu.push_back(their_run.cpu);
  }
  double ratio() const { return median(ours) / median(theirs); }
  void print_processor_time() const {
    const double a = median(ours_cpu), b = median(theirs_cpu);
    std::printf("processor time: %.2f ms against %.2f ms; ratio %.2f\n", a * 1e3, b * 1e3, b > 0 ? a / b : 0.0);
  }
};

// True when `argv` ran and exited 0.
inline bool run_quiet(std::vector<std::string> argv) { return timed_run(std::move(argv)).ok; }

// The nimbrel program: the first argument, else ../src/nimbrel beside the benchmark's build
// folder. Empty, after a message, when there is none.
inline fs::path nimbrel_program(int argc, char** argv) {
  fs::path program;
  if (argc > 1) {
    program = argv[1];
  } else {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) program = fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path().parent_path() / "src" / "nimbrel";
  }
  if (program.empty() || !fs::exists(program)) {
    std::fprintf(stderr, "no nimbrel program at %s\n", program.c_str());
    return {};
  }
  return program;
}

}  // namespace nimbrel::bench
