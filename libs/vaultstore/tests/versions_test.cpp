// Kept versions: which writes keep one, what lies in .nimbrel/versions, the
// purge by age and the once-a-day gate of writes, with a clock the tests set.
#include "libs/vaultstore/versions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "libs/vaultstore/tests/log_capture.h"
#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::read_file;
using testing::mtime_of;
using testing::set_mtime;
using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::nanoseconds;

// The hash as text, which is also the file name under which a version of these bytes is kept.
std::string hash_of(std::string_view bytes) { return std::string(contracts::hash_bytes(bytes).as_str()); }

// A missing folder gives an empty list, so tests can ask before anything was kept. The names are
// sorted because directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KeepsVersionsOf, TextPagesByTheExtensionOfTheLastSegment) {
  // Case does not matter, and only the last dot of the last segment counts, so dir.md/file has no
  // extension. A name that is nothing but ".md" or ".txt" is a hidden file without an extension,
  // while .hidden.md has one.
  const std::pair<const char*, bool> cases[] = {
      {"a.md", true},        {"Notes/B.MD", true},  {"c.Txt", true},      {"x.tar.md", true},
      {".hidden.md", true},  {"d.pdf", false},      {".md", false},       {"md", false},
      {"dir.md/file", false}, {"a.", false},        {"notes.markdown", false}, {"Sub/.txt", false},
  };
  for (const auto& [path, kept] : cases) EXPECT_EQ(keeps_versions_of(path), kept) << path;
}

TEST(PurgeVersions, DeletesWhatIsOlderThanThirtyDays) {
  TempVault vault;
  EXPECT_EQ(purge_versions(vault.root, Clock::now()), 0u);
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/versions")));  // a purge makes no folder

  const auto now = Clock::now();
  // The limit is strict: an entry exactly 30 days old stays and one a nanosecond older goes, which
  // counts on the file system keeping times that fine. A time in the future is not old, so it
  // stays.
  const std::pair<std::string, Clock::time_point> entries[] = {
      {"a-tick-older", now - days(30) - nanoseconds(1)},
      {"exactly-thirty-days", now - days(30)},
      {"future", now + days(3)},
      {"recent", now - hours(1)},
  };
  for (const auto& [name, written] : entries) {
    write_file(vault.at(".nimbrel/versions/" + name), "v");
    set_mtime(vault.at(".nimbrel/versions/" + name), written);
  }
  // Uses the same `now` the ages were computed from. A fresh reading would be slightly later and
  // push the entry at exactly thirty days over the limit.
  auto purged = purge_versions(vault.root, now);
  ASSERT_TRUE(purged) << purged.error().message();
  EXPECT_EQ(*purged, 1u);
  EXPECT_EQ(names_in(vault.at(".nimbrel/versions")),
            (std::vector<std::string>{"exactly-thirty-days", "future", "recent"}));
}

TEST(PurgeVersions, AnEntryThatCannotBeDeletedAsAFileEndsIt) {
  TempVault vault;
  // Old enough to be purged, but a folder cannot be unlinked like a file. The purge gives back the
  // error instead of passing over the entry. Linux reports this as "is a directory".
  fs::create_directories(vault.at(".nimbrel/versions/a-folder"));
  set_mtime(vault.at(".nimbrel/versions/a-folder"), Clock::now() - days(40));
  auto purged = purge_versions(vault.root, Clock::now());
  ASSERT_FALSE(purged);
  EXPECT_EQ(io_code_of(purged.error()), std::errc::is_a_directory);
}

TEST(PurgeGate, OnceInTwentyFourHoursAndNeverBackwards) {
  const auto opened = Clock::now();
  // The opening time is taken as the last purge, so a new gate stays shut for its first 24 hours.
  PurgeGate gate(opened);
  EXPECT_FALSE(gate.try_start(opened + hours(23)));
  EXPECT_FALSE(gate.try_start(opened + hours(24) - nanoseconds(1)));
  // The limit itself is enough: 24 hours exactly opens the gate. A successful start also moves the
  // last purge to the time given, so 47 hours below is only 23 after it.
  EXPECT_TRUE(gate.try_start(opened + hours(24)));
  EXPECT_EQ(gate.last_purge(), opened + hours(24));
  EXPECT_FALSE(gate.try_start(opened + hours(47)));
  // Clock set back before the last purge: nothing until 24 hours past it again.
  EXPECT_FALSE(gate.try_start(opened));
  EXPECT_FALSE(gate.try_start(opened - days(3)));
  // The refused calls left the last purge at 24 hours, so this is 24 hours and a nanosecond after
  // it.
  EXPECT_TRUE(gate.try_start(opened + hours(48) + nanoseconds(1)));
}

TEST(KeepVersion, ARefusedSourceCreatesNothing) {
  TempVault vault;
  // The source is a link to a file outside the vault. Following it would copy foreign content into
  // the versions folder.
  write_file(vault.outside / "secret.md", "secret");
  fs::create_symlink(vault.outside / "secret.md", vault.at("link.md"));
  EXPECT_TRUE(is_symlink_refusal(keep_version(vault.root, "link.md").error()));
  EXPECT_EQ(io_code_of(keep_version(vault.root, "missing.md").error()), std::errc::no_such_file_or_directory);
  // Both sources are refused before the versions folder is made, so a failed attempt leaves no
  // trace.
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/versions")));
}

// A store whose clock the test sets; opened at `opened`.
class VersionedStore : public testing::StoreFixture {
 protected:
  void open_with(bool keep) {
    StoreSettings settings;
    settings.keep_versions = keep;
    settings.opened_at = opened;
    // Reads the member at each call, so a test can move the time of a store that is already open.
    settings.clock = [this] { return clock.load(); };
    open(std::move(settings));
  }
  fs::path version(std::string_view content) { return vault.at(".nimbrel/versions/" + hash_of(content)); }
  std::vector<std::string> versions() { return names_in(vault.at(".nimbrel/versions")); }

  // Declared before `clock`, which is initialised from it; members are initialised in the order of
  // declaration.
  const Clock::time_point opened = Clock::now();
  // Atomic, so that the store may read it on another thread than the one that sets it.
  std::atomic<Clock::time_point> clock{opened};
};

// One write and what it should leave behind. `existed` makes the test write "old" first, so that
// there is content to replace; `kept` says whether that content must then be found as a version.
struct KeepCase {
  // Becomes the end of the test's name, for which GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  bool keep_versions;
  bool existed;
  std::string path;
  bool kept;
};

// WithParamInterface adds the parameter to a fixture that already has a base class of its own.
class WhichWritesKeep : public VersionedStore, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(WhichWritesKeep, TheReplacedContent) {
  const auto& c = GetParam();
  open_with(c.keep_versions);
  if (c.existed) {
    ASSERT_TRUE(write(c.path, "old"));
  }
  auto written = write(c.path, "new");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read_file(vault.at(c.path)), "new");
  if (c.kept) {
    // The version is named by the hash of the replaced content and not by the page's path, so the
    // name can be computed from "old" alone.
    EXPECT_EQ(versions(), std::vector<std::string>{hash_of("old")});
    EXPECT_EQ(read_file(version("old")), "old");
  } else {
    EXPECT_TRUE(versions().empty());
  }
  // The staging copy never stays behind.
  EXPECT_TRUE(names_in(vault.at(".nimbrel/tmp")).empty());
}

// NewPage keeps nothing because there is nothing to replace. SwitchOff uses a path that would be
// kept with the switch on, so the setting alone decides.
INSTANTIATE_TEST_SUITE_P(Writes, WhichWritesKeep,
                         ::testing::Values(KeepCase{"NewPage", true, false, "n.md", false},
                                           KeepCase{"UpperCaseMd", true, true, "Notes/a.MD", true},
                                           KeepCase{"MixedCaseTxt", true, true, "b.Txt", true},
                                           KeepCase{"Pdf", true, true, "c.pdf", false},
                                           KeepCase{"NoExtension", true, true, "Notes/md", false},
                                           KeepCase{"SwitchOff", false, true, "a.md", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionedStore, EqualContentsShareOneVersionFileWithTheLaterTime) {
  open_with(true);
  ASSERT_TRUE(write("a.md", "one"));
  ASSERT_TRUE(write("a.md", "two"));  // keeps one
  // Makes the version look ten days old, so that a refreshed time can be told from the one it got
  // when it was first kept.
  set_mtime(version("one"), Clock::now() - days(10));
  ASSERT_TRUE(write("a.md", "one"));  // keeps two
  // Five seconds of slack cover file times that are coarser than the clock or lag a little behind
  // it.
  const auto before = Clock::now() - std::chrono::seconds(5);
  ASSERT_TRUE(write("a.md", "three"));  // keeps one again
  // Three replacements leave two files, "one" and "two", because "one" was replaced twice. "three"
  // is the current content and has no version.
  EXPECT_EQ(versions().size(), 2u);
  EXPECT_EQ(read_file(version("one")), "one");
  EXPECT_GT(mtime_of(version("one")), before);
}

TEST_F(VersionedStore, AWriteStartsAPurgeAtMostOnceADay) {
  testing::LogCapture logs;
  open_with(true);
  ASSERT_TRUE(write("a.md", "0"));
  // A file planted by hand. The purge goes by age alone, so the name need not be a hash.
  const auto stale = vault.at(".nimbrel/versions/stale");
  write_file(stale, "s");
  set_mtime(stale, opened - days(40));

  clock = opened + hours(23);
  ASSERT_TRUE(write("a.md", "1"));
  EXPECT_TRUE(fs::exists(stale));  // the opening counts as the last purge

  // Writes that keep nothing start no purge, whatever the time.
  clock = opened + hours(30);
  // The first two writes make new files, and the third replaces content of a kind that is not
  // kept.
  ASSERT_TRUE(write("new.md", "x"));
  ASSERT_TRUE(write("c.pdf", "x"));
  ASSERT_TRUE(write("c.pdf", "y"));
  EXPECT_TRUE(fs::exists(stale));

  // The writes at 30 hours did not reach the gate, so the last purge is still the opening, 31
  // hours ago. This write replaces a page and therefore starts one.
  clock = opened + hours(31);
  ASSERT_TRUE(write("a.md", "2"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ((*registry.get(vault_id))->purge_gate.last_purge(), opened + hours(31));
  if (logs.ok()) {
    EXPECT_TRUE(logs.holds("\"message\":\"old versions purged\",\"versions\":1")) << logs.text();
  }

  write_file(stale, "s");
  set_mtime(stale, opened - days(40));
  // 23 hours after the purge at 31 hours, so the gate is shut. An hour later the full 24 have
  // passed and the new stale file goes.
  clock = opened + hours(31 + 23);
  ASSERT_TRUE(write("a.md", "3"));
  EXPECT_TRUE(fs::exists(stale));
  clock = opened + hours(31 + 24);
  ASSERT_TRUE(write("a.md", "4"));
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(VersionedStore, FailuresToKeepOrPurgeDoNotFailTheWrite) {
  testing::LogCapture logs;
  open_with(true);
  ASSERT_TRUE(write("a.md", "old"));
  // A plain file takes the place of the versions folder, so keeping a version and purging both
  // fail.
  write_file(vault.at(".nimbrel/versions"), "a file where the folder belongs");
  // Opens the gate, so that the next write meets both failures at once.
  clock = opened + hours(24);
  auto written = write("a.md", "new");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->rev, 2u);
  EXPECT_EQ(read_file(vault.at("a.md")), "new");
  EXPECT_TRUE(names_in(vault.at(".nimbrel/tmp")).empty());
  if (logs.ok()) {
    EXPECT_TRUE(logs.holds("\"message\":\"could not keep the replaced version\",\"path\":\"a.md\""))
        << logs.text();
    EXPECT_TRUE(logs.holds("\"message\":\"version purge failed\",\"error\":")) << logs.text();
  }
  // The failed purge still counts as the day's purge.
  EXPECT_EQ((*registry.get(vault_id))->purge_gate.last_purge(), opened + hours(24));
}

TEST(StoreRegistryVersions, AStoreCopiesTheSwitchAndItsOpeningTime) {
  TempVault vault;
  // Declared before the registry that is built on it, and so destroyed after it.
  runtime::BlockingPool pool{1};
  StoreRegistry registry{pool};
  EXPECT_FALSE(registry.keep_versions());
  const auto vault_id = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const auto at = Clock::now() - hours(2);
  write_file(vault.at(".nimbrel/versions/stale"), "s");
  // 31 days before the opening time that is passed in below, and so past the limit by that time as
  // well.
  set_mtime(vault.at(".nimbrel/versions/stale"), at - days(31));
  registry.set_keep_versions(true);
  // Takes a copy of the switch while it is on. Turning it off afterwards changes later settings
  // but not this copy, nor the store opened from it.
  auto settings = registry.store_settings();
  registry.set_keep_versions(false);
  EXPECT_FALSE(registry.store_settings().keep_versions);
  settings.opened_at = at;
  auto opened = open_store(vault.root, vault_id, std::move(settings));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/versions/stale")));  // purged against the time of opening
  EXPECT_TRUE(opened->store->keep_versions);
  // Opening purges by itself, without waiting for a write, and the gate then counts its 24 hours
  // from the opening time given in the settings.
  EXPECT_EQ(opened->store->purge_gate.last_purge(), at);
}

}  // namespace
}  // namespace nimbrel::vaultstore
