/*
 * Checks that opens, stats, moves and tree removal stay below the vault's root folder descriptor
 * when symlinks, dot segments or differently normalized names are in the way. The fixture builds a
 * vault with links to a folder beside it, and the parameter picks the walk, so both have to give
 * the same results and error codes. Refusals are checked twice where damage is possible: by the
 * returned error, and by looking at the outside folder for changed or new files.
 */
#include "libs/vaultstore/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/tests/temp_vault.h"

namespace nimbrel::vaultstore {
namespace {

using testing::read_file;
using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;

// Every case runs with the kernel's one-call walk and with the component walk.
class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The switch outlives the test object, so it is set before the first open and put back in
    // TearDown.
    detail::set_openat2_enabled(GetParam());
    write_file(vault.at("notes/a.md"), "inside");
    write_file(vault.outside / "secret.md", "outside");
    fs::create_symlink(vault.outside, vault.at("link"));                   // a folder link
    fs::create_symlink(vault.outside / "secret.md", vault.at("last.md"));  // a file link
    // The same outside folder again, one level down, so a walk that checks only the first
    // component is caught.
    fs::create_symlink(vault.outside, vault.at("notes/deeper"));
    auto opened = open_vault_folder(vault.root);
    ASSERT_TRUE(opened);
    root = std::move(*opened);
  }
  // Tests outside this fixture, such as RemoveTree, would otherwise inherit the component walk
  // from the last parameter. GoogleTest calls this even when an assertion in SetUp failed.
  void TearDown() override { detail::set_openat2_enabled(true); }

  TempVault vault;
  // Declared after vault and so destroyed first: the descriptor is closed before the vault object
  // goes away.
  UniqueFd root;
};

// The generator gives readable names, so a failure shows its walk, as in
// Walks/Beneath.MovesNeverLandOutsideTheVault/components.
INSTANTIATE_TEST_SUITE_P(Walks, Beneath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "components"; });

TEST_P(Beneath, OpensFilesAndFoldersInsideTheVault) {
  auto file = open_file_beneath(root.get(), "notes/a.md", O_RDONLY);
  ASSERT_TRUE(file) << file.error().message();
  // Leading and trailing slashes are ignored: "/notes//" means notes below the vault root, not a
  // path from the system's root.
  auto folder = open_folder_beneath(root.get(), "/notes//", Missing::fail);
  ASSERT_TRUE(folder) << folder.error().message();
  // None of x, x/y and x/y/z exists yet, so create has to make each level.
  auto made = open_folder_beneath(root.get(), "x/y/z", Missing::create);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(vault.at("x/y/z")));
}

TEST_P(Beneath, RefusesALinkAsAMiddleFolderOrAsTheLastComponent) {
  struct Case {
    std::string_view path;
    int flags;
  };
  // The first two cases meet the link on the way and the third at the end. The last two would do
  // harm if followed: one would create new.md outside, the other would empty secret.md.
  const Case cases[] = {
      {"link/secret.md", O_RDONLY},
      {"notes/deeper/secret.md", O_RDONLY},
      {"last.md", O_RDONLY},
      {"link/new.md", O_WRONLY | O_CREAT | O_EXCL},
      {"last.md", O_WRONLY | O_TRUNC},
  };
  for (const auto& c : cases) {
    auto opened = open_file_beneath(root.get(), c.path, c.flags, 0644);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_TRUE(is_symlink_refusal(opened.error())) << c.path << ": " << opened.error().message();
  }
  for (auto path : {"link", "link/sub", "notes/deeper"}) {
    // With create, following "link/sub" would make a folder outside the vault, so the refusal must
    // not depend on the mode.
    for (auto missing : {Missing::fail, Missing::create}) {
      auto folder = open_folder_beneath(root.get(), path, missing);
      ASSERT_FALSE(folder) << path;
      EXPECT_TRUE(is_symlink_refusal(folder.error())) << path;
    }
  }
  // An error alone would not show that the truncating open left the file as it was.
  EXPECT_EQ(read_file(vault.outside / "secret.md"), "outside");
  EXPECT_FALSE(fs::exists(vault.outside / "new.md"));
  EXPECT_FALSE(fs::exists(vault.outside / "sub"));
}

// There are three outcomes to tell apart: an entry, an error for a link on the way, and a success
// holding no entry when nothing is there.
TEST_P(Beneath, StatReportsALastLinkAsALinkAndRefusesOneOnTheWay) {
  auto last = stat_beneath(root.get(), "last.md");
  ASSERT_TRUE(last);
  ASSERT_TRUE(*last);
  EXPECT_TRUE(S_ISLNK((*last)->st_mode));
  auto through = stat_beneath(root.get(), "link/secret.md");
  ASSERT_FALSE(through);
  EXPECT_TRUE(is_symlink_refusal(through.error()));
  // The parent folder notes/none is missing too, and that still counts as absent rather than as an
  // error.
  auto missing = stat_beneath(root.get(), "notes/none/x.md");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_P(Beneath, RefusesDotSegmentsThatCouldClimbOut) {
  // The second path goes up from notes to the root and then above it. The third would stay inside,
  // yet any dot segment is refused with the same code.
  for (auto path : {"../outside/secret.md", "notes/../../outside/secret.md", "./notes/a.md"}) {
    auto opened = open_file_beneath(root.get(), path, O_RDONLY);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(io_code_of(opened.error()), std::errc::cross_device_link) << path;
  }
}

TEST_P(Beneath, MovesNeverLandOutsideTheVault) {
  // Both directions are tried: a target behind a link would carry a page out, a source behind one
  // would pull a foreign file in.
  auto moved = rename_beneath(root.get(), "notes/a.md", "link/a.md", Replace::allowed);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(is_symlink_refusal(moved.error()));
  auto out_of = rename_beneath(root.get(), "link/secret.md", "notes/b.md", Replace::allowed);
  ASSERT_FALSE(out_of);
  EXPECT_TRUE(is_symlink_refusal(out_of.error()));
  EXPECT_FALSE(fs::exists(vault.outside / "a.md"));
  EXPECT_EQ(read_file(vault.at("notes/a.md")), "inside");
  EXPECT_EQ(read_file(vault.outside / "secret.md"), "outside");

  write_file(vault.at(".nimbrel/tmp/s.part"), "staged");
  auto placed = move_into_place(vault.root, ".nimbrel/tmp/s.part", "notes/deeper/placed.md");
  // The failed placement must leave the staged file where it is, since the next move uses it
  // again.
  ASSERT_FALSE(placed);
  EXPECT_TRUE(is_symlink_refusal(placed.error()));
  EXPECT_FALSE(fs::exists(vault.outside / "placed.md"));
  // A link as the target itself is replaced by the file, not written through.
  auto onto_link = move_into_place(vault.root, ".nimbrel/tmp/s.part", "last.md");
  ASSERT_TRUE(onto_link) << onto_link.error().message();
  EXPECT_FALSE(fs::is_symlink(vault.at("last.md")));
  EXPECT_EQ(read_file(vault.at("last.md")), "staged");
  EXPECT_EQ(read_file(vault.outside / "secret.md"), "outside");
}

TEST_P(Beneath, NoReplaceRefusesAnExistingTargetAndLeavesBothAsTheyWere) {
  write_file(vault.at("b.md"), "b");
  fs::create_directories(vault.at("folder/inner"));
  // The target's own name decides, so last.md counts as taken although it is only a link.
  for (auto target : {"b.md", "folder", "last.md"}) {
    auto moved = rename_beneath(root.get(), "notes/a.md", target, Replace::refused);
    ASSERT_FALSE(moved) << target;
    EXPECT_EQ(io_code_of(moved.error()), std::errc::file_exists) << target;
  }
  EXPECT_EQ(read_file(vault.at("notes/a.md")), "inside");
  EXPECT_EQ(read_file(vault.at("b.md")), "b");
  EXPECT_TRUE(fs::is_symlink(vault.at("last.md")));

  // The folders new and new/place do not exist beforehand; the move makes them.
  auto fresh = rename_beneath(root.get(), "notes/a.md", "new/place/a.md", Replace::refused);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(read_file(vault.at("new/place/a.md")), "inside");
  auto replacing = rename_beneath(root.get(), "new/place/a.md", "b.md", Replace::allowed);
  ASSERT_TRUE(replacing) << replacing.error().message();
  EXPECT_EQ(read_file(vault.at("b.md")), "inside");
}

// Names written elsewhere in another normal form: the vault path (NFC) reaches them
// where they lie, and nothing made under the NFC name stands beside them.
TEST_P(Beneath, APathInNfcReachesTheItemNamedOnDiskInAnotherForm) {
  // Both spell Café: the first as e plus the combining accent U+0301, six bytes in all, the second
  // with the single character U+00E9, five bytes. To a file system that compares bytes they are
  // different names.
  const std::string folder_nfd = "Cafe\xcc\x81", folder_nfc = "Caf\xc3\xa9";
  const std::string kelvin = "\xe2\x84\xaa.md";  // U+212A, whose NFC form is "K"
  write_file(vault.root / folder_nfd / "note.md", "decomposed");
  write_file(vault.root / kelvin, "kelvin");

  for (const auto& [path, content] : {std::pair{folder_nfc + "/note.md", "decomposed"}, {"K.md", "kelvin"}}) {
    auto file = open_file_beneath(root.get(), path, O_RDONLY);
    ASSERT_TRUE(file) << path << ": " << file.error().message();
    char bytes[32] = {};
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(::read(file->get(), bytes, sizeof bytes))), content);
    auto st = stat_beneath(root.get(), path);
    ASSERT_TRUE(st && *st) << path;
  }
  auto parent = open_parent_beneath(root.get(), "K.md");
  ASSERT_TRUE(parent);
  // The parent lookup hands back the spelling found on disk, so a call that uses this name reaches
  // the existing file rather than making a second one.
  EXPECT_EQ(parent->name, kelvin);

  // A new file goes into the folder that is there, under the name given.
  auto made = open_file_beneath(root.get(), folder_nfc + "/new.md", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::exists(vault.root / folder_nfd / "new.md"));
  auto deeper = open_folder_beneath(root.get(), folder_nfc + "/sub", Missing::create);
  ASSERT_TRUE(deeper) << deeper.error().message();
  // Had the create above used the given spelling for the folder, a second Café would now stand
  // beside the first.
  EXPECT_FALSE(fs::exists(vault.root / folder_nfc));

  // A move onto the NFC path replaces the file that is there.
  write_file(vault.at("staged"), "replaced");
  ASSERT_TRUE(rename_beneath(root.get(), "staged", folder_nfc + "/note.md", Replace::allowed));
  EXPECT_EQ(read_file(vault.root / folder_nfd / "note.md"), "replaced");
  // K.md is taken by the file with the Kelvin sign, so a move that may not replace has to see the
  // clash across spellings.
  auto refused = rename_beneath(root.get(), "notes/a.md", "K.md", Replace::refused);
  ASSERT_FALSE(refused);
  EXPECT_EQ(io_code_of(refused.error()), std::errc::file_exists);

  // With both forms on disk, the NFC name is the one.
  write_file(vault.root / folder_nfc / "note.md", "composed");
  auto both = open_file_beneath(root.get(), folder_nfc + "/note.md", O_RDONLY);
  ASSERT_TRUE(both);
  char bytes[32] = {};
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(::read(both->get(), bytes, sizeof bytes))), "composed");
  // No spelling of this name exists, so the search for other forms has to end in an error.
  EXPECT_FALSE(open_file_beneath(root.get(), "missing\xc3\xa9.md", O_RDONLY));
}

// Only regular files open for reading: a named pipe must not hold the open (nor
// the store's lock) until a writer comes.
TEST_P(Beneath, AReadingOpenOfAnythingButAFileFailsAtOnce) {
  // Nobody ever opens the writing end, so an ordinary blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo(vault.at("pipe.md").c_str(), 0600), 0);
  auto pipe = open_file_beneath(root.get(), "pipe.md", O_RDONLY);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(io_code_of(pipe.error()), std::errc::no_such_file_or_directory);
  EXPECT_EQ(pipe.error().message(), "io: not a regular file: pipe.md");
  auto folder = open_file_beneath(root.get(), "notes", O_RDONLY);
  ASSERT_FALSE(folder);
  EXPECT_EQ(io_code_of(folder.error()), std::errc::is_a_directory);

  auto file = open_file_beneath(root.get(), "notes/a.md", O_RDONLY);
  ASSERT_TRUE(file);
  // The caller gets a descriptor in blocking mode, whatever the open did to avoid waiting on a
  // pipe.
  EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(RemoveTree, RemovesAFolderWithItsContentsAndLinksAsLinks) {
  TempVault vault;
  write_file(vault.outside / "keep.md", "keep");
  write_file(vault.at("old/a/b.md"), "x");
  // Following this link during the removal would delete keep.md, so the link itself has to be
  // unlinked.
  fs::create_symlink(vault.outside, vault.at("old/a/out"));
  auto root = open_vault_folder(vault.root);
  ASSERT_TRUE(root);
  ASSERT_TRUE(remove_tree_at(root->get(), "old"));
  EXPECT_FALSE(fs::exists(vault.at("old")));
  EXPECT_EQ(read_file(vault.outside / "keep.md"), "keep");
}

}  // namespace
}  // namespace nimbrel::vaultstore
