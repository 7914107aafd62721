/*
 * Checks the vault registry file in both directions. One test writes records into a temporary
 * directory, compares the exact text and reads it back to equal records. The other reads
 * hand-written text, including records given as arrays, and checks defaults and rejected input.
 */
#include "app/settings/vault_record.h"

#include <gtest/gtest.h>

#include "app/state/tests/state_test_support.h"

namespace nimbrel::app {
namespace {

using namespace testing;

TEST(VaultRegistryFile, IsWrittenPrettyWithLocalPathOnlyForACopy) {
  TempDir dir;
  const auto path = dir / "sub" / "vaults.json";
  // Nothing here creates "sub" first, so the write has to.
  ASSERT_TRUE(write_registry(path, {}));
  EXPECT_EQ(read_file(path), "{\n  \"vaults\": []\n}");

  VaultRecord remote;
  // Given in lower case, expected in upper case in the file.
  remote.id = ulid("01arz3ndektsv4rrffq69g5fav");
  remote.server = "https://a.example";
  // The summary's keys come out sorted: home, name, role.
  remote.summary = {{"role", "edit"}, {"home", {{"serverId", "X"}}}, {"name", "Notes"}};
  VaultRecord copy;
  copy.id = ulid("01BX5ZZKBKACTAV9WEVGEMMVRZ");
  copy.server = "https://a.example";
  copy.local_path = "/home/ada/Notes é";
  copy.paused = true;
  // A stale temporary file must neither stop the next write nor be there after it.
  write_file(dir / "sub" / "vaults.json.tmp", "left over from a failed write");
  ASSERT_TRUE(write_registry(path, {remote, copy}));
  EXPECT_EQ(read_file(path), R"({
  "vaults": [
    {
      "id": "01ARZ3NDEKTSV4RRFFQ69G5FAV",
      "server": "https://a.example",
      "paused": false,
      "memberServer": false,
      "summary": {
        "home": {
          "serverId": "X"
        },
        "name": "Notes",
        "role": "edit"
      }
    },
    {
      "id": "01BX5ZZKBKACTAV9WEVGEMMVRZ",
      "server": "https://a.example",
      "localPath": "/home/ada/Notes é",
      "paused": true,
      "memberServer": false,
      "summary": null
    }
  ]
})");
  EXPECT_FALSE(stdfs::exists(dir / "sub" / "vaults.json.tmp"));
  EXPECT_EQ(read_registry_text(read_file(path)), (std::vector<VaultRecord>{remote, copy}));
}

TEST(VaultRegistryFile, ReadsRecordsByKeyOrPosition) {
  // The array fills id, server, localPath and paused in that order; memberServer and summary take
  // their defaults.
  const auto records = read_registry_text(R"({"vaults": [
      {"id": "01ARZ3NDEKTSV4RRFFQ69G5FAV", "server": "s", "localPath": null},
      ["01BX5ZZKBKACTAV9WEVGEMMVRZ", "t", "/x", true]]})");
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].local_path, std::nullopt);
  EXPECT_EQ((*records)[0].summary, nullptr);
  EXPECT_EQ((*records)[1].local_path, "/x");
  EXPECT_TRUE((*records)[1].paused);
  EXPECT_FALSE((*records)[1].member_server);

  // An id without a server is rejected.
  EXPECT_FALSE(read_registry_text(R"({"vaults": [["01BX5ZZKBKACTAV9WEVGEMMVRZ"]]})"));
  // A repeated record field is an error, even though a map would keep the last value.
  const auto twice = read_registry_text(R"({"vaults": [{"id": "01BX5ZZKBKACTAV9WEVGEMMVRZ", "server": "s",
                                                         "server": "t"}]})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().reason.starts_with("duplicate field `server`")) << twice.error().message();
}

}  // namespace
}  // namespace nimbrel::app
