/*
 * Exercises the keychains that hold their entries in a map, through the common Keychain interface.
 * One parameterised suite puts the memory and file back ends through the same steps, so a
 * difference between them shows up as a failure of one instance. A subclass that throws while
 * saving shows what an exception does to the lock. The remaining tests cover the file back end: it
 * reads its file once at open, answers from memory afterwards and writes the whole map on each
 * change.
 */
#include "platform/keychain/map_keychain.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keychain/tests/test_support.h"
#include "testing/temp_dir.h"

namespace nimbrel::keychain {
namespace {

using testing::read_file;
using nimbrel::testing::TempDir;
using testing::write_file;

// The behaviour both map back ends share, run against each.
class MapBackends : public ::testing::TestWithParam<Backend> {
 protected:
  // Both variants start empty: the folder is new for each test, so the file does not exist yet
  // when it is opened. The memory variant leaves the folder unused.
  std::unique_ptr<Keychain> make() {
    if (GetParam() == Backend::memory) return std::make_unique<MemoryKeychain>();
    return FileKeychain::open(dir_ / "keychain.json");
  }
  TempDir dir_;
};

TEST_P(MapBackends, StoresTextUnderExactNames) {
  auto keychain = make();
  EXPECT_EQ(keychain->get("device-seed"), std::nullopt);
  ASSERT_TRUE(keychain->set("device-seed", "first"));
  ASSERT_TRUE(keychain->set("device-seed", "second"));
  EXPECT_EQ(keychain->get("device-seed"), "second");
  // The first value() unwraps the Result and the second the optional inside it; an absent entry is
  // a successful Result holding an empty optional, as the next line checks.
  EXPECT_EQ(keychain->get_secret("device-seed").value().value(), "second");
  EXPECT_FALSE(keychain->get_secret("nothing").value());

  // Byte for byte, non-ASCII and JSON's special characters included.
  const std::string value = "s\xC3\xA9" "cr\xF0\x9F\x94\x91t \"\\\n\x01";
  ASSERT_TRUE(keychain->set("token:https://h\xC3\xB6st", value));
  EXPECT_EQ(keychain->get("token:https://h\xC3\xB6st"), value);

  // Case matters.
  EXPECT_EQ(keychain->get("Device-seed"), std::nullopt);
  ASSERT_TRUE(keychain->set("Device-seed", "other"));
  EXPECT_EQ(keychain->get("device-seed"), "second");

  ASSERT_TRUE(keychain->remove("device-seed"));
  EXPECT_EQ(keychain->get("device-seed"), std::nullopt);
  EXPECT_EQ(keychain->get("Device-seed"), "other");
  EXPECT_TRUE(keychain->remove("never-set"));
}

TEST_P(MapBackends, RefusesNamesAndValuesThatAreNotUtf8) {
  auto keychain = make();
  EXPECT_EQ(keychain->set("bad\xFF", "v").error().kind, ErrorKind::invalid);
  EXPECT_EQ(keychain->set("name", "bad\xC3").error(), (Error{ErrorKind::invalid, "the value is not valid UTF-8"}));
  EXPECT_EQ(keychain->get("bad\xFF").error(), (Error{ErrorKind::invalid, "the entry name is not valid UTF-8"}));
  // The set refused above for its value must not have created the entry, not even an empty one.
  EXPECT_EQ(keychain->get("name"), std::nullopt);
}

TEST_P(MapBackends, ConcurrentCallersAllLand) {
  auto keychain = make();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&keychain, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string name = "entry-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(keychain->set(name, name));
        EXPECT_EQ(keychain->get(name), name);
      }
    });
  }
  // Destroying a jthread joins it, so clearing the vector waits for all 40 sets before the final
  // reads. Those look at the last entry of each thread, such as "entry-0-9".
  threads.clear();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(keychain->get("entry-" + std::to_string(t) + "-9"), "entry-" + std::to_string(t) + "-9");
}

// The lambda names the instances, so a failure reads MapBackends.StoresTextUnderExactNames/file
// rather than ending in an index.
INSTANTIATE_TEST_SUITE_P(Keychain, MapBackends, ::testing::Values(Backend::memory, Backend::file),
                         [](const auto& info) { return info.param == Backend::memory ? "memory" : "file"; });

// A map back end whose every change ends abnormally while the lock is held.
class ThrowingKeychain final : public MapKeychain {
 public:
  Backend backend() const override { return Backend::memory; }

 private:
  // Only changes reach this; a get saves nothing, which is why the first get in the test below
  // still succeeds.
  Result<void, Error> persist(const Entries&) override { throw std::runtime_error("disk on fire"); }
};

TEST(MapKeychainLock, AnOperationThatEndsAbnormallyBreaksItForGood) {
  ThrowingKeychain keychain;
  EXPECT_EQ(keychain.get("a"), std::nullopt);
  // The exception does not escape to the caller: it comes back as an aborted error carrying its
  // what() text. From then on every operation below reports the broken lock, whatever entry it
  // names, since the map may have been left half changed.
  EXPECT_EQ(keychain.set("a", "1").error(), (Error{ErrorKind::aborted, "disk on fire"}));
  const Error broken{ErrorKind::lock_broken, "keychain lock"};
  EXPECT_EQ(keychain.get("a").error(), broken);
  EXPECT_EQ(keychain.set("b", "2").error(), broken);
  EXPECT_EQ(keychain.remove("a").error(), broken);
  EXPECT_EQ(keychain.get("zzz").error(), broken);
}

TEST(FileKeychain, LoadsOnceAndRewritesTheWholeFileCompactlyOnEveryChange) {
  TempDir dir;
  const auto path = dir / "keychain.json";
  write_file(path, "{\n  \"b\": \"2\",\n  \"a\": \"1\",\n  \"b\": \"3\"\n}\n");
  auto keychain = FileKeychain::open(path);
  EXPECT_EQ(keychain->path(), path);
  EXPECT_EQ(keychain->get("b"), "3");

  // Others' edits after start are not seen, and the next change replaces them.
  write_file(path, R"({"a":"changed","c":"new"})");
  // Answers come from the map loaded at open, so "a" is still 1 although the file now says
  // otherwise.
  EXPECT_EQ(keychain->get("a"), "1");
  EXPECT_EQ(keychain->get("c"), std::nullopt);

  // Removing an absent name still writes the file.
  ASSERT_TRUE(keychain->remove("absent"));
  EXPECT_EQ(read_file(path), R"({"a":"1","b":"3"})");
  ASSERT_TRUE(keychain->set("\xC3\xA9", "\xE2\x82\xAC\t"));
  // é starts with 0xC3 and so sorts after "b"; the euro sign is written as it is, while the tab
  // becomes the two characters \t.
  EXPECT_EQ(read_file(path), "{\"a\":\"1\",\"b\":\"3\",\"\xC3\xA9\":\"\xE2\x82\xAC\\t\"}");
  ASSERT_TRUE(keychain->remove("a"));
  ASSERT_TRUE(keychain->remove("b"));
  ASSERT_TRUE(keychain->remove("\xC3\xA9"));
  EXPECT_EQ(read_file(path), "{}");

  // A new process reads what this one wrote.
  ASSERT_TRUE(keychain->set("main-seed", "x"));
  EXPECT_EQ(FileKeychain::open(path)->get("main-seed"), "x");
}

TEST(FileKeychain, FirstSetCreatesTheFileAndItsFolders) {
  TempDir dir;
  const auto path = dir / "deep" / "er" / "keychain.json";
  auto keychain = FileKeychain::open(path);
  EXPECT_EQ(keychain->get("device-seed"), std::nullopt);
  ASSERT_TRUE(keychain->set("device-seed", "AAAA"));
  EXPECT_EQ(read_file(path), R"({"device-seed":"AAAA"})");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(FileKeychain, AFailedSaveKeepsTheChangeForTheNextSave) {
  TempDir dir;
  write_file(dir / "blocker", "");
  const auto path = dir / "blocker" / "keychain.json";
  // A path below a plain file has to load as merely absent. If it counted as unusable, the later
  // set would still be refused once the blocker is gone.
  auto keychain = FileKeychain::open(path);

  auto set = keychain->set("a", "1");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), (Error{ErrorKind::io, "Not a directory"}));
  // The map is changed before the save and not rolled back when that fails, so the caller gets an
  // error and yet reads the new value. Even removing an absent name tries to save, and fails
  // alike.
  EXPECT_EQ(keychain->get("a"), "1");
  EXPECT_EQ(keychain->remove("none").error().kind, ErrorKind::io);

  std::filesystem::remove(dir / "blocker");
  ASSERT_TRUE(keychain->set("b", "2"));
  EXPECT_EQ(read_file(path), R"({"a":"1","b":"2"})");
}

TEST(FileKeychain, AnEmptyPathKeepsEntriesInMemoryAndFailsEverySave) {
  auto keychain = FileKeychain::open({});
  EXPECT_EQ(keychain->get("a"), std::nullopt);
  EXPECT_EQ(keychain->set("a", "1").error().kind, ErrorKind::io);
  // The failed set still took effect in memory, and so does the failed remove below; the errors
  // report only that nothing reached a file.
  EXPECT_EQ(keychain->get("a"), "1");
  EXPECT_EQ(keychain->remove("a").error().kind, ErrorKind::io);
  EXPECT_EQ(keychain->get("a"), std::nullopt);
}

TEST(FileKeychain, AnUnusableFileReadsAsEmptyAndIsNeverReplaced) {
  const std::string_view contents[] = {
      R"({"main-seed":"keep me"} trailing)",
      R"({"main-seed":"keep me","n":1})",
      R"(["main-seed","keep me"])",
      "\xEF\xBB\xBF{\"main-seed\":\"keep me\"}",
      "{\"main-seed\":\"keep me \xFF\"}",
  };
  for (const auto content : contents) {
    TempDir dir;
    const auto path = dir / "keychain.json";
    write_file(path, content);
    auto keychain = FileKeychain::open(path);
    EXPECT_EQ(keychain->get("main-seed"), std::nullopt) << content;

    auto set = keychain->set("main-seed", "new");
    ASSERT_FALSE(set) << content;
    EXPECT_EQ(set.error().kind, ErrorKind::io);
    EXPECT_EQ(set.error().message(), "the keychain file " + path.string() +
                                       " could not be read at start (it is not one JSON object of strings); "
                                       "it is left as it is");
    EXPECT_EQ(set.error().message().find("keep me"), std::string::npos);
    EXPECT_EQ(keychain->remove("main-seed").error().kind, ErrorKind::io);
    // Unlike after a failed save, the refused set leaves no trace in memory either, so "new" is
    // not readable here.
    EXPECT_EQ(keychain->get("main-seed"), std::nullopt);
    EXPECT_EQ(read_file(path), content);
  }

  // A folder where the file should be.
  TempDir dir;
  auto keychain = FileKeychain::open(dir.path());
  EXPECT_EQ(keychain->set("a", "1").error().message(),
            "the keychain file " + dir.path().string() + " could not be read at start (Is a directory); it is left as it is");
}

}  // namespace
}  // namespace nimbrel::keychain
