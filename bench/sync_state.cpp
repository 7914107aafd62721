// record_files writing 100,000 files' File and Chunks records in batches of 64, against the
// sqlite3 program running the same statements in transactions of 64 on a database of the
// same schema and pragmas. Goal: ratio <= 1.3.
#include <cstdio>
#include <fstream>

#include "bench/bench_support.h"
#include "libs/syncclient/state/sync_state.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
namespace sc = nimbrel::syncclient;

namespace {

// The batch counts records, not files. Each file has a File and a Chunks record, so a batch of 64
// holds 32 files, and 100,000 files make 3,125 batches.
constexpr int files = 100'000, batch = 64, chunks_per_file = 2;

// Gives a distinct 64-digit hex text for each pair: hash_text(1, 9) repeats "0000000100000009"
// four times. The buffer holds 16 digits and the closing zero, and 16 divides 64, so the loop ends
// at exactly 64.
std::string hash_text(int i, int k) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", i, k);
  std::string out;
  while (out.size() < 64) out += buf;
  return out;
}

// The number in the name keeps paths unique while the files spread over 100 folders: 205 gives
// "folder5/note205.md".
std::string path_of(int i) { return "folder" + std::to_string(i % 100) + "/note" + std::to_string(i) + ".md"; }

}  // namespace

int main() {
  nb::TempDir temp("sync-state");
  nimbrel::runtime::IoRunner runner{1};
  // Declared before the state that is opened on it, so it is destroyed after that state.
  nimbrel::runtime::BlockingPool pool{2};
  auto state = runner.block_on(sc::SyncState::open(pool, temp.path() / "sync.db"));
  if (!state || !*state) return 1;

  // This span also covers building the records and their hashes. The script for sqlite3 is written
  // before its run is timed, but that run includes starting the program, parsing the text and
  // creating the tables.
  auto start = nb::Clock::now();
  for (int from = 0; from < files; from += batch / 2) {
    std::vector<sc::BaseRecord> records;
    for (int i = from; i < from + batch / 2 && i < files; ++i) {
      // The 9 lies outside the chunk numbers 0 and 1, so a file's hash never equals one of its
      // chunks'. The script below repeats the same 9 and 7 to store equal rows.
      records.push_back(sc::base_record::File{path_of(i), *nimbrel::contracts::ContentHash::from_hex(hash_text(i, 9)), 7});
      std::vector<nimbrel::contracts::ChunkRef> chunks;
      for (int k = 0; k < chunks_per_file; ++k)
        chunks.push_back({*nimbrel::contracts::ContentHash::from_hex(hash_text(i, k)), 65536});
      records.push_back(sc::base_record::Chunks{path_of(i), std::move(chunks)});
    }
    // Each batch is waited for before the next is built, so batches follow one another as the
    // script's transactions do.
    auto done = runner.block_on((*state)->record_files(std::move(records)));
    if (!done || !*done) return 1;
  }
  const double ours = nb::seconds_since(start);

  // The same statements for sqlite3, in transactions of 64 records.
  const auto script = temp.path() / "script.sql";
  {
    // The stream lives in its own block so that it is flushed and closed before sqlite3 reads the
    // script.
    std::ofstream out(script);
    out << "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;\n"
           "CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, rev INTEGER NOT NULL, hash TEXT NOT NULL);\n"
           "CREATE TABLE IF NOT EXISTS chunks (path TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (path, seq));\n"
           "CREATE INDEX IF NOT EXISTS chunks_hash ON chunks(hash);\n";
    for (int i = 0; i < files; ++i) {
      // Opens a transaction at files 0, 32, 64 and so on; the matching COMMIT follows files 31,
      // 63, 95.
      if (i % (batch / 2) == 0) out << "BEGIN DEFERRED;\n";
      // The paths and hashes go in unescaped, which works because path_of and hash_text produce no
      // quotes. A file's old chunks are deleted before the new ones go in, which keeps the key
      // (path, seq) free.
      out << "INSERT INTO files(path, rev, hash) VALUES ('" << path_of(i) << "', 7, '" << hash_text(i, 9)
          << "') ON CONFLICT(path) DO UPDATE SET rev = excluded.rev, hash = excluded.hash;\n"
          << "DELETE FROM chunks WHERE path = '" << path_of(i) << "';\n";
      for (int k = 0; k < chunks_per_file; ++k)
        out << "INSERT INTO chunks(path, seq, hash, size) VALUES ('" << path_of(i) << "', " << k << ", '"
            << hash_text(i, k) << "', 65536);\n";
      // The second condition closes a last, shorter batch. With 100,000 files the final batch is
      // full, so both conditions hold at once.
      if (i % (batch / 2) == batch / 2 - 1 || i == files - 1) out << "COMMIT;\n";
    }
  }
  // Uses a database of its own, so it starts as empty as sync.db did.
  auto sqlite = nb::timed_run({"sqlite3", (temp.path() / "plain.db").string(), ".read " + script.string()});
  if (!sqlite.ok) {
    std::fprintf(stderr, "sqlite3 failed\n");
    return 1;
  }
  std::printf("%d files' File and Chunks records in batches of %d: record_files %.2f s; sqlite3 %.2f s; ratio %.2f "
              "(goal <= 1.3)\n",
              files, batch, ours, sqlite.wall, ours / sqlite.wall);
  return 0;
}
