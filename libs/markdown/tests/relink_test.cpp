// Relinking over real vault stores: planning reads pages, the rename happens in between,
// and applying writes them back with parent revisions, retrying after other writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "libs/markdown/rename_relink.h"
#include "libs/markdown/tests/scripted_store.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"
#include "platform/log/log_writer.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::markdown {
namespace {

namespace fs = std::filesystem;
using testing::Place;
using testing::ScriptedStore;

// Binary mode keeps line ends as stored, so comparisons are exact byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two real vaults in a temporary folder, reached in two ways: `put` and `rename` go straight to
// the registry, while the code under test goes through the scripted store. The store's records and
// planned edits therefore concern only what relinking itself does.
class Relink : public ::testing::Test {
 protected:
  const codec::Ulid work = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const codec::Ulid home = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");

  void SetUp() override {
    for (const codec::Ulid& id : {work, home}) {
      const fs::path root = folder / id.to_string();
      fs::create_directories(root);
      auto opened = vaultstore::open_store(root, id);
      ASSERT_TRUE(opened) << opened.error().message();
      ASSERT_TRUE(registry.insert(id, opened->store));
    }
  }

  // Runs a coroutine to its end on the runner. The check here covers just the run itself; the
  // result inside, which may be a store error, is left to the caller.
  template <class T>
  T run(runtime::asio::awaitable<T> task) {
    auto done = runner.block_on(std::move(task));
    EXPECT_TRUE(done);
    return std::move(*done);
  }

  void put(const codec::Ulid& vault, std::string path, std::string_view text) {
    auto written = run(registry.write(vault, std::move(path), vaultstore::bytes_stream(text), {}));
    ASSERT_TRUE(written) << written.error().message();
  }
  std::string on_disk(const codec::Ulid& vault, std::string_view path) {
    return read_file(folder / vault.to_string() / fs::path(path));
  }

  // The moved file is always in `work`. When planning fails the test is marked as failed and an
  // empty plan comes back, so the caller's later checks still have something to read.
  RelinkPlan plan(std::string from, std::string to, std::vector<codec::Ulid> others = {},
                  bool scan_unreadable = false) {
    auto planned = run(relink_pages(store, policy, work, std::move(from), std::move(to), names, std::move(others),
                                    scan_unreadable));
    EXPECT_TRUE(planned) << planned.error().message();
    return planned ? std::move(*planned) : RelinkPlan{};
  }
  void rename(std::string from, std::string to) {
    auto renamed = run(registry.rename(work, std::move(from), std::move(to), {}));
    ASSERT_TRUE(renamed) << renamed.error().message();
  }
  RelinkReport apply(const RelinkPlan& plan) { return run(apply_relink(store, plan, origins)); }

  // The list of open vaults is read through `this` when the lambda is called, so it reflects
  // `open` at that moment.
  RenameServices services() { return {store, policy, names, [this] { return open; }, origins}; }

  // Declaration order matters: the registry is built on the pool and the store on the registry,
  // and members are destroyed in reverse, so the folder goes last, after everything that works on
  // files in it.
  nimbrel::testing::TempDir folder;
  runtime::IoRunner runner{1};
  runtime::BlockingPool pool{2};
  vaultstore::StoreRegistry registry{pool};
  ScriptedStore store{registry};
  RelinkPolicy policy{[](const codec::Ulid&, std::string_view) { return true; },
                      [](const codec::Ulid&, std::string_view) { return true; }};
  // Only `work` has a name; links in other vaults can reach its pages just through that prefix.
  NameSource names = [this](const codec::Ulid& id) -> std::optional<std::string> {
    if (id == work) return "work";
    return std::nullopt;
  };
  OriginSource origins = [](const codec::Ulid&) { return ChangeOrigin::local(); };
  std::vector<codec::Ulid> open = {work, home};
};

TEST_F(Relink, FileThatNoPageLinksTo) {
  put(work, "Plan.md", "# Plan\n");
  put(work, "Other.md", "[[Elsewhere]]\n");
  auto renamed = run(relink_after_rename(services(), work, "Plan.md", "Roadmap.md", std::nullopt));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->path, "Roadmap.md");
  // The rename itself goes through, but a page whose links do not concern the moved file is not
  // written back.
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(on_disk(work, "Roadmap.md"), "# Plan\n");
}

TEST_F(Relink, NothingToMoveReadsNothingAndTheRenameDecides) {
  put(work, "a.md", "[[b]]\n");
  // With no file at the old path there is nothing to plan, so no page is read. The rename is still
  // attempted, and its NotFound is what the caller receives.
  auto renamed = run(relink_after_rename(services(), work, "missing.md", "x.md", std::nullopt));
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is<contracts::StoreError::NotFound>());
  EXPECT_TRUE(store.reads.empty());
  EXPECT_EQ(store.renames.size(), 1u);
}

// `Notes/a.md` moves one level deeper, so its link out of the folder gains a `../`, while the link
// from `sub/c.md` to its parent folder holds because both ends moved together. `Notesx` shares the
// prefix but is not inside `Notes`: it stays where it is, and only its link changes.
TEST_F(Relink, FolderMoveRewritesPagesInsideAndOutside) {
  put(work, "Notes/a.md", "[b](../Other/b.md) and [[Other/b]]\n");
  put(work, "Notes/sub/c.md", "[a](../a.md)\n");
  put(work, "Other/b.md", "[a](../Notes/a.md) [c](/Notes/sub/c.md) [[Notes/a]]\n");
  put(work, "Other/plain.md", "nothing here\n");
  put(work, "Notesx/d.md", "[x](../Notes/a.md)\n");

  auto renamed = run(relink_after_rename(services(), work, "Notes", "Archive/Notes", std::nullopt));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_TRUE(renamed->is_dir);
  EXPECT_EQ(on_disk(work, "Archive/Notes/a.md"), "[b](../../Other/b.md) and [[Other/b]]\n");
  EXPECT_EQ(on_disk(work, "Archive/Notes/sub/c.md"), "[a](../a.md)\n");  // moved along, nothing to change
  EXPECT_EQ(on_disk(work, "Other/b.md"),
            "[a](../Archive/Notes/a.md) [c](/Archive/Notes/sub/c.md) [[Notes/a]]\n");  // still names one page
  EXPECT_EQ(on_disk(work, "Notesx/d.md"), "[x](../Archive/Notes/a.md)\n");
  // One write per changed page (side by side, in no set order): the moved page's parent
  // revision was taken after the rename.
  std::vector<Place> writes = store.writes;
  std::sort(writes.begin(), writes.end(), [](const Place& a, const Place& b) { return a.second < b.second; });
  EXPECT_EQ(writes, (std::vector<Place>{{work, "Archive/Notes/a.md"}, {work, "Notesx/d.md"}, {work, "Other/b.md"}}));
}

TEST_F(Relink, ProgressIsToldForTheReadingAndTheWriting) {
  put(work, "Plan.md", "plan\n");
  // 41 pages are read, the moved one included, and p0, p10, p20 and p30 link to it, which gives
  // the totals 41 and 4 below.
  for (int i = 0; i < 40; ++i) put(work, "p" + std::to_string(i) + ".md", i % 10 == 0 ? "[[Plan]]\n" : "text\n");
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> told;
  RenameServices with = services();
  with.progress = [&](const RelinkProgress& p) { told.emplace_back(std::string(p.step), p.done, p.of); };
  auto renamed = run(relink_after_rename(with, work, "Plan.md", "Roadmap.md", std::nullopt));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(on_disk(work, "p10.md"), "[[Roadmap]]\n");
  // Each twentieth at most, in order, each step ending with all of its pages.
  using Told = std::tuple<std::string, std::size_t, std::size_t>;
  // The count doubles as an index: if all reading reports come first, `told[reading - 1]` is the
  // last of them and `told[reading]` the first writing report. The checks below fail if the two
  // steps mix.
  const auto reading = std::count_if(told.begin(), told.end(), [](const Told& t) { return std::get<0>(t) == "reading"; });
  ASSERT_GE(reading, 1);
  EXPECT_LE(reading, 21);
  EXPECT_EQ(told[reading - 1], (Told{"reading", 41, 41}));
  for (std::size_t k = 1; k < told.size(); ++k) {
    if (std::get<0>(told[k]) == std::get<0>(told[k - 1])) {
      EXPECT_GT(std::get<1>(told[k]), std::get<1>(told[k - 1]));
    }
  }
  EXPECT_EQ(told.back(), (Told{"writing", 4, 4}));
  EXPECT_EQ(std::get<0>(told[reading]), "writing");
}

TEST_F(Relink, LinksWrittenDecomposedFollowTheRename) {
  // The file name uses composed letters and the links use base letters with combining marks, so
  // the bytes differ and match only once normalised. The copy inside the quoted fence is code and
  // must stay as written.
  const std::string decomposed = "Cre\u0300me bru\u0302le\u0301e";
  put(work, "Cr\u00e8me br\u00fbl\u00e9e.md", "dessert\n");
  put(work, "index.md", "[[" + decomposed + "]] and [it](<" + decomposed + ".md>)\n> ```\n> [[" + decomposed + "]]\n> ```\n");
  auto renamed = run(relink_after_rename(services(), work, "Cr\u00e8me br\u00fbl\u00e9e.md", "Tarte Tatin.md", std::nullopt));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(on_disk(work, "index.md"), "[[Tarte Tatin]] and [it](<Tarte Tatin.md>)\n> ```\n> [[" + decomposed + "]]\n> ```\n");
}

TEST_F(Relink, PageEditedMeanwhileIsReadAndRewrittenAgain) {
  put(work, "Plan.md", "plan\n");
  put(work, "index.md", "see [[Plan]]\n");
  const RelinkPlan planned = plan("Plan.md", "Roadmap.md");
  ASSERT_EQ(planned.rewrites.size(), 1u);
  EXPECT_EQ(planned.rewrites[0].text, "see [[Roadmap]]\n");
  rename("Plan.md", "Roadmap.md");
  // The scripted edit lands just before the write, so the parent revision taken for that write is
  // out of date. Relinking must then read the new text and rewrite that, not put back the planned
  // text, or "and more" would be lost.
  store.edits_before_write["index.md"] = {"see [[Plan]] and more\n"};
  const RelinkReport report = apply(planned);
  EXPECT_EQ(report.rewritten, (std::vector<PagePlace>{{work, "index.md"}}));
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(on_disk(work, "index.md"), "see [[Roadmap]] and more\n");
  // Refused attempts are recorded too: one conflict and one success.
  EXPECT_EQ(store.writes.size(), 2u);
}

TEST_F(Relink, ThreeConflictsInARowFailThePage) {
  put(work, "Plan.md", "plan\n");
  put(work, "index.md", "see [[Plan]]\n");
  const RelinkPlan planned = plan("Plan.md", "Roadmap.md");
  rename("Plan.md", "Roadmap.md");
  // One edit is used up per attempt, so each of the three writes meets a newer revision. After the
  // third the page is given up as a conflict, and the other writer's last text stays on disk.
  store.edits_before_write["index.md"] = {"[[Plan]] 1\n", "[[Plan]] 2\n", "[[Plan]] 3\n"};
  const RelinkReport report = apply(planned);
  EXPECT_TRUE(report.rewritten.empty());
  EXPECT_EQ(report.failed, (std::vector<RelinkFailure>{{work, "index.md", "conflict"}}));
  EXPECT_EQ(store.writes.size(), 3u);
  EXPECT_EQ(on_disk(work, "index.md"), "[[Plan]] 3\n");
}

TEST_F(Relink, PageThatNoLongerNeedsAChangeIsDropped) {
  put(work, "Plan.md", "plan\n");
  put(work, "index.md", "see [[Plan]]\n");
  const RelinkPlan planned = plan("Plan.md", "Roadmap.md");
  rename("Plan.md", "Roadmap.md");
  // After the conflict the new text holds no link to rewrite, so the page counts neither as
  // rewritten nor as failed.
  store.edits_before_write["index.md"] = {"the link is gone\n"};
  const RelinkReport report = apply(planned);
  EXPECT_TRUE(report.rewritten.empty());
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(on_disk(work, "index.md"), "the link is gone\n");
}

TEST_F(Relink, OtherVaultsOnlyWhenTheMovedVaultHasAName) {
  put(work, "Plan.md", "plan\n");
  put(home, "prefixed.md", "[[work/Plan]] [text](Plan.md)\n");
  put(home, "bare.md", "[[Plan]]\n");
  put(home, "Plan.md", "home's own plan\n");

  // `work` is listed once though it is also passed among the others. In `home`, `[[work/Plan]]`
  // names the moved page, while `[[Plan]]` and `[text](Plan.md)` mean home's own plan and must not
  // change.
  const RelinkPlan planned = plan("Plan.md", "Roadmap.md", {work, home});
  ASSERT_EQ(planned.rewrites.size(), 1u);
  EXPECT_EQ(planned.rewrites[0].vault, home);
  EXPECT_EQ(planned.rewrites[0].path, "prefixed.md");
  EXPECT_EQ(planned.rewrites[0].text, "[[work/Roadmap]] [text](Plan.md)\n");
  EXPECT_EQ(store.lists, (std::vector<codec::Ulid>{work, home}));

  store.lists.clear();
  // Without a name no link in another vault can point at the moved one, so `home` is not even
  // listed.
  names = nullptr;
  const RelinkPlan unnamed = plan("Plan.md", "Roadmap.md", {work, home});
  EXPECT_TRUE(unnamed.rewrites.empty());
  EXPECT_EQ(store.lists, std::vector<codec::Ulid>{work});
}

// `[[work/Docs/Plan]]` can be read in two ways from `home`: a path in its own folder `work`, or a
// page of the vault named `work`. Its own page wins. Memo exists only in the moved vault, so that
// link does follow the move.
TEST_F(Relink, AnotherVaultsOwnPageKeepsItsLinksThoughItsFolderBearsTheMovedVaultsName) {
  put(work, "Docs/Plan.md", "plan\n");
  put(work, "Docs/Memo.md", "memo\n");
  put(home, "work/Docs/Plan.md", "home's own plan, in its folder work\n");
  put(home, "T08.md", "[[work/Docs/Plan]] [[work/Docs/Plan|alias]]\n");
  put(home, "later.md", "[[work/Docs/Memo]]\n");

  const RelinkPlan planned = plan("Docs", "Archive", {work, home});
  ASSERT_EQ(planned.rewrites.size(), 1u);
  EXPECT_EQ(planned.rewrites[0].path, "later.md");
  EXPECT_EQ(planned.rewrites[0].text, "[[work/Archive/Memo]]\n");

  // Edited meanwhile, and read again as a page of its own vault.
  rename("Docs", "Archive");
  // The retry has to settle the same question again for text the plan never saw: the Memo link
  // changes, and the Plan link beside it still belongs to `home`.
  store.edits_before_write["later.md"] = {"[[work/Docs/Memo]] then [[work/Docs/Plan]]\n"};
  const RelinkReport report = apply(planned);
  EXPECT_EQ(report.rewritten, (std::vector<PagePlace>{{home, "later.md"}}));
  EXPECT_EQ(on_disk(home, "later.md"), "[[work/Archive/Memo]] then [[work/Docs/Plan]]\n");
  EXPECT_EQ(on_disk(home, "T08.md"), "[[work/Docs/Plan]] [[work/Docs/Plan|alias]]\n");
}

TEST_F(Relink, FailingToListAnotherVaultStopsBeforeTheRename) {
  put(work, "Plan.md", "plan\n");
  put(work, "index.md", "[[Plan]]\n");
  // All vaults are listed while planning, before anything moves. A failure there ends the
  // operation with its error and leaves the file in place, rather than renaming and missing links.
  store.failing_list = home;
  auto renamed = run(relink_after_rename(services(), work, "Plan.md", "Roadmap.md", std::nullopt));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message(), "io: listing refused");
  EXPECT_TRUE(store.renames.empty());
  EXPECT_TRUE(fs::exists(folder / work.to_string() / "Plan.md"));
}

TEST_F(Relink, StaleParentRevisionRenamesNothingAndWritesNothing) {
  put(work, "Plan.md", "plan\n");
  put(work, "index.md", "[[Plan]]\n");
  // Revision 99 is not the file's current one, so the rename is refused. Rewrites come after the
  // rename, so `index.md` must keep its link to the old name, which is still right.
  auto renamed = run(relink_after_rename(services(), work, "Plan.md", "Roadmap.md", 99));
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is<contracts::StoreError::Conflict>());
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(on_disk(work, "index.md"), "[[Plan]]\n");
}

TEST_F(Relink, PolicyDecidesWhatIsReadAndWritten) {
  put(work, "Plan.md", "plan\n");
  put(work, "Private/secret.md", "[[Plan]]\n");
  put(work, "ReadOnly/page.md", "[[Plan]]\n");
  put(work, "open.md", "[[Plan]]\n");
  policy.may_read = [](const codec::Ulid&, std::string_view path) { return !path.starts_with("Private/"); };
  policy.may_write = [](const codec::Ulid&, std::string_view path) { return !path.starts_with("ReadOnly/"); };

  // A page that may be read but not written is reported as blocked. One that may not be read is
  // passed over silently: `unreadable` stays 0 although such a page exists.
  const RelinkPlan skipped = plan("Plan.md", "Roadmap.md");
  EXPECT_EQ(skipped.unreadable, 0u);
  EXPECT_EQ(skipped.blocked, (std::vector<PagePlace>{{work, "ReadOnly/page.md"}}));
  ASSERT_EQ(skipped.rewrites.size(), 1u);
  EXPECT_EQ(skipped.rewrites[0].path, "open.md");
  // This check stands before the second plan because `store.reads` keeps growing across both.
  for (const Place& read : store.reads) EXPECT_NE(read.second, "Private/secret.md");

  // With the scan on, the private page's link is counted but gives no rewrite and no path, so the
  // number is all that the plan reveals of it.
  const RelinkPlan counted = plan("Plan.md", "Roadmap.md", {}, /*scan_unreadable=*/true);
  EXPECT_EQ(counted.unreadable, 1u);
  EXPECT_EQ(counted.rewrites.size(), 1u);
}

TEST_F(Relink, FilesThatAreNotUtf8OrNotPagesAreSkipped) {
  put(work, "Plan.md", "plan\n");
  // The page holds a matching link, so it is the invalid bytes alone that keep it out of the plan.
  // The text file is ruled out by its name, without being read.
  put(work, "binary.md", "[[Plan]] \xFF\xFE\n");
  put(work, "notes.txt", "[[Plan]]\n");
  const RelinkPlan planned = plan("Plan.md", "Roadmap.md");
  EXPECT_TRUE(planned.rewrites.empty());
  for (const Place& read : store.reads) EXPECT_NE(read.second, "notes.txt");
}

// The process logger exists once; this suite points it at a file of its own.
class RelinkLog : public Relink {
 protected:
  // The setting needs to hold only while logging is initialised, so the inner block restores the
  // environment right after. The folder is static because the suite's setup runs without a fixture
  // object.
  static void SetUpTestSuite() {
    {
      nimbrel::testing::ScopedEnv setting("NIMBREL_LOG", "nimbrel_lib::relink=warn");
      log::init_logging();
    }
    log_folder_ = new nimbrel::testing::TempDir;
    auto file = log::open_for_append(log::log_file_path(log_folder_->path(), 0));
    ASSERT_TRUE(file.has_value());
    log::install_log_file(log_folder_->path(), std::move(*file), 0);
  }
  static void TearDownTestSuite() {
    // An empty descriptor takes the log file's place before the folder is deleted, so later
    // logging does not write to a file that is gone.
    log::install_log_file(log_folder_->path(), log::FileDescriptor(), 0);
    delete log_folder_;
  }
  static std::string logged() { return read_file(log::log_file_path(log_folder_->path(), 0)); }

  static inline nimbrel::testing::TempDir* log_folder_ = nullptr;
};

TEST_F(RelinkLog, PagesThatCouldNotBeWrittenAreLoggedAndTheRenameStands) {
  put(work, "Plan.md", "plan\n");
  put(work, "index.md", "see [[Plan]]\n");
  // Three edits use up all the attempts, as in the conflict test above. The caller still gets the
  // renamed entry, so the log is the only place where the failed page shows.
  store.edits_before_write["index.md"] = {"[[Plan]] 1\n", "[[Plan]] 2\n", "[[Plan]] 3\n"};
  auto renamed = run(relink_after_rename(services(), work, "Plan.md", "Roadmap.md", std::nullopt));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->path, "Roadmap.md");

  const std::string text = logged();
  ASSERT_FALSE(text.empty());
  // The log holds one JSON object per line, and only the first is parsed here.
  const auto line = nlohmann::json::parse(text.substr(0, text.find('\n')));
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(line["target"], "nimbrel_lib::relink");
  EXPECT_EQ(line["fields"]["message"], "link rewrite failed");
  EXPECT_EQ(line["fields"]["vault"], work.to_string());
  EXPECT_EQ(line["fields"]["path"], "index.md");
  EXPECT_EQ(line["fields"]["error"], "conflict");
}

}  // namespace
}  // namespace nimbrel::markdown
