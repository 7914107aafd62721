/*
 * Covers the two ways to follow a vault's changes: paged reads of the journal through
 * registry.changes, and live receivers from registry.subscribe. The paging tests put rows straight
 * into the index database with insert_row, which lets them use odd or broken values, and then read
 * them back through the registry. The receiver tests go through write, publish and close, and
 * check what try_receive yields and in which order. Each test starts with a newly opened, empty
 * vault, so revisions begin at 1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

// Well-formed hash text: 64 hex digits. Rows that are meant to be readable need it.
const std::string some_hash(64, 'a');

class JournalFeed : public testing::StoreFixture {
 protected:
  void SetUp() override { open(); }

  // Dereferenced unchecked, so it may only be called while the vault is open.
  std::shared_ptr<OpenStore> store() { return *registry.get(vault_id); }

  // Writes journal rows directly, as another program or an older version could have.
  void insert_row(std::int64_t rev, std::string_view op, std::string_view path, std::string_view from,
                  std::string_view hash, std::int64_t at = 0, std::string_view origin = "\"local\"") {
    // A failing ASSERT inside the lambda leaves the lambda only, and one below leaves only
    // insert_row; the calling test runs on with the failure recorded.
    auto done = store()->index->with_connection([&](sqlite::Connection& db) {
      auto s = db.prepare(
          "INSERT INTO journal(rev, op, path, from_path, hash, size, at, origin)"
          " VALUES (?1, ?2, ?3, ?4, ?5, 3, ?6, ?7)");
      ASSERT_TRUE(s);
      // Empty text stands for SQL NULL in from_path and hash, so a row with an empty but present
      // value cannot be made here.
      auto opt = [](std::string_view v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
      ASSERT_TRUE(s->bind_all(rev, op, path, opt(from), opt(hash), at, origin));
      ASSERT_TRUE(s->execute());
    });
    ASSERT_TRUE(done);
  }

  std::vector<std::uint64_t> revs(const ChangePage& page) {
    std::vector<std::uint64_t> out;
    for (const auto& c : page.changes) out.push_back(c.rev);
    return out;
  }
};

TEST_F(JournalFeed, EmptyJournalAnswersNothing) {
  // A position past the end of the journal is no error, not even the largest unsigned value.
  for (std::uint64_t since : {0ull, 5ull, ~0ull}) {
    auto page = run(registry.changes(vault_id, since, 100));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_TRUE(page->changes.empty());
    EXPECT_EQ(page->latest_rev, 0u);
  }
}

TEST_F(JournalFeed, PagesAreWindowsOfTheJournal) {
  for (std::int64_t rev = 1; rev <= 10; ++rev) insert_row(rev, "put", "n" + std::to_string(rev) + ".md", "", some_hash);
  struct Case {
    std::uint64_t since, limit;
    std::vector<std::uint64_t> want;
  };
  // Revisions are signed in the database. Were the unsigned maximum to wrap to -1 as `since`, the
  // page would hold revisions 1 to 10 instead of none.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const auto& c : std::vector<Case>{{4, 3, {5, 6, 7}},
                                         {10, 5, {}},
                                         {0, 0, {}},
                                         {8, max, {9, 10}},
                                         {max, 10, {}},
                                         {0, 2, {1, 2}}}) {
    auto page = run(registry.changes(vault_id, c.since, c.limit));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(revs(*page), c.want) << "since " << c.since << " limit " << c.limit;
    // latest_rev is the head of the whole journal, not the last revision on the page: it is 10
    // even for the empty pages and for the page that ends at 2.
    EXPECT_EQ(page->latest_rev, 10u);
  }
}

TEST_F(JournalFeed, RowsBecomeChanges) {
  // The stored text "delete" reads back as ChangeOp::remove, and the NULL columns as absent
  // values.
  insert_row(1, "delete", "gone.md", "", "", -5, "{\"job\":\"sweep\"}");
  insert_row(2, "rename", "new.md", "old.md", some_hash, 1'700'000'000'123);
  insert_row(3, "put", "far.md", "", some_hash, std::numeric_limits<std::int64_t>::max());
  auto page = run(registry.changes(vault_id, 0, 10));
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->changes.size(), 3u);
  const auto& gone = page->changes[0];
  EXPECT_EQ(gone.op, ChangeOp::remove);
  EXPECT_FALSE(gone.from_path);
  EXPECT_FALSE(gone.hash);
  EXPECT_EQ(gone.origin, ChangeOrigin::job("sweep"));
  const auto& moved = page->changes[1];
  EXPECT_EQ(moved.op, ChangeOp::rename);
  EXPECT_EQ(moved.from_path, "old.md");
  EXPECT_EQ(moved.at, codec::UtcTime(std::chrono::milliseconds(1'700'000'000'123)));
  // A time the clock cannot hold reads as the epoch instead of failing the page.
  EXPECT_EQ(page->changes[2].at, codec::UtcTime{});
}

TEST_F(JournalFeed, OneBadRowFailsThePage) {
  struct Case {
    std::string op, path, hash, origin, message;
  };
  for (const auto& c : std::vector<Case>{
           {"Put", "a.md", some_hash, "\"local\"", "op in journal: Put"},
           {"put", "../a.md", some_hash, "\"local\"", "path in journal ../a.md: "},
           {"put", "a.md", "ABC", "\"local\"", "hash in journal: "},
           {"put", "a.md", some_hash, "\"martian\"", "origin in journal: "},
       }) {
    // Clears the rows of the previous case so that revisions 1 and 2 can be used again.
    ASSERT_TRUE(store()->index->with_connection([](sqlite::Connection& db) { (void)db.exec("DELETE FROM journal"); }));
    insert_row(1, "put", "fine.md", "", some_hash);
    insert_row(2, c.op, c.path, "", c.hash, 0, c.origin);
    auto page = run(registry.changes(vault_id, 0, 10));
    ASSERT_FALSE(page) << c.message;
    // rfind with position 0 tests for a prefix; what follows the given text is left open.
    EXPECT_EQ(page.error().message().rfind("io: " + c.message, 0), 0u) << page.error().message();
    // Rows before the bad one still read on their own.
    EXPECT_EQ(run(registry.changes(vault_id, 0, 1))->changes.size(), 1u);
  }
}

TEST_F(JournalFeed, VaultNotOpen) {
  ASSERT_TRUE(registry.close(vault_id));
  EXPECT_EQ(run(registry.changes(vault_id, 0, 10)).error(), not_found());
  // Subscribing to a vault that is not open still hands out a receiver, one that reports closed at
  // once.
  auto receiver = registry.subscribe(vault_id);
  EXPECT_EQ(receiver.try_receive().error().kind, runtime::BroadcastError::Kind::closed);
}

TEST_F(JournalFeed, ReceiversStartAtSubscription) {
  auto early = registry.subscribe(vault_id);
  ASSERT_TRUE(write("a.md", "1"));
  auto late = registry.subscribe(vault_id);
  EXPECT_EQ(early.try_receive()->path, "a.md");
  EXPECT_EQ(late.try_receive().error().kind, runtime::BroadcastError::Kind::empty);
}

// One change more than the capacity pushes out revision 1. The receiver is told of the loss once,
// with the count, before it gets anything else, and then reads on from revision 2 without a gap.
TEST_F(JournalFeed, SlowReceiverLearnsHowManyItLost) {
  auto receiver = registry.subscribe(vault_id);
  std::vector<Change> sent;
  for (std::uint64_t rev = 1; rev <= change_broadcast_capacity + 1; ++rev) {
    sent.push_back(Change{.rev = rev, .op = ChangeOp::put, .path = "a.md", .from_path = {}, .hash = {},
                          .size = 0, .at = {}, .origin = ChangeOrigin::local()});
  }
  store()->publish(sent);
  auto lost = receiver.try_receive();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, runtime::BroadcastError::Kind::lagged);
  EXPECT_EQ(lost.error().missed, 1u);
  for (std::uint64_t rev = 2; rev <= sent.size(); ++rev) {
    auto next = receiver.try_receive();
    ASSERT_TRUE(next);
    ASSERT_EQ(next->rev, rev);
  }
  EXPECT_EQ(receiver.try_receive().error().kind, runtime::BroadcastError::Kind::empty);
}

TEST_F(JournalFeed, ClosingDrainsThenCloses) {
  auto receiver = registry.subscribe(vault_id);
  ASSERT_TRUE(write("a.md", "1"));
  ASSERT_TRUE(registry.close(vault_id));
  // The change sent before the close is still delivered; closed is reported only once the queue is
  // empty.
  EXPECT_EQ(receiver.try_receive()->rev, 1u);
  EXPECT_EQ(receiver.try_receive().error().kind, runtime::BroadcastError::Kind::closed);
  // A reopened copy has a new broadcast; the old receiver stays closed.
  open();
  ASSERT_TRUE(write("b.md", "2"));
  EXPECT_EQ(receiver.try_receive().error().kind, runtime::BroadcastError::Kind::closed);
}

}  // namespace
}  // namespace nimbrel::vaultstore
