// Memory of reading a JSON answer: the peak resident growth while a manifest page of 16 MiB
// (the most an answer may weigh) is decoded into its record, against the size of its text
// (goal: at most 4 times, the record itself included); and a 60 MiB manifest of the
// smallest tokens against the reader's budget, which must refuse it within about 1.5 times
// the budget (the tape's last doubling).
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "libs/syncclient/http/http_vault_api.h"
#include "libs/syncclient/http/wire.h"
#include "platform/json/reader.h"

namespace {

using Clock = std::chrono::steady_clock;
using nimbrel::bench::peak_kib;
using nimbrel::bench::reset_peak_kib;
using nimbrel::bench::resident_kib;

std::string manifest_page(std::size_t size) {
  std::string page = R"({"journalId": "j", "latestRev": 1, "changes": [)";
  for (std::size_t i = 0; page.size() < size - 400; ++i) {
    if (i) page += ',';
    page += R"({"rev": )" + std::to_string(i + 1) + R"(, "op": "put", "path": "notes/folder )" + std::to_string(i % 97) +
            R"(/page )" + std::to_string(i) +
            R"(.md", "fromPath": null, "hash": "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", )"
            R"("size": 2048, "at": "2024-05-01T12:00:00Z", "origin": {"device": "01HZX3Q9V4T8M2K6J0R5N7W1PB"}})";
  }
  page += R"(], "truncated": false})";
  return page;
}

}  // namespace

int main() {
  namespace sync = nimbrel::syncclient;
  const std::string page = manifest_page(sync::MAX_JSON_REPLY);
  reset_peak_kib();
  const long before = resident_kib();
  auto start = Clock::now();
  auto manifest = sync::read_manifest(page);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double ratio = static_cast<double>(peak_kib() - before) * 1024 / static_cast<double>(page.size());
  if (!manifest) {
    std::fprintf(stderr, "manifest did not decode: %s\n", manifest.error().message().c_str());
    return 1;
  }
  std::printf("manifest page %.1f MiB, %zu changes: %.2f s, peak growth %.2f x its size (goal <= 4)\n",
              static_cast<double>(page.size()) / (1 << 20), manifest->changes.size(), seconds, ratio);
  manifest = {};

  std::string zeros = R"({"journalId": "j", "latestRev": 1, "changes": [0)";
  while (zeros.size() < (std::size_t{60} << 20)) zeros += ",0";
  zeros += "]}";
  reset_peak_kib();
  const long before_zeros = resident_kib();
  start = Clock::now();
  auto refused = sync::read_manifest(zeros);
  const double refuse_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double growth_mib = static_cast<double>(peak_kib() - before_zeros) / 1024;
  std::printf("a manifest of 60 MiB of small tokens: %s in %.2f s, peak growth %.0f MiB (budget %zu MiB)\n",
              refused ? "read" : refused.error().reason.c_str(), refuse_seconds, growth_mib,
              nimbrel::json::detail::default_tape_budget >> 20);
  const bool ok = ratio <= 4 && !refused && growth_mib <= static_cast<double>(nimbrel::json::detail::default_tape_budget >> 20) * 1.6;
  return ok ? 0 : 1;
}
