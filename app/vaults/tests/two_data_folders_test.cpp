// Two data folders (another account, or this identity restored into a second folder) and one
// copy folder: the first keeps it, the second is refused it in words that say what to do,
// whether it asks to add the copy or finds it in a restored registry, and may take it once the
// first has forgotten it.
#include <gtest/gtest.h>

#include <fstream>

#include "app/errors/store_errors.h"
#include "app/vaults/add_copy.h"
#include "app/vaults/copy_keeping.h"
#include "app/vaults/tests/copy_fixture.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_list.h"
#include "libs/vaultstore/copy_keeper.h"

namespace nimbrel::app::testing {
namespace {

namespace stdfs = std::filesystem;

std::string text_of(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct TwoDataFolders : CopyFixture {
  TempDir second_dir;  // the second data folder
  TempDir place;       // the user's folder, outside both
  stdfs::path folder = place / "notes";
  SharedState second;

  ~TwoDataFolders() override { stop_second(); }

  // A state over the second data folder, as a second program's start makes it.
  void start_second(std::vector<VaultRecord> records) {
    stop_second();
    Prefs prefs;
    prefs.servers.push_back(server_record(std::string(server_url), server_id));
    AppStateParts parts{.data_dir = second_dir.path(),
                        .keychain = std::make_shared<keychain::MemoryKeychain>(),
                        .blocking = pool,
                        .http = test_client(),
                        .events = std::make_shared<RecordingSink>(),
                        .prefs = std::move(prefs),
                        .registry = std::move(records),
                        .chat_db = nullptr,
                        .rendezvous = std::nullopt,
                        .headless = true,
                        .environment = read_process_environment(),
                        .desktop = {},
                        .now = utc_now(),
                        .copy_sync = nullptr,
                        .device_renewal = {}};
    second = std::make_shared<AppState>(std::move(parts));
    wait(open_all_copies(second));
  }
  void stop_second() {
    if (!second) return;
    for (const codec::Ulid& id : second->stores->open_ids()) wait(close_copy_and_wait(*second, id));
    for (int waited = 0; waited < 6000 && second.use_count() > 1; ++waited) {
      wait(runtime::sleep_for(std::chrono::milliseconds(10)));
    }
    second.reset();
  }

  VaultRecord in_folder() {
    VaultRecord record = copy_record(vault_a);
    record.local_path = folder.string();
    return record;
  }
  VaultRecord without_copy() {
    VaultRecord record = copy_record(vault_a);
    record.local_path.reset();
    return record;
  }
  std::optional<std::string> recorded_folder(AppState& at) {
    auto record = vault_record(at, ulid(vault_a));
    return record ? record->local_path : std::nullopt;
  }
  std::string page(SharedState& at) {
    auto target = command_vault(*at, vault_a);
    if (!target) return to_string(target.error());
    auto file = wait(read_vault_file(at, std::move(*target), "a.md"));
    if (!file) return to_string(file.error());
    return {file->bytes.begin(), file->bytes.end()};
  }
};

TEST_F(TwoDataFolders, TheFirstKeepsTheCopyAndTheSecondIsRefusedUntilItLetsGo) {
  stdfs::create_directories(folder);
  start({in_folder()});
  auto target = command_vault(*state, vault_a);
  ASSERT_TRUE(target);
  ASSERT_TRUE(wait(write_vault_file(state, std::move(*target), "a.md", bytes("first's page"), std::nullopt)));
  // The copy, made before it recorded a keeper, is the first data folder's now.
  const auto first_id = data_folder_keeper(dir.path());
  ASSERT_TRUE(first_id);
  EXPECT_EQ(text_of(folder / ".nimbrel" / "index.db.keeper"), *first_id + "\n");

  const std::string refused = to_string(from_store_error(vaultstore::kept_elsewhere(folder)));
  EXPECT_NE(refused.find("make a copy of the same vault in another folder"), std::string::npos) << refused;

  // Added by the second: refused before anything is recorded or opened.
  start_second({without_copy()});
  auto added = wait(add_vault_copy(second, ulid(vault_a), folder.string()));
  ASSERT_FALSE(added);
  EXPECT_EQ(to_string(added.error()), refused);
  EXPECT_EQ(recorded_folder(*second), std::nullopt);
  EXPECT_FALSE(second->vault(ulid(vault_a)));

  // Found in a registry restored into the second: the copy stays closed there, and its commands
  // say why instead of going to the server.
  start_second({in_folder()});
  EXPECT_FALSE(second->vault(ulid(vault_a)));
  EXPECT_EQ(page(second), "Unavailable: the local copy could not be opened: " + from_store_error(vaultstore::kept_elsewhere(folder)).message());
  EXPECT_EQ(page(state), "first's page");
  EXPECT_EQ(text_of(folder / ".nimbrel" / "index.db.keeper"), *first_id + "\n");

  // Once the first forgets the vault, the folder is the second's to take, with its pages.
  ASSERT_TRUE(wait(forget_vault(state, ulid(vault_a))));
  EXPECT_FALSE(stdfs::exists(folder / ".nimbrel" / "index.db.keeper"));
  start_second({without_copy()});
  auto taken = wait(add_vault_copy(second, ulid(vault_a), folder.string()));
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(taken->made);
  EXPECT_EQ(page(second), "first's page");
  EXPECT_EQ(text_of(folder / ".nimbrel" / "index.db.keeper"), *data_folder_keeper(second_dir.path()) + "\n");
}

// The data folder's id is made once and read back after: its copies stay its own.
TEST_F(TwoDataFolders, ADataFolderKeepsOneId) {
  const auto made = data_folder_keeper(dir.path());
  ASSERT_TRUE(made);
  EXPECT_TRUE(codec::Ulid::parse(*made));
  EXPECT_EQ(data_folder_keeper(dir.path()), made);
  EXPECT_NE(data_folder_keeper(second_dir.path()), made);
}

}  // namespace
}  // namespace nimbrel::app::testing
