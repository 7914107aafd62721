/*
 * Sets up one device's copy against the fake server and lets tests touch its files. The
 * constructor registers the device, opens its store and sync state, and hands both to a
 * SyncClient. Files are written and read directly on disk, past the store, so an edit counts only
 * after a rescan.
 */
#include "libs/syncclient/tests/copy_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/syncclient/client/pull.h"
#include "libs/vaultstore/open_store.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::syncclient::testing {

DeviceCopy::DeviceCopy(World& world, std::string device_name, CopyOptions options)
    : pool_(std::make_shared<runtime::BlockingPool>(2)),
      registry_(std::make_shared<vaultstore::StoreRegistry>(*pool_)) {
  std::string token;
  world.server.with_model([&](fakeserver::Model& m) {
    device_id_ = m.add_device(world.user, device_name);
    token = m.issue_token(device_id_);
  });
  auto tokens = std::make_shared<ServerTokens>(world.server, device_id_, token);
  auto api = HttpVaultApi::create(test_client(), world.server.url(), world.vault, tokens);

  auto opened = vaultstore::open_store(root_.path(), world.vault);
  // EXPECT rather than ASSERT, because the fatal macros return from the function and cannot be
  // used in a constructor.
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
  if (opened) {
    EXPECT_TRUE(registry_->insert(world.vault, opened->store));
  }
  // Kept in home_, since a database under root_ would lie among the vault's own files.
  auto state = run(SyncState::open(*pool_, home_ / "sync.db"));
  EXPECT_TRUE(state) << (state ? "" : state.error().message());

  CopyIdentity identity;
  identity.vault = world.vault;
  identity.root = root_.path();
  identity.sync_db = home_ / "sync.db";
  identity.device_name = std::move(device_name);
  identity.device_id = *codec::Ulid::parse(device_id_);
  if (options.now) identity.clock = [at = *options.now] { return at; };
  identity.read_only = options.view_only;
  client_ = std::make_shared<SyncClient>(
      SyncClientParts{std::move(identity), std::move(api), std::move(*state), registry_, pool_, SyncStatus{}});
}

Result<CycleReport, SyncError> DeviceCopy::pull() {
  // Without the rescan the pull would not know of files written since the last one, and could not
  // see them as local edits.
  auto rescanned = run(registry_->rescan(client_->vault));
  if (!rescanned) return fail(SyncError::local_store(std::move(rescanned.error())));
  CycleReport report;
  std::set<std::string> dropped;
  auto pulled = run(pull_changes(*client_, report, dropped));
  if (!pulled) return fail(std::move(pulled.error()));
  return report;
}

void DeviceCopy::write(const std::string& path, std::string_view bytes) const {
  const auto file = root() / path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// An absent file gives nullopt and an empty one an empty string, so tests can tell them apart.
std::optional<std::string> DeviceCopy::read(const std::string& path) const {
  std::ifstream in(root() / path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool DeviceCopy::exists(const std::string& path) const { return std::filesystem::exists(root() / path); }

}  // namespace nimbrel::syncclient::testing
