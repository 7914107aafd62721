// What the front end hears of a search catch-up: a large one is said as the vault being
// indexed from its start to its end, whatever way it ends, and a small one not at all. A stub
// catch-up that waits on the test between its batches shows the state while it runs; a copy
// whose folder got thousands of pages while it was closed shows the follower saying it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/vaults/search_follower.h"
#include "app/vaults/tests/copy_fixture.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::testing {
namespace {

namespace stdfs = std::filesystem;
using search::CatchUpProgress;

// One index event as the test compares it.
struct Said {
  bool indexing;
  std::uint64_t done, of;
  friend bool operator==(const Said&, const Said&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Said& s) {
    return out << (s.indexing ? "indexing " : "ended ") << s.done << " of " << s.of;
  }
};

std::vector<Said> index_events(const std::vector<nlohmann::json>& events, std::string_view vault) {
  std::vector<Said> out;
  for (const auto& e : events) {
    if (e.value("type", "") != "index") continue;
    EXPECT_EQ(e.value("vault", ""), vault);
    out.push_back({e.at("indexing").get<bool>(), e.at("done").get<std::uint64_t>(), e.at("of").get<std::uint64_t>()});
  }
  return out;
}

struct SaidCatchUp : ::testing::Test {
  runtime::IoRunner runner{2};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  const codec::Ulid vault = ulid(vault_a);
  runtime::Notify gate;
  std::vector<nlohmann::json> seen;

  // A catch-up that reports `before`, waits for the gate (answering a failure if the wait is
  // cancelled), reports `after` and answers `outcome`.
  CatchUpRun stub(std::vector<CatchUpProgress> before, std::vector<CatchUpProgress> after,
                  Result<std::uint64_t, ShellError> outcome) {
    return [this, before, after,
            outcome](search::CatchUpObserver observer) -> asio::awaitable<Result<std::uint64_t, ShellError>> {
      for (const auto& p : before) observer(p);
      if (auto passed = co_await gate.notified(); !passed) co_return fail(ShellError::internal("cancelled"));
      for (const auto& p : after) observer(p);
      co_return outcome;
    };
  }

  // Everything said so far; one event said again while the test looks away is taken once.
  std::vector<Said> said(bool repeats = false) {
    for (auto& e : sink->take()) seen.push_back(std::move(e));
    auto out = index_events(seen, vault.to_string());
    if (!repeats) out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // What has been said once `count` events came, or after a while.
  std::vector<Said> said_after(std::size_t count, bool repeats = false) {
    for (int waited = 0; waited < 1000 && said(repeats).size() < count; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return said(repeats);
  }
};

TEST_F(SaidCatchUp, ALargeCatchUpIsSaidFromItsStartToItsEndAndASmallOneNever) {
  const auto ok = [](std::uint64_t rev) { return Result<std::uint64_t, ShellError>(rev); };
  const Result<std::uint64_t, ShellError> failed = fail(ShellError::internal("index: disk I/O error"));
  struct Case {
    const char* name;
    std::vector<CatchUpProgress> before, after;
    Result<std::uint64_t, ShellError> outcome;
    std::vector<Said> while_running, at_end;
  };
  const Case cases[] = {
      {"a first index",
       {{0, 0, 5000}},
       {{0, 2000, 5000}, {0, 4000, 5000}, {0, 5000, 5000}},
       ok(5000),
       {{true, 0, 5000}},
       {{true, 0, 5000}, {true, 2000, 5000}, {true, 4000, 5000}, {true, 5000, 5000}, {false, 5000, 5000}}},
      {"a failure after one batch still ends it",
       {{100, 100, 4100}},
       {{100, 2100, 4100}},
       failed,
       {{true, 0, 4000}},
       {{true, 0, 4000}, {true, 2000, 4000}, {false, 2000, 4000}}},
      {"a failure before the first batch",
       {{0, 0, indexing_said_from}},
       {},
       failed,
       {{true, 0, indexing_said_from}},
       {{true, 0, indexing_said_from}, {false, 0, indexing_said_from}}},
      {"changes written while it runs count too",
       {{0, 0, 2000}},
       {{0, 2000, 2600}, {0, 2600, 2600}},
       ok(2600),
       {{true, 0, 2000}},
       {{true, 0, 2000}, {true, 2000, 2600}, {true, 2600, 2600}, {false, 2600, 2600}}},
      {"one saved page", {{41, 41, 42}}, {{41, 42, 42}}, ok(42), {}, {}},
      {"one change short of saying it",
       {{0, 0, indexing_said_from - 1}},
       {{0, indexing_said_from - 1, indexing_said_from - 1}},
       ok(indexing_said_from - 1),
       {},
       {}},
      {"nothing new", {}, {}, ok(7), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    auto task = runtime::spawn_task(runner.executor(), said_catch_up(sink, vault, stub(c.before, c.after, c.outcome)));
    EXPECT_EQ(said_after(c.while_running.size()), c.while_running);
    gate.notify_one();
    auto outcome = task.join_blocking();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->has_value(), c.outcome.has_value());
    EXPECT_EQ(said(), c.at_end);
  }
}

TEST_F(SaidCatchUp, ALongBatchIsSaidAgainAndACatchUpEndedFromOutsideIsSaidToHaveEnded) {
  auto task = runtime::spawn_task(runner.executor(), said_catch_up(sink, vault, stub({{0, 0, 9000}}, {}, 9000)));
  // A window that starts listening while a batch takes long still hears of it.
  EXPECT_EQ(said_after(2, true), (std::vector<Said>{{true, 0, 9000}, {true, 0, 9000}}));
  task.abort();  // as when the program ends the copy's tasks
  ASSERT_TRUE(task.join_blocking());
  EXPECT_EQ(said(), (std::vector<Said>{{true, 0, 9000}, {false, 0, 9000}}));
  const std::size_t at_end = said(true).size();
  std::this_thread::sleep_for(indexing_said_again * 3 / 2);
  EXPECT_EQ(said(true).size(), at_end) << "nothing said after the end";
}

// Without a sink there is no one to tell: the catch-up runs as it would.
TEST_F(SaidCatchUp, WithoutASinkTheCatchUpOnlyRuns) {
  gate.notify_one();
  auto outcome = runner.block_on(said_catch_up(nullptr, vault, stub({{0, 0, 9000}}, {{0, 9000, 9000}}, 9000)));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(**outcome, 9000u);
}

struct FollowerSaid : CopyFixture {};

// The real follower over a copy that was given more pages than a batch while it was closed:
// its first catch-up is said, batch by batch, and a page saved afterwards is not.
TEST_F(FollowerSaid, TheFirstIndexOfAFolderFullOfPagesIsSaidAndASavedPageIsNot) {
  constexpr std::uint64_t pages = indexing_said_from + 100;
  VaultRecord record = copy_record(vault_a);
  const stdfs::path root(*record.local_path);
  for (std::uint64_t i = 0; i < pages; ++i) {
    const stdfs::path page = root / ("f" + std::to_string(i / 100)) / ("note " + std::to_string(i) + ".md");
    stdfs::create_directories(page.parent_path());
    std::ofstream(page) << "# note " << i << "\n\nWritten while the program was closed.\n";
  }
  start({record});
  const codec::Ulid vault = record.id;
  const auto indexed_to = [&](std::uint64_t rev) {
    auto handle = state->vault(vault)->search;
    for (int waited = 0; waited < 6000; ++waited) {
      if (auto at = search::read_search_rev(*handle, vault.to_string()); at && *at >= rev) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(indexed_to(pages));
  // The end is said just after the last batch is in.
  std::vector<nlohmann::json> events;
  const auto ended = [&] {
    const auto said = index_events(events, vault_a);
    return !said.empty() && !said.back().indexing;
  };
  for (int waited = 0; waited < 1000 && !ended(); ++waited) {
    for (auto& e : sink->take()) events.push_back(std::move(e));
    if (!ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto said = index_events(events, vault_a);
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(said.front(), (Said{true, 0, pages}));
  EXPECT_EQ(said.back(), (Said{false, pages, pages}));
  EXPECT_NE(std::find(said.begin(), said.end(), Said{true, indexing_said_from, pages}), said.end())
      << "said after the first batch";

  std::string page = "# Saved\n\nOne page saved in the window.\n";
  auto target = command_vault(*state, vault_a);
  ASSERT_TRUE(target);
  auto written =
      wait(write_vault_file(state, *target, "Saved.md", std::vector<std::uint8_t>(page.begin(), page.end()), 0));
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(indexed_to(pages + 1));
  EXPECT_EQ(index_events(sink->take(), vault_a), std::vector<Said>{});
}

}  // namespace
}  // namespace nimbrel::app::testing
