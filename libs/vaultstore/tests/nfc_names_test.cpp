// Pages named on disk in another Unicode normal form than their vault path (NFC),
// as editors on other systems save them: the store reads, writes, moves and deletes
// them where they lie, and a rescan never brings back what a write replaced.
#include <gtest/gtest.h>

#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

struct Name {
  const char* label;
  std::string on_disk;  // the folder and the file as another program named them
  std::string path;     // the vault path, in NFC
};

class NfcNames : public testing::StoreFixture, public ::testing::WithParamInterface<Name> {};

INSTANTIATE_TEST_SUITE_P(
    Forms, NfcNames,
    ::testing::Values(Name{"decomposed", "Cafe\xcc\x81/cre\xcc\x80me.md", "Caf\xc3\xa9/cr\xc3\xa8me.md"},
                      // U+212A KELVIN SIGN, whose NFC form is the letter K
                      Name{"kelvin", "\xe2\x84\xaa/\xe2\x84\xaa.md", "K/K.md"}),
    [](const auto& info) { return info.param.label; });

TEST_P(NfcNames, APageIsReadAndWrittenUnderItsVaultPathAndARescanKeepsTheWrite) {
  const Name& name = GetParam();
  write_file(vault.root / name.on_disk, "from elsewhere");
  open();

  auto before = read(name.path);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->first.path, name.path);
  EXPECT_EQ(before->second, "from elsewhere");
  // A batch read opens the folder once and still finds the file by its other form.
  auto batch = run(registry.read_files(vault_id, {name.path, name.path}, 100));
  ASSERT_TRUE(batch) << batch.error().message();
  for (const auto& file : *batch) EXPECT_EQ(file.value(), "from elsewhere");

  auto written = write(name.path, "edited here", testing::parent(before->first.rev));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(read_file(vault.root / name.on_disk), "edited here");
  EXPECT_FALSE(fs::exists(vault.at(name.path))) << "a twin was made";
  auto rescanned = run(registry.rescan(vault_id));
  ASSERT_TRUE(rescanned) << rescanned.error().message();
  EXPECT_TRUE(rescanned->empty());
  auto after = read(name.path);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->second, "edited here");
  EXPECT_EQ(after->first.rev, written->rev);

  // A new page in that folder joins the folder that is there.
  const std::string sibling = name.path.substr(0, name.path.find('/')) + "/new.md";
  ASSERT_TRUE(write(sibling, "new"));
  EXPECT_EQ(read_file(vault.root / fs::path(name.on_disk).parent_path() / "new.md"), "new");

  auto moved = run(registry.rename(vault_id, name.path, "moved.md", {}));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(read_file(vault.at("moved.md")), "edited here");
  EXPECT_FALSE(fs::exists(vault.root / name.on_disk));
  auto removed = run(registry.remove(vault_id, sibling, {}));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(run(registry.rescan(vault_id))->empty());
}

// Both forms on disk (made by other programs): the file under the NFC name is the
// page, for reads, writes and the rescan alike.
class NfcTwins : public testing::StoreFixture {};

TEST_F(NfcTwins, TheFileUnderTheVaultPathIsThePage) {
  write_file(vault.root / "cafe\xcc\x81.md", "decomposed twin");
  write_file(vault.root / "caf\xc3\xa9.md", "composed");
  open();
  auto page = read("caf\xc3\xa9.md");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->second, "composed");
  ASSERT_TRUE(write("caf\xc3\xa9.md", "edited"));
  EXPECT_TRUE(run(registry.rescan(vault_id))->empty());
  EXPECT_EQ(read("caf\xc3\xa9.md")->second, "edited");
  EXPECT_EQ(read_file(vault.root / "cafe\xcc\x81.md"), "decomposed twin");
}

}  // namespace
}  // namespace nimbrel::vaultstore
