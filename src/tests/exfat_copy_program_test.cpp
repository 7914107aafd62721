// A copy on a real exFAT, mounted through FUSE as a USB stick is: the file system refuses
// RENAME_NOREPLACE and gives no file a second name. The copy is added, opened without a keeper
// record (one made before there was any), written, renamed, moved, deleted from and synced,
// one program run per step, and another device gets what it holds. The disk ignores case: a
// new name in another case meets the page of that name, and a change of case is a rename.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/tests/own_mounts.h"
#include "src/tests/program_devices.h"

namespace nimbrel::program::exfat {
namespace {

using nimbrel::testing::HeadlessProgram;
using testing::Device;
using testing::read_bytes;
using nlohmann::json;
namespace stdfs = std::filesystem;

class ExfatCopyProgram : public testing::DevicesProgram {};

TEST_F(ExfatCopyProgram, ACopyOnAnExfatStickWorksAsAnyOther) {
  for (const char* needed : {"/dev/fuse", "/sbin/mount.exfat-fuse", "/usr/sbin/mkfs.exfat", "/usr/sbin/losetup"}) {
    if (!stdfs::exists(needed)) GTEST_SKIP() << needed << " is not here";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  const json created = run(alpha, "vault_create", {{"server", server->url()}, {"name", "Plans"}});
  ASSERT_TRUE(created.is_object());
  vault = created["id"];

  const stdfs::path image = temp / "stick.img", answers = temp / "answers";
  stdfs::create_directories(answers);
  {
    std::ofstream out(image, std::ios::binary);
    out.seekp(32 * 1024 * 1024 - 1);
    out.put('\0');
  }
  const auto on = [&](json args) {
    args["vault"] = vault;
    return args.dump();
  };
  const std::string script =
      "P=\"$1\" M=\"$2\" R=\"$3\"\n"
      "/usr/sbin/mkfs.exfat \"$4\" >/dev/null 2>&1 || exit 77\n"
      // The daemon is started here, not by mount(8), which hands its helpers an environment of
      // its own: so it runs with the run's home, as every program of a test does.
      "L=$(/usr/sbin/losetup --find --show \"$4\") || exit 77\n"
      "trap 'umount \"$M\" 2>/dev/null; /usr/sbin/losetup -d \"$L\"' EXIT\n"
      "/sbin/mount.exfat-fuse \"$L\" \"$M\" || exit 77\n"
      "step() { name=$1; shift; \"$P\" --cmd \"$@\" >\"$R/$name\" 2>&1; }\n"
      "step add vault_add_copy \"$5\"\n"
      "cp \"$M/.nimbrel/index.db.keeper\" \"$R/made\"\n"
      "rm \"$M/.nimbrel/index.db.keeper\"\n"
      "step write fs_write \"$6\"\n"
      "cp \"$M/.nimbrel/index.db.keeper\" \"$R/taken\"\n"
      "step gone fs_write \"$7\"\n"
      "step rename fs_rename \"$8\"\n"
      "step move fs_rename \"$9\"\n"
      "shift 9\n"
      "step delete fs_delete \"$1\"\n"
      // The disk ignores case: a new name in another case meets the page, a change of case
      // renames, a name that is another page's in another case is refused.
      "step gamma fs_write \"$3\"\n"
      "step twin fs_write \"$4\"\n"
      "step recase fs_rename \"$5\"\n"
      "step refolder fs_rename \"$6\"\n"
      "step plan fs_write \"$7\"\n"
      "step onto fs_rename \"$8\"\n"
      "step listed vaults_list \"$9\"\n"
      "step sync sync_now \"$2\"\n"
      "LC_ALL=C ls \"$M\" >\"$R/names\"\n"
      "cat \"$M/Notes/bread.md\" >\"$R/moved\"\n"
      "cat \"$M/gamma.md\" >\"$R/gamma.text\"\n";
  auto ran = testing::in_own_mounts(
      environment(alpha), script,
      {NIMBREL_PROGRAM, alpha.copy.string(), answers.string(), image.string(), on({{"path", alpha.copy.string()}}),
       on({{"path", "milk.md"}, {"text", "milk"}}), on({{"path", "gone.md"}, {"text", "gone"}}),
       on({{"from", "milk.md"}, {"to", "bread.md"}}), on({{"from", "bread.md"}, {"to", "notes/bread.md"}}),
       on({{"path", "gone.md"}}), on({}), on({{"path", "Gamma.md"}, {"text", "precious text\n"}}),
       on({{"path", "gamma.md"}, {"text", ""}, {"parentRev", 0}}), on({{"from", "Gamma.md"}, {"to", "gamma.md"}}),
       on({{"from", "notes"}, {"to", "Notes"}}), on({{"path", "plan.md"}, {"text", "plan"}}),
       on({{"from", "gamma.md"}, {"to", "PLAN.md"}}), "{}"},
      testing::Mounter::root);
  if (!ran) GTEST_SKIP() << "no exFAT could be mounted in a namespace of the test's own";
  EXPECT_EQ(ran->exit_code, 0) << ran->output;

  const auto answer = [&](const char* step) {
    const std::string output = read_bytes(answers / step);
    SCOPED_TRACE(step);
    const json last = HeadlessProgram::last_line(output);
    EXPECT_TRUE(last.is_object() && !last.contains("error")) << output;
    return last.is_object() ? last : json::object();
  };
  EXPECT_EQ(answer("add")["mode"], "copy");
  const std::string id = read_bytes(alpha.data / "data_folder.id");
  EXPECT_EQ(read_bytes(answers / "made"), id);
  EXPECT_EQ(read_bytes(answers / "taken"), id) << "the copy is kept again by the data folder that opened it";
  EXPECT_EQ(answer("write")["path"], "milk.md");
  EXPECT_EQ(answer("gone")["path"], "gone.md");
  EXPECT_EQ(answer("rename")["path"], "bread.md");
  EXPECT_EQ(answer("move")["path"], "notes/bread.md");
  answer("delete");
  EXPECT_EQ(answer("gamma")["path"], "Gamma.md");
  const auto refusal = [&](const char* step) {
    const json last = HeadlessProgram::last_line(read_bytes(answers / step));
    EXPECT_EQ(last.is_object() && last.contains("error") ? last["error"]["code"] : json(), "conflict") << step;
    return last.is_object() && last.contains("error") ? last["error"].value("message", "") : std::string();
  };
  EXPECT_EQ(refusal("twin"), "“gamma.md” cannot stand beside “Gamma.md” on this disk, which ignores case");
  EXPECT_EQ(answer("recase")["path"], "gamma.md");
  EXPECT_EQ(answer("refolder")["path"], "Notes");
  answer("plan");
  EXPECT_EQ(refusal("onto"), "“PLAN.md” cannot stand beside “plan.md” on this disk, which ignores case");
  const json copies = HeadlessProgram::last_line(read_bytes(answers / "listed"));
  ASSERT_TRUE(copies.is_array()) << read_bytes(answers / "listed");
  for (const json& each : copies) {
    if (each["id"] == vault) {
      EXPECT_EQ(each.value("foldsCase", false), true) << each.dump();
    }
  }
  EXPECT_EQ(answer("sync")["state"], "synced");
  EXPECT_EQ(read_bytes(answers / "names"), "Notes\ngamma.md\nplan.md\n");
  EXPECT_EQ(read_bytes(answers / "moved"), "milk");
  EXPECT_EQ(read_bytes(answers / "gamma.text"), "precious text\n");

  bool listed = false;
  for (const json& each : run(beta, "vaults_list", json::object())) listed = listed || each["id"] == vault;
  ASSERT_TRUE(listed);
  ASSERT_EQ(run(beta, "vault_add_copy", {{"vault", vault}, {"path", beta.copy.string()}})["mode"], "copy");
  sync_now(beta);
  EXPECT_EQ(read_bytes(beta.copy / "Notes" / "bread.md"), "milk");
  EXPECT_EQ(read_bytes(beta.copy / "gamma.md"), "precious text\n");
  EXPECT_EQ(read_bytes(beta.copy / "plan.md"), "plan");
  EXPECT_FALSE(stdfs::exists(beta.copy / "Gamma.md"));
  EXPECT_FALSE(stdfs::exists(beta.copy / "notes"));
  EXPECT_FALSE(stdfs::exists(beta.copy / "milk.md"));
  EXPECT_FALSE(stdfs::exists(beta.copy / "bread.md"));
  EXPECT_FALSE(stdfs::exists(beta.copy / "gone.md"));
}

}  // namespace
}  // namespace nimbrel::program::exfat
