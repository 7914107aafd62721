#pragma once
// Devices of users on one fake server, each with its own data folder, keychain file and copy
// folder, driven through the real program one run per step. Device A is "alpha" and device B
// "beta", both ada's; share_vault gives each a copy of one vault.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program::testing {

namespace stdfs = std::filesystem;
using nlohmann::json;

inline std::string read_bytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Device {
  std::string name;
  stdfs::path data{};
  stdfs::path keychain{};
  stdfs::path copy{};  // the folder of its copy of the vault
  std::string id{};
};

class DevicesProgram : public ::testing::Test {
 protected:
  // The server's threads end first: a scripted fault may still be reading a device's folders.
  ~DevicesProgram() override { server.reset(); }

  void SetUp() override {
    server = std::make_unique<fakeserver::FakeServer>();
    std::string ada;
    server->with_model([&](fakeserver::Model& m) { ada = m.add_user("ada"); });
    for (Device* device : {&alpha, &beta}) seed(*device, ada);
  }

  // A device of the user's with its settings and its token, as the sign-in leaves them.
  void seed(Device& device, const std::string& user) {
    std::string token;
    server->with_model([&](fakeserver::Model& m) {
      device.id = m.add_device(user, device.name);
      token = m.issue_token(device.id);
    });
    device.data = temp / device.name / "data";
    device.keychain = temp / device.name / "keychain";
    device.copy = temp / device.name / "Plans";
    stdfs::create_directories(device.data);
    stdfs::create_directories(device.copy);
    const json prefs = {{"deviceName", device.name},
                        {"servers",
                         {{{"url", server->url()},
                           {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                           {"name", "home"},
                           {"username", "ada"},
                           {"deviceId", device.id}}}}};
    std::ofstream(device.data / "prefs.json") << prefs.dump();
    auto keychain = keychain::FileKeychain::open(device.keychain);
    ASSERT_TRUE(keychain && keychain->set("token:" + server->url(), token));
  }

  nimbrel::testing::HeadlessProgram program(const Device& device) const {
    return {.program = NIMBREL_PROGRAM, .home = temp.path(), .data = device.data, .keychain_file = device.keychain,
            .more_environment = {"TZ=UTC"}};
  }
  std::vector<std::string> environment(const Device& device) const { return program(device).environment(); }
  std::vector<std::string> command(const std::string& name, const json& args) const {
    return {NIMBREL_PROGRAM, "--cmd", name, args.dump()};
  }

  nimbrel::testing::RunResult launch(const Device& device, const std::string& name, const json& args) {
    return program(device).launch(name, args);
  }
  // The answer of a run that must succeed.
  json run(const Device& device, const std::string& name, const json& args) {
    SCOPED_TRACE(device.name);
    return program(device).run(name, args);
  }
  // The error document of a run that must fail.
  json failure(const Device& device, const std::string& name, const json& args) {
    SCOPED_TRACE(device.name);
    return program(device).failure(name, args);
  }

  // A starts the vault and takes a copy; B finds it in its list and takes one too.
  void share_vault() {
    const json created = run(alpha, "vault_create", {{"server", server->url()}, {"name", "Plans"}});
    ASSERT_TRUE(created.is_object());
    vault = created["id"];
    ASSERT_EQ(run(alpha, "vault_add_copy", {{"vault", vault}, {"path", alpha.copy.string()}})["mode"], "copy");
    bool listed = false;
    for (const json& each : run(beta, "vaults_list", json::object())) listed = listed || each["id"] == vault;
    ASSERT_TRUE(listed);
    ASSERT_EQ(run(beta, "vault_add_copy", {{"vault", vault}, {"path", beta.copy.string()}})["mode"], "copy");
  }

  // Starts a run without waiting for it; its process id.
  pid_t start(const Device& device, const std::string& name, const json& args) {
    std::vector<std::string> argv = command(name, args);
    std::vector<std::string> env = environment(device);
    auto pointers = [](std::vector<std::string>& strings) {
      std::vector<char*> out;
      for (auto& s : strings) out.push_back(s.data());
      out.push_back(nullptr);
      return out;
    };
    auto arg_pointers = pointers(argv);
    auto env_pointers = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return pid;
  }
  // Kills the run at once; false when it had already ended.
  static bool kill_now(pid_t pid) {
    const bool running = ::kill(pid, SIGKILL) == 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return running && WIFSIGNALED(status);
  }
  // Waits for a started run; its exit code, or -1 when it did not exit by itself.
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  json sync_now(const Device& device) { return run(device, "sync_now", {{"vault", vault}}); }
  json status(const Device& device) { return run(device, "sync_status", {{"vault", vault}}); }


  // Requests to the vault's routes; `method` and `tail` (after the vault id) narrow them.
  std::vector<fakeserver::LoggedRequest> sent(std::string_view method = {}, std::string_view tail = {}) {
    std::vector<fakeserver::LoggedRequest> out;
    const std::string prefix = "/api/v1/vaults/" + vault + "/" + std::string(tail);
    for (auto& each : server->requests()) {
      if ((method.empty() || each.method == method) && each.path.starts_with(prefix)) out.push_back(each);
    }
    return out;
  }

  std::unique_ptr<fakeserver::FakeServer> server;
  nimbrel::testing::TempDir temp;
  Device alpha{.name = "alpha"};
  Device beta{.name = "beta"};
  std::string vault;
};

}  // namespace nimbrel::program::testing
