#pragma once
// The reply records of the vault API: Manifest (a page of the server journal), Remote (a
// server file's chunk list) and Missing. Read from a whole reply body: one JSON value and
// nothing after it but white space; the first bad field fails the whole reply.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/contracts/chunker.h"
#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::syncclient {

// A change of a page whose path the path rules refuse: it can never be placed here, so it
// is left out of the page rather than failing the whole of it.
struct RefusedChange {
  std::uint64_t rev = 0;
  std::string path;  // as sent
  std::string reason;
};

struct Manifest {
  std::string journal_id;
  std::uint64_t latest_rev = 0;
  std::vector<contracts::Change> changes;  // rev ascending
  bool truncated = false;
  std::vector<RefusedChange> refused;

  // The revision the page reaches: its last change, left-out ones included; latestRev when
  // it has none.
  std::uint64_t reached_rev() const;
};

struct Remote {
  std::uint64_t rev = 0;
  contracts::ContentHash hash;
  std::uint64_t size = 0;
  std::vector<contracts::ChunkRef> chunks;
  friend bool operator==(const Remote&, const Remote&) = default;
};

struct Missing {
  std::vector<contracts::ContentHash> missing;
};

// Changes whose paths the rules refuse go to `refused`.
Result<Manifest, json::Error> read_manifest(std::string_view body);
Result<Remote, json::Error> read_remote(std::string_view body);
Result<Missing, json::Error> read_missing(std::string_view body);

}  // namespace nimbrel::syncclient
