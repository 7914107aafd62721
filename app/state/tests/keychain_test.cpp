/*
 * Checks how the back end is chosen from the variable, how keychain operations turn failures into
 * error texts, and how entry names are built. Memory and file back ends stand in for the desktop's
 * store, which is only asked once, over a bus address that leads nowhere. One back end that throws
 * while holding its lock shows what callers see after a broken change, both directly and through
 * the assistant's credential store.
 */
#include "app/state/keychain.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/state/endpoint_registry.h"
#include "platform/keychain/map_keychain.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::app {
namespace {

namespace fs = std::filesystem;
using keychain::Backend;
using nimbrel::testing::ScopedEnv;
using nimbrel::testing::TempDir;

TEST(OpenKeychain, ChoosesTheBackEndFromTheVariableExactly) {
  struct Case {
    std::optional<std::string_view> value;
    Backend backend;
    std::string_view path = {};
  };
  // Matching is exact in case and spacing, and whatever does not match falls to the OS store.
  // After the first "file:" the rest is the path as it stands: " spaced " keeps its blanks and
  // "file:file:x" gives "file:x". A byte that is not UTF-8 sends even a "file:" value to the OS
  // store.
  const Case cases[] = {
      {std::nullopt, Backend::secret_service},
      {"memory", Backend::memory},
      {"MEMORY", Backend::secret_service},
      {"Memory", Backend::secret_service},
      {" memory", Backend::secret_service},
      {"memory ", Backend::secret_service},
      {"", Backend::secret_service},
      {"os", Backend::secret_service},
      {"\xFF" "memory", Backend::secret_service},
      {"file:\xFF", Backend::secret_service},
      {"FILE:/tmp/k.json", Backend::secret_service},
      {"File:/tmp/k.json", Backend::secret_service},
      {" file:/tmp/k.json", Backend::secret_service},
      {"file:", Backend::file, ""},
      {"file:/no/such/k.json", Backend::file, "/no/such/k.json"},
      {"file:relative/k.json", Backend::file, "relative/k.json"},
      {"file: spaced ", Backend::file, " spaced "},
      {"file:file:x", Backend::file, "file:x"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.value ? "\"" + std::string(*c.value) + "\"" : "unset";
    auto keychain = open_keychain_from(c.value);
    ASSERT_NE(keychain, nullptr) << shown;
    EXPECT_EQ(keychain->backend(), c.backend) << shown;
    if (c.backend == Backend::file) {
      EXPECT_EQ(static_cast<keychain::FileKeychain&>(*keychain).path(), fs::path(c.path)) << shown;
    }
    // The OS store is left out because its answer would depend on the machine running the test.
    // The others must open empty, even where the path is missing.
    if (c.backend != Backend::secret_service) {
      EXPECT_EQ(keychain->get("device-seed"), std::nullopt) << shown;
    }
  }
}

TEST(OpenKeychain, ReadsTheVariableAndLoadsTheFile) {
  TempDir dir;
  const auto path = dir / "keychain.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the keychain loads the file.
  std::ofstream(path) << R"({"main-seed":"AAAA"})";
  {
    // Must be set before read_process_environment runs, since the record holds copies and does not
    // follow later changes.
    ScopedEnv variable("NIMBREL_KEYCHAIN", "file:" + path.string());
    auto keychain = open_keychain(read_process_environment());
    ASSERT_EQ(keychain->backend(), Backend::file);
    EXPECT_EQ(keychain_get(*keychain, "main-seed"), "AAAA");
  }
  ScopedEnv variable("NIMBREL_KEYCHAIN", "memory");
  EXPECT_EQ(open_keychain(read_process_environment())->backend(), Backend::memory);
}

TEST(KeychainOperations, PassValuesThroughAndAbsenceAsNone) {
  auto keychain = open_keychain_from("memory");
  EXPECT_EQ(keychain_get(*keychain, "device-seed"), std::nullopt);
  ASSERT_TRUE(keychain_set(*keychain, "device-seed", "v\xC3\xA9"));
  EXPECT_EQ(keychain_get(*keychain, "device-seed"), "v\xC3\xA9");
  ASSERT_TRUE(keychain_delete(*keychain, "device-seed"));
  // The second delete finds no entry and must still succeed, so callers need not check first.
  ASSERT_TRUE(keychain_delete(*keychain, "device-seed"));
  EXPECT_EQ(keychain_get(*keychain, "device-seed"), std::nullopt);
}

TEST(KeychainOperations, FailuresBecomeInternalErrorsWithTheirTexts) {
  TempDir dir;
  // A regular file stands where the path needs a folder, so each write fails with "Not a
  // directory".
  std::ofstream(dir / "blocker") << "";
  auto file = open_keychain_from("file:" + (dir / "blocker" / "keychain.json").string());
  EXPECT_EQ(keychain_set(*file, "a", "1").error(), ShellError::internal("io: Not a directory"));
  // The failed set still left its value in memory: an error here means not stored on disk, not
  // that the entry is unchanged.
  EXPECT_EQ(keychain_get(*file, "a"), "1");
  EXPECT_EQ(keychain_delete(*file, "a").error(), ShellError::internal("io: Not a directory"));

  auto memory = open_keychain_from("memory");
  // "\xC3" opens a two-byte sequence that never ends, so it is refused as invalid UTF-8;
  // "\xC3\xA9" above is complete and passes.
  EXPECT_EQ(keychain_set(*memory, "name", "\xC3").error(),
            ShellError::internal("keychain name: the value is not valid UTF-8"));

  // Points the session bus at a socket that does not exist, so the store is out of reach even on a
  // desktop with a keyring.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  auto os = open_keychain_from(std::nullopt);
  auto refused = keychain_get(*os, "main-seed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::internal);
  EXPECT_TRUE(refused.error().message().starts_with("keychain main-seed: Couldn't access platform storage: "))
      << refused.error().message();
  // It names the way out.
  EXPECT_TRUE(refused.error().message().ends_with(
      "; to run without a desktop keyring, set NIMBREL_KEYCHAIN=memory|file:PATH"))
      << refused.error().message();
  EXPECT_EQ(refused.error().details, nlohmann::json::object());
}

// A map back end whose every change ends abnormally while holding its lock.
class ThrowingKeychain final : public keychain::MapKeychain {
 public:
  Backend backend() const override { return Backend::memory; }

 private:
  Result<void, keychain::Error> persist(const keychain::Entries&) override { throw std::runtime_error("disk on fire"); }
};

// The order matters: the set reports the exception itself as a task error and leaves the lock
// poisoned. Later calls never reach the map and report the lock instead.
TEST(KeychainOperations, ABrokenLockIsReportedByName) {
  auto keychain = std::make_shared<ThrowingKeychain>();
  EXPECT_EQ(keychain_set(*keychain, "a", "1").error(), ShellError::internal("task: disk on fire"));
  EXPECT_EQ(keychain_get(*keychain, "a").error(), ShellError::internal("keychain lock"));
  EXPECT_EQ(keychain_delete(*keychain, "a").error(), ShellError::internal("keychain lock"));
}

// The assistant's keys go through the blocking pool; a keychain failure is a key store error.
TEST(KeychainCredentialStore, ForwardsToTheKeychainOnThePool) {
  runtime::IoRunner runner{1};
  auto pool = std::make_shared<runtime::BlockingPool>(1);
  auto keychain = open_keychain_from("memory");
  const KeychainCredentialStore store(keychain, pool);
  EXPECT_EQ(runner.block_on(store.get(provider_entry("openai"))).value(), std::nullopt);
  ASSERT_TRUE(runner.block_on(store.set(provider_entry("openai"), "sk-1")).value());
  // Reads the keychain directly, past the store, to show that the entry name arrives without a
  // second prefix.
  EXPECT_EQ(keychain_get(*keychain, "provider:openai"), "sk-1");
  ASSERT_TRUE(runner.block_on(store.remove("provider:openai")).value());
  EXPECT_EQ(keychain_get(*keychain, "provider:openai"), std::nullopt);

  auto broken = std::make_shared<ThrowingKeychain>();
  (void)keychain_set(*broken, "a", "1");  // poisons its lock
  const KeychainCredentialStore failing(broken, pool);
  // value() takes the coroutine's outcome from the runner; the store's own Result inside it
  // carries the failure.
  auto failed = runner.block_on(failing.get("provider:x")).value();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "key store: keychain lock");
  EXPECT_EQ(runner.block_on(failing.set("a", "b")).value().error().message(), "key store: keychain lock");
  EXPECT_EQ(runner.block_on(failing.remove("a")).value().error().message(), "key store: keychain lock");
}

TEST(KeychainEntryNames, UrlsLoseTrailingSlashesAndIdsStayAsGiven) {
  EXPECT_EQ(token_entry("https://h.example"), "token:https://h.example");
  EXPECT_EQ(token_entry("https://h.example/"), "token:https://h.example");
  EXPECT_EQ(token_entry("https://h.example/base///"), "token:https://h.example/base");
  // Nothing but slashes leaves an empty url, and the prefix alone is the name.
  EXPECT_EQ(token_entry("///"), "token:");
  EXPECT_EQ(wireguard_entry("http://10.0.0.1:8080//"), "wireguard:http://10.0.0.1:8080");
  // Only slashes at the very end are dropped. The blank after this one shields it, and neither
  // blanks nor upper case are normalised, so differently written urls get different entries.
  EXPECT_EQ(wireguard_entry(" https://H/ "), "wireguard: https://H/ ");
  EXPECT_EQ(provider_entry("My Provider/"), "provider:My Provider/");
  EXPECT_EQ(profile_seed_entry("01HZX3Y6J0QK4V2T8N5R7M9B1C"), "profile-seed:01HZX3Y6J0QK4V2T8N5R7M9B1C");
}

TEST(TaskError, NamesTheFailure) {
  EXPECT_EQ(task_error("cancelled"), ShellError::internal("task: cancelled"));
  EXPECT_EQ(task_error(std::make_exception_ptr(std::runtime_error("boom"))), ShellError::internal("task: boom"));
  // A thrown value that is not a std::exception has no text to quote, so a fixed one is used.
  EXPECT_EQ(task_error(std::make_exception_ptr(42)), ShellError::internal("task: unknown failure"));
}

}  // namespace
}  // namespace nimbrel::app
