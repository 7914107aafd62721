#pragma once
// A device's copy of the world's vault for engine tests: its own device on the fake server,
// its own folder and open store, its sync state outside the folder, and its SyncClient.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/tests/support.h"
#include "libs/vaultstore/store_registry.h"
#include "testing/temp_dir.h"

namespace nimbrel::syncclient::testing {

struct CopyOptions {
  bool view_only = false;
  // Fixed UTC time of the client's clock; none: the system clock.
  std::optional<codec::UtcTime> now;
};

class DeviceCopy {
 public:
  DeviceCopy(World& world, std::string device_name, CopyOptions options = {});

  SyncClient& client() { return *client_; }
  const std::filesystem::path& root() const { return root_.path(); }
  vaultstore::StoreRegistry& registry() { return *registry_; }
  const std::string& device_id() const { return device_id_; }

  Result<CycleReport, SyncError> cycle() { return run(run_sync_cycle(*client_)); }
  // The rescan and the pull alone, without the push that would follow in a cycle.
  Result<CycleReport, SyncError> pull();

  // Plain files on disk, as a user writes them; the next cycle's rescan records them.
  void write(const std::string& path, std::string_view bytes) const;
  std::optional<std::string> read(const std::string& path) const;
  bool exists(const std::string& path) const;

 private:
  std::shared_ptr<runtime::BlockingPool> pool_;
  nimbrel::testing::TempDir root_, home_;
  std::shared_ptr<vaultstore::StoreRegistry> registry_;
  std::string device_id_;
  std::shared_ptr<SyncClient> client_;
};

// Another device of the same account, writing on the server's side.
struct Other {
  World& world;
  contracts::ChangeOrigin origin = contracts::ChangeOrigin::device(codec::Ulid::generate());
  void put(const std::string& path, std::string_view bytes) {
    world.server.with_model([&](fakeserver::Model& m) { m.put_bytes(world.vault_text, path, bytes, origin); });
  }
  void remove(const std::string& path, contracts::ChangeOrigin as) {
    world.server.with_model([&](fakeserver::Model& m) { m.remove_file(world.vault_text, path, as); });
  }
  void remove(const std::string& path) { remove(path, origin); }
  void rename(const std::string& from, const std::string& to) {
    world.server.with_model([&](fakeserver::Model& m) { m.rename_file(world.vault_text, from, to, origin); });
  }
  std::uint64_t latest() {
    return world.server.with_model([&](fakeserver::Model& m) { return m.vault(world.vault_text).latest_rev; });
  }
};

}  // namespace nimbrel::syncclient::testing
