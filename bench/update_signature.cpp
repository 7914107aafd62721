// Checking a downloaded update: verify_update_file on a 200 MiB file read from disk
// (size, SHA-256 and a prehashed minisign signature) against `minisign -Vqm` on the same
// file, both with the file in the page cache; best of several runs each. Also shown: the
// processor time of each (ours on two threads, minisign on one), which tells what a loaded
// machine does to the wall times.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "app/updates/file_swap.h"
#include "app/updates/update_signature.h"
#include "bench/bench_support.h"

namespace {

using namespace nimbrel::bench;
namespace updates = nimbrel::app::updates;

// Makes a throwaway file, key pair and signature with the minisign tool, confirms that both
// verifiers accept them, then times the two in turn. A second part measures the memory
// verify_update_file needs for legacy signatures, and whether it accepts one from the known key
// and refuses one from another. Failed set-up, a failed verification or a miss in the second part
// gives a failing exit, while a missed speed goal is only printed.
constexpr std::uint64_t file_size = 200ull << 20;

constexpr int runs = 5;

}  // namespace

int main() {
  TempDir dir("update-signature");
  if (dir.path().empty()) return 1;
  const fs::path file = dir.path() / "release.bin";
  const fs::path pub = dir.path() / "key.pub";
  const fs::path sec = dir.path() / "key.sec";
  const fs::path sig = dir.path() / "release.bin.minisig";
  // Each step needs what the one before it wrote, and the chain stops at the first failure. -W
  // makes a key without a password, so signing does not prompt. The trusted comment carries the
  // same version and target that verify_update_file is given later.
  if (!write_pseudo_random(file, file_size) ||
      !run_quiet({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}) ||
      !run_quiet({"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string(), "-t",
                  "version:1.0.0\ttarget:linux-x86_64"})) {
    std::fprintf(stderr, "update signature bench: minisign is needed (Debian package minisign)\n");
    return 1;
  }
  auto pub_text = updates::read_whole_file(pub);
  auto sig_text = updates::read_whole_file(sig);
  if (!pub_text || !sig_text) return 1;
  auto key = updates::decode_public_key(pub_text->bytes);
  if (!key) return 1;
  const std::vector<updates::UpdateKey> keys{*key};

  std::string sha;
  {
    // The block frees the 200 MiB of file contents as soon as the hash is known, before anything
    // is measured.
    auto bytes = updates::read_whole_file(file);
    if (!bytes) return 1;
    sha = updates::sha256_hex(updates::as_bytes(bytes->bytes));
  }
  const auto verify = [&]() -> bool {
    auto verified =
        updates::verify_update_file(keys, file, "linux-x86_64", file_size, sha, sig_text->bytes, "1.0.0");
    // There are two levels: the outer result can hold an error, and the inner one has a value only
    // when the update is accepted. Both are required here.
    return verified && verified->has_value();
  };
  // This untimed round shows that both verifiers accept the file before their times are compared,
  // and reads it once so that the timed runs can find it in the page cache.
  if (!verify() || !run_quiet({"minisign", "-Vqm", file.string(), "-p", pub.string(), "-x", sig.string()})) {
    std::fprintf(stderr, "update signature bench: the signature does not verify\n");
    return 1;
  }

  double ours_best = 1e9, minisign_best = 1e9, ours_cpu = 1e9, minisign_cpu = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const double cpu_start = process_seconds();
    if (!verify()) return 1;
    ours_best = std::min(ours_best, seconds_since(start));
    // Wall and processor minimums are kept separately, so the two figures printed for one verifier
    // may come from different runs.
    ours_cpu = std::min(ours_cpu, process_seconds() - cpu_start);
    const auto tool = timed_run({"minisign", "-Vqm", file.string(), "-p", pub.string(), "-x", sig.string()});
    if (!tool.ok) return 1;
    minisign_best = std::min(minisign_best, tool.wall);
    minisign_cpu = std::min(minisign_cpu, tool.cpu);
  }
  const double ratio = ours_best / minisign_best;
  std::printf("Update check of a 200 MiB file read from disk (size, SHA-256, prehashed signature), best of %d\n", runs);
  std::printf("  verify_update_file       %.3f s (processor time %.3f s)\n", ours_best, ours_cpu);
  std::printf("  minisign -Vqm            %.3f s (processor time %.3f s)\n", minisign_best, minisign_cpu);
  std::printf("  ratio our_time / minisign_time = %.2f (goal <= 1.0: %s)\n", ratio, ratio <= 1.0 ? "met" : "NOT met");

  // A legacy signature covers the file itself; checking it must not hold the file in memory,
  // whether our key made it or another one did.
  const fs::path other_pub = dir.path() / "other.pub";
  const fs::path other_sec = dir.path() / "other.sec";
  const fs::path legacy_sig = dir.path() / "legacy.minisig";
  const fs::path foreign_sig = dir.path() / "foreign.minisig";
  // The second key pair exists only to sign: its public key is never added to keys, so its
  // signature has to be refused.
  if (!run_quiet({"minisign", "-S", "-l", "-s", sec.string(), "-m", file.string(), "-x", legacy_sig.string(), "-t",
                  "version:1.0.0\ttarget:linux-x86_64"}) ||
      !run_quiet({"minisign", "-G", "-W", "-p", other_pub.string(), "-s", other_sec.string()}) ||
      !run_quiet({"minisign", "-S", "-l", "-s", other_sec.string(), "-m", file.string(), "-x", foreign_sig.string(),
                  "-t", "version:1.0.0\ttarget:linux-x86_64"})) {
    return 1;
  }
  bool ok = true;
  for (const auto& [name, path, expect_ok] : {std::tuple{"legacy, our key", legacy_sig, true},
                                              std::tuple{"legacy, another key", foreign_sig, false}}) {
    auto text = updates::read_whole_file(path);
    if (!text) return 1;
    const long before = resident_kib();
    // Without this reset the peak would still include the earlier read of the whole file for its
    // hash, and even a check that streams the file could appear to grow by about 200 MiB.
    reset_peak_kib();
    auto verified = updates::verify_update_file(keys, file, "linux-x86_64", file_size, sha, text->bytes, "1.0.0");
    const double growth = static_cast<double>(peak_kib() - before) / 1024;
    // For the other key the check must finish without an error and yield no value; an error counts
    // as a wrong verdict in both cases.
    const bool right = verified && verified->has_value() == expect_ok;
    std::printf("  %-22s %s, peak memory growth %.0f MiB for a %llu MiB file (goal <= 32: %s)\n", name,
                right ? "as expected" : "WRONG VERDICT", growth, static_cast<unsigned long long>(file_size >> 20),
                growth <= 32 ? "met" : "NOT met");
    // A miss is remembered rather than returned at once, so the second case is still measured and
    // printed.
    ok = ok && right && growth <= 32;
  }
  return ok ? 0 : 1;
}
