/*
 * Wraps another VaultStore and hands calls on to it, so a test runs real store behaviour while
 * watching and disturbing it. Reads, writes, listings and renames are logged before the call goes
 * on, so attempts that fail show in the logs too. A test fills the script fields first, runs the
 * code under test, then compares the logs. The inner store is held by reference and must outlive
 * the wrapper.
 */
#pragma once
// Test support: a vault store that forwards to a real one, records what the relink asks
// of it, and plays another writer or a failing listing where a test wants one.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/vaultstore/vault_store.h"

namespace nimbrel::markdown::testing {

using vaultstore::BoxedByteStream;
using vaultstore::ChangePage;
using vaultstore::ChangeReceiver;
using vaultstore::ReadAnswer;
using vaultstore::StoreTask;
using vaultstore::WriteIntent;
using Entry = contracts::Entry;
using Place = std::pair<codec::Ulid, std::string>;

class ScriptedStore final : public vaultstore::VaultStore {
 public:
  explicit ScriptedStore(vaultstore::VaultStore& inner) : inner_(inner) {}

  // Texts another writer puts at a path, one before each write the relink makes there.
  std::map<std::string, std::deque<std::string>> edits_before_write;
  // Listing this vault fails with an I/O error.
  std::optional<codec::Ulid> failing_list;

  // The logs keep call order and repeats; entry, remove, file_paths, journal_id, changes and
  // subscribe leave no trace in them.
  std::vector<Place> reads;
  std::vector<Place> writes;
  std::vector<codec::Ulid> lists;
  std::vector<Place> renames;

  StoreTask<ReadAnswer> read(codec::Ulid vault, std::string path) override {
    reads.emplace_back(vault, path);
    co_return co_await inner_.read(vault, std::move(path));
  }
  StoreTask<Entry> write(codec::Ulid vault, std::string path, BoxedByteStream body, WriteIntent intent) override {
    writes.emplace_back(vault, path);
    // The script is keyed by path alone, so a write to that path in whichever vault uses up a
    // text. With two texts queued, the first two writes each meet a foreign edit and the third
    // goes straight through.
    if (auto edits = edits_before_write.find(path); edits != edits_before_write.end() && !edits->second.empty()) {
      // The text is moved out and its slot popped before the await, so it is played once even when
      // a write then fails.
      std::string other = std::move(edits->second.front());
      edits->second.pop_front();
      WriteIntent anyone;
      std::string at = path;
      auto written = co_await inner_.write(vault, std::move(at), vaultstore::bytes_stream(other), std::move(anyone));
      // When the foreign write fails, its error is returned and the caller's own write is not
      // tried.
      if (!written) co_return fail(std::move(written.error()));
    }
    co_return co_await inner_.write(vault, std::move(path), std::move(body), std::move(intent));
  }
  StoreTask<Entry> entry(codec::Ulid vault, std::string path) override {
    co_return co_await inner_.entry(vault, std::move(path));
  }
  StoreTask<Entry> remove(codec::Ulid vault, std::string path, WriteIntent intent) override {
    co_return co_await inner_.remove(vault, std::move(path), std::move(intent));
  }
  StoreTask<Entry> rename(codec::Ulid vault, std::string from, std::string to, WriteIntent intent) override {
    // Both paths share one log string: renaming a.md to b.md is recorded as "a.md -> b.md".
    renames.emplace_back(vault, from + " -> " + to);
    co_return co_await inner_.rename(vault, std::move(from), std::move(to), std::move(intent));
  }
  StoreTask<std::vector<Entry>> list(codec::Ulid vault, std::string path, bool recursive) override {
    lists.push_back(vault);
    // An empty optional equals no vault, so by default listings go through; a refused one has
    // already been logged.
    if (failing_list == vault) co_return fail(contracts::StoreError::io(std::string("listing refused")));
    co_return co_await inner_.list(vault, std::move(path), recursive);
  }
  StoreTask<std::vector<Result<std::string, contracts::StoreError>>> read_files(codec::Ulid vault,
                                                                                std::vector<std::string> paths,
                                                                                std::uint64_t max_size) override {
    // One entry per path, as single reads would leave, made before paths is moved away.
    for (const std::string& path : paths) reads.emplace_back(vault, path);
    co_return co_await inner_.read_files(vault, std::move(paths), max_size);
  }
  StoreTask<std::vector<std::string>> file_paths(codec::Ulid vault) override {
    co_return co_await inner_.file_paths(vault);
  }
  StoreTask<std::string> journal_id(codec::Ulid vault) override { co_return co_await inner_.journal_id(vault); }
  StoreTask<ChangePage> changes(codec::Ulid vault, std::uint64_t since, std::uint64_t limit) override {
    co_return co_await inner_.changes(vault, since, limit);
  }
  ChangeReceiver subscribe(const codec::Ulid& vault) override { return inner_.subscribe(vault); }

 private:
  vaultstore::VaultStore& inner_;
};

}  // namespace nimbrel::markdown::testing
