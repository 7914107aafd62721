// What one write records: chunk rows, the journal change and its broadcast,
// and what happens when recording fails part-way.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "libs/vaultstore/tests/log_capture.h"
#include "libs/vaultstore/tests/store_fixture.h"
#include "libs/vaultstore/tests/system_call_faults.h"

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

// A failure at any step of an overwrite or of a new page's write ends with the disk put back
// and the index agreeing with it, or, where the disk cannot be put back (no hard link kept the
// old bytes), with the copy marked so that its next open rescans. The syncs are numbered from
// the staged file's own: 2 is the folder's after the rename, 3 the put-back's.
TEST_F(StoreWrite, AFailureAtAnyStepLeavesDiskAndIndexAgreeingOrTheCopyMarked) {
  const std::string eio = "io: Input/output error";
  const std::string written_but = "io: the file was written but its change could not be recorded (";
  const std::string rescanned = "); the copy is rescanned when it next opens";
  struct Case {
    const char* name;
    bool new_file;
    int link_error;           // 0: the link is made
    int first_sync, last_sync;  // the syncs that fail; 0: none
    bool record_refused;
    std::string error;        // empty: the write goes
    bool new_on_disk;
    bool marked;
  };
  const std::vector<Case> cases{
      {"the staged file's sync", false, 0, 1, 1, false, eio, false, false},
      {"the folder's sync, put back", false, 0, 2, 2, false, eio, false, false},
      {"the folder's sync and the put-back's", false, 0, 2, 99, false, eio, false, true},
      {"no link, nothing else", false, EPERM, 0, 0, false, "", true, false},
      {"no link on a failing disk", false, EIO, 0, 0, false, "", true, false},
      {"no link, the folder's sync", false, EOPNOTSUPP, 2, 2, false, written_but + "Input/output error" + rescanned,
       true, true},
      {"no link, the record", false, EXDEV, 0, 0, true, written_but + "index.db: journal refused" + rescanned, true,
       true},
      {"new page, the folder's sync, removed", true, 0, 2, 2, false, eio, false, false},
      {"new page, both syncs", true, 0, 2, 99, false, eio, false, true},
      {"new page, the record, removed", true, EPERM, 0, 0, true, "io: index.db: journal refused", false, false},
  };
  const auto expect_indexed = [&](const std::string& path, const std::optional<std::string>& bytes) {
    auto entry = run(registry.entry(vault_id, path));
    if (!bytes) {
      EXPECT_FALSE(entry) << "indexed but not on disk";
      return;
    }
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->hash, contracts::hash_bytes(std::string_view(*bytes))) << "index and disk disagree";
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "page" + std::to_string(++n) + ".md";
    if (!c.new_file) {
      ASSERT_TRUE(write(path, "old"));
    }
    {
      testing::SystemCallFaults faults;
      if (c.link_error) faults.refuse_links(c.link_error);
      if (c.first_sync) faults.fail_syncs(c.first_sync, c.last_sync);
      if (c.record_refused) refuse_inserts(index(), "journal", "journal refused");
      auto written = write(path, "new");
      if (c.error.empty()) {
        EXPECT_TRUE(written) << written.error().message();
      } else {
        EXPECT_EQ(written ? std::string("success") : written.error().message(), c.error);
      }
      if (c.record_refused) {
        ASSERT_TRUE(index().with_connection([](sqlite::Connection& db) { return db.exec("DROP TRIGGER refuse_journal"); }));
      }
    }
    const std::optional<std::string> disk =
        fs::exists(vault.at(path)) ? std::optional(read_file(vault.at(path))) : std::nullopt;
    EXPECT_EQ(disk, c.new_on_disk ? std::optional<std::string>("new")
                                  : c.new_file ? std::nullopt : std::optional<std::string>("old"));
    EXPECT_TRUE(fs::is_empty(vault.at(".nimbrel/tmp"))) << "a staged file or a kept link is left";
    if (!c.marked) expect_indexed(path, disk);
    open();
    EXPECT_EQ(rescanned_at_open.has_value(), c.marked);
    expect_indexed(path, disk);
  }
}

// A batch (a pull) whose files are placed but whose record fails on a full disk or a spent
// quota keeps that kind, so the user is told to free space; any other failure stays the
// store's own. Either way the text says the files were written and the next open rescans.
TEST_F(StoreWrite, AFullDiskAfterABatchWasPlacedKeepsItsKind) {
  const struct {
    int error;
    std::errc kind;
    const char* text;
  } cases[] = {
      {ENOSPC, std::errc::no_space_on_device, "No space left on device"},
      {EDQUOT, std::errc::no_space_on_device, "Disk quota exceeded"},
      {EIO, std::errc(0), "Input/output error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = "pulled" + std::to_string(++n) + ".md";
    auto staged = stage_bytes(vault.root, "pulled");
    ASSERT_TRUE(staged) << staged.error().message();
    std::vector<StagedPut> puts;
    puts.push_back(StagedPut{path, std::move(*staged), {}});
    {
      testing::SystemCallFaults faults;
      faults.fail_syncs(1, 1, c.error);
      auto batch = run(registry.commit_staged(vault_id, std::move(puts)));
      ASSERT_FALSE(batch);
      EXPECT_EQ(batch.error().message(), std::string("io: the files were written but its change could not be recorded (") +
                                             c.text + "); the copy is rescanned when it next opens");
      EXPECT_EQ(io_code_of(batch.error()), c.kind == std::errc(0) ? std::error_code() : std::make_error_code(c.kind));
    }
    open();
    EXPECT_TRUE(rescanned_at_open.has_value());
    EXPECT_TRUE(run(registry.entry(vault_id, path)));
  }
}

// Where the file system gives a file no second name, a page is still overwritten and a
// server's update still lands, pulled alone (a write that wants the disk as indexed) or in a
// batch; the log says once that writes go without their put-back.
TEST_F(StoreWrite, WithoutHardLinksPagesAreOverwrittenAndUpdatesPulled) {
  testing::LogCapture logs;
  testing::SystemCallFaults faults;
  ASSERT_TRUE(write("page.md", "first"));
  for (const int error : {EPERM, EOPNOTSUPP, EMLINK, EXDEV}) {
    SCOPED_TRACE(std::strerror(error));
    faults.refuse_links(error);
    const std::string tag = std::to_string(error);
    auto edited = write("page.md", "edited " + tag);
    ASSERT_TRUE(edited) << edited.error().message();

    WriteIntent pull;
    pull.origin = contracts::ChangeOrigin::replica();
    pull.parent_rev = edited->rev;
    pull.disk_as_indexed = true;
    auto pulled = write("page.md", "pulled " + tag, pull);
    ASSERT_TRUE(pulled) << pulled.error().message();
    EXPECT_EQ(read_file(vault.at("page.md")), "pulled " + tag);

    auto staged = stage_bytes(vault.root, "batched " + tag);
    ASSERT_TRUE(staged) << staged.error().message();
    pull.parent_rev = pulled->rev;
    std::vector<StagedPut> puts;
    puts.push_back(StagedPut{"page.md", std::move(*staged), pull});
    auto batch = run(registry.commit_staged(vault_id, std::move(puts)));
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_FALSE(batch->failed) << batch->failed->message();
    EXPECT_EQ(read_file(vault.at("page.md")), "batched " + tag);
    EXPECT_EQ(run(registry.entry(vault_id, "page.md"))->hash,
              contracts::hash_bytes(std::string_view("batched " + tag)));
  }
  if (logs.ok()) {
    EXPECT_EQ(logs.count({"the copy's file system refuses hard links"}), 1) << logs.text();
  }
  open();
  EXPECT_EQ(rescanned_at_open, std::nullopt);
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
