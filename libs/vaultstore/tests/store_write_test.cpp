// What one write records: chunk rows, the journal change and its broadcast,
// and what happens when recording fails part-way.
#include <gtest/gtest.h>

#include <functional>

#include "libs/vaultstore/tests/log_capture.h"
#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

std::int64_t count_rows(VaultIndex& index, const std::string& sql) {
  auto n = index.with_connection([&](sqlite::Connection& db) -> std::int64_t {
    auto s = db.prepare(sql);
    if (!s || !*s->step()) return -1;
    return *s->column_int64(0);
  });
  return n ? *n : -1;
}

// Makes every insert into `table` fail with `text`.
void refuse_inserts(VaultIndex& index, const std::string& table, const std::string& text) {
  auto made = index.with_connection([&](sqlite::Connection& db) {
    return db.exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                   " BEGIN SELECT RAISE(ABORT, '" + text + "'); END;");
  });
  ASSERT_TRUE(made && *made);
}

struct RecordCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;  // earlier writes
  std::string path;
  std::string bytes;
  std::int64_t new_chunk_rows;
  bool journaled;
};

class WhatAWriteRecords : public testing::StoreFixture, public ::testing::WithParamInterface<RecordCase> {
 protected:
  void SetUp() override { open(); }
  VaultIndex& index() { return *(*registry.get(vault_id))->index; }
  std::int64_t chunk_rows() { return count_rows(index(), "SELECT COUNT(*) FROM chunks"); }
  std::int64_t head() { return count_rows(index(), "SELECT COALESCE(MAX(rev), 0) FROM journal"); }
};

TEST_P(WhatAWriteRecords, ChunkRowsAndJournal) {
  const auto& c = GetParam();
  for (const auto& [path, bytes] : c.before) {
    ASSERT_TRUE(write(path, bytes));
  }
  const auto rows = chunk_rows();
  const auto rev = head();
  auto receiver = registry.subscribe(vault_id);

  auto written = write(c.path, c.bytes);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read_file(vault.at(c.path)), c.bytes);
  EXPECT_EQ(chunk_rows() - rows, c.new_chunk_rows);
  EXPECT_EQ(head(), rev + (c.journaled ? 1 : 0));
  auto sent = receiver.try_receive();
  EXPECT_EQ(sent.has_value(), c.journaled);
  if (c.journaled) {
    EXPECT_EQ(written->rev, static_cast<std::uint64_t>(rev + 1));
    EXPECT_EQ(sent->path, c.path);
    EXPECT_EQ(sent->rev, written->rev);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WhatAWriteRecords,
    ::testing::Values(
        RecordCase{"NewContent", {}, "a.md", "hello", 1, true},
        RecordCase{"EmptyFile", {}, "Folder/empty.md", "", 0, true},
        // The content's list is stored once, under its hash.
        RecordCase{"SameContentAtASecondPath", {{"a.md", "hello"}}, "b.md", "hello", 0, true},
        RecordCase{"ContentTheVaultHeldBefore", {{"a.md", "hello"}, {"a.md", "other"}}, "a.md", "hello", 0,
                   true},
        RecordCase{"UnchangedBytes", {{"a.md", "hello"}}, "a.md", "hello", 0, false},
        RecordCase{"IgnoredPath", {{".nimbrelignore", "*.log\n"}}, "run.log", "hello", 0, false},
        RecordCase{"DeviceRules", {}, ".nimbrel/ignore.local", "x\n", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

class StoreWrite : public testing::StoreFixture {
 protected:
  void SetUp() override { open(); }
  VaultIndex& index() { return *(*registry.get(vault_id))->index; }
};

TEST_F(StoreWrite, AChunkListThatCannotBeRecordedDoesNotFailTheWrite) {
  testing::LogCapture logs;
  refuse_inserts(index(), "chunks", "chunks refused");
  auto written = write("a.md", "hello");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->rev, 1u);
  EXPECT_EQ(run(registry.entry(vault_id, "a.md"))->hash, written->hash);
  EXPECT_EQ(count_rows(index(), "SELECT COUNT(*) FROM chunks"), 0);
  if (logs.ok()) {
    EXPECT_TRUE(logs.holds("\"message\":\"could not record the chunk list\",\"path\":\"a.md\""))
        << logs.text();
    EXPECT_TRUE(logs.holds("chunks refused")) << logs.text();
  }
}

// A write whose journal record fails after its file was moved into place puts the disk back,
// so the write fails whole: the old bytes of a replaced page, no file for a new one. Nothing
// is published or left staged, and the copy's next open finds nothing to rescan.
TEST_F(StoreWrite, AJournalFailurePutsTheDiskBack) {
  auto first = write("a.md", "old");
  ASSERT_TRUE(first);
  auto receiver = registry.subscribe(vault_id);
  refuse_inserts(index(), "journal", "journal refused");
  struct Case {
    const char* path;
    std::optional<std::uint64_t> parent;
    std::optional<std::string> before;  // none: no file there
  };
  for (const Case& c : {Case{"a.md", first->rev, "old"}, Case{"Notes/new.md", 0, std::nullopt}}) {
    SCOPED_TRACE(c.path);
    auto failed = write(c.path, "new", testing::parent(*c.parent));
    EXPECT_EQ(failed.error(), io_other("index.db: journal refused"));
    if (c.before) {
      EXPECT_EQ(read_file(vault.at(c.path)), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(vault.at(c.path)));
    }
    EXPECT_TRUE(fs::is_empty(vault.at(".nimbrel/tmp")));
  }
  EXPECT_EQ(*run(registry.entry(vault_id, "a.md")), *first);
  EXPECT_EQ(receiver.try_receive().error().kind, runtime::BroadcastError::Kind::empty);
  open();
  EXPECT_EQ(rescanned_at_open, std::nullopt);
  EXPECT_TRUE(run(registry.rescan(vault_id))->empty());
}

TEST_F(StoreWrite, OnlyTheRootRuleFileRescans) {
  ASSERT_TRUE(write(".nimbrelignore", "*.log\n"));  // rev 1
  write_file(vault.at("made-outside.md"), "outside");
  write_file(vault.at("kept.log"), "log");
  auto receiver = registry.subscribe(vault_id);

  // A rule file in a sub-folder (one where the path rules let a dot-file be) is an
  // ordinary file: no rescan picks up the page.
  auto nested = write(".obsidian/.nimbrelignore", "");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->rev, 2u);
  EXPECT_FALSE(run(registry.entry(vault_id, "made-outside.md")));

  // At the root the rules are reloaded and the copy rescanned under them.
  auto root = write(".nimbrelignore", "*.tmp\n");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->rev, 3u);
  std::vector<std::pair<std::uint64_t, std::string>> sent;
  while (auto change = receiver.try_receive()) sent.emplace_back(change->rev, change->path);
  EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::string>>{
                      {2, ".obsidian/.nimbrelignore"},
                      {3, ".nimbrelignore"},
                      {4, "kept.log"},
                      {5, "made-outside.md"}}));
  EXPECT_EQ(run(registry.entry(vault_id, "kept.log"))->rev, 4u);
}

// A write or delete that asks for it is refused, as a stale parent is, when the disk holds
// an edit the index has not seen: a file changed, made or removed behind the store's back.
TEST_F(StoreWrite, DiskAsIndexedRefusesWhatTheIndexHasNotSeen) {
  WriteIntent careful;
  careful.disk_as_indexed = true;
  ASSERT_TRUE(write("seen.md", "as indexed"));
  ASSERT_TRUE(write("seen.md", "replaced", careful));  // nothing moved: it goes
  EXPECT_TRUE(run(registry.journal_holds(vault_id, "seen.md", contracts::hash_bytes(std::string_view("as indexed")))));
  EXPECT_FALSE(*run(registry.journal_holds(vault_id, "seen.md", contracts::hash_bytes(std::string_view("never")))));

  struct Case {
    std::string name;
    std::function<void()> behind_the_back;
    bool remove;
  };
  const std::vector<Case> cases{
      {"changed, then written", [&] { write_file(vault.at("seen.md"), "an outside edit"); }, false},
      {"changed, then deleted", [&] { write_file(vault.at("seen.md"), "an outside edit"); }, true},
      {"made, then written", [&] { write_file(vault.at("new.md"), "made outside"); }, false},
      {"removed, then written", [&] { fs::remove(vault.at("seen.md")); }, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(write("seen.md", "as indexed"));
    fs::remove(vault.at("new.md"));
    k.behind_the_back();
    const std::string path = k.name.starts_with("made") ? "new.md" : "seen.md";
    const auto before = fs::exists(vault.at(path)) ? read_file(vault.at(path)) : std::string();
    auto done = k.remove ? run(registry.remove(vault_id, path, careful)) : write(path, "from the server", careful);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is<StoreError::Conflict>()) << done.error().message();
    EXPECT_EQ(fs::exists(vault.at(path)) ? read_file(vault.at(path)) : std::string(), before);
    // Indexed again, the same operation goes.
    ASSERT_TRUE(run(registry.rescan(vault_id)));
    if (!k.remove) {
      EXPECT_TRUE(write(path, "from the server", careful));
    }
  }
}

// A single write's journal commit is flushed with a later one: what a power cut can take from
// the journal is the revisions after the last flush, never the reservation made with it. So
// a run that was not closed leaves the next run a floor that no revision is given below
// again, and a run closed in order leaves none.
TEST_F(StoreWrite, RevisionsLostToAPowerCutAreNeverGivenAgain) {
  ASSERT_TRUE(write("a.md", "one"));
  ASSERT_TRUE(write("b.md", "two"));
  ASSERT_TRUE(write("c.md", "three"));
  EXPECT_EQ(count_rows(index(), "PRAGMA synchronous"), 2) << "FULL again for everything else";
  (void)registry.close(vault_id);
  open();
  auto after_close = write("d.md", "four");
  ASSERT_TRUE(after_close) << after_close.error().message();
  EXPECT_EQ(after_close->rev, 4u) << "a run closed in order leaves no gap";
  const std::int64_t reserved =
      count_rows(index(), "SELECT CAST(value AS INTEGER) FROM store_meta WHERE key = 'revs_reserved'");
  EXPECT_GE(reserved, 4);
  (void)registry.close(vault_id);

  // What a power cut may leave: the reservation of revision 2's flush, revisions 3 and 4 gone.
  {
    auto db = sqlite::Connection::open(vault.at(std::string(index_file)), {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DELETE FROM journal WHERE rev >= 3;"
                         "UPDATE store_meta SET value = '1026' WHERE key = 'revs_reserved'"));
  }
  open();
  auto after_cut = write("e.md", "five");
  ASSERT_TRUE(after_cut) << after_cut.error().message();
  EXPECT_EQ(after_cut->rev, 1027u);
}

}  // namespace
}  // namespace nimbrel::vaultstore
