/*
 * Tests the Secret Service keychain in two settings. The SecretService tests make the bus or the
 * library unavailable through the environment or a wrong library name, and expect each operation
 * to fail as unreachable with a readable message. The SecretServiceLive tests need a real store,
 * so they skip themselves in an ordinary run; LiveOnAPrivateBus starts this same program again
 * under a script that provides a private bus and keyring, with an environment variable set that
 * lets them run. The parent then judges the child by its exit status and log.
 */
#include "platform/keychain/secret_service.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/keychain/tests/test_support.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::keychain {
namespace {

using nimbrel::testing::ScopedEnv;
using nimbrel::testing::TempDir;

// Its presence alone marks the child run; the value is not looked at.
constexpr const char* live_variable = "NIMBREL_KEYCHAIN_LIVE";
constexpr const char* service = "nimbrel-test";

// The caller must have set up the environment first, and its guards must outlive the call, because
// the bus is only contacted by the operations in here. A failed ASSERT returns from this helper,
// not from the calling test.
void expect_every_operation_out_of_reach(const char* situation) {
  auto keychain = make_secret_service_keychain(service);
  EXPECT_EQ(keychain->backend(), Backend::secret_service);
  auto get = keychain->get("a");
  auto set = keychain->set("a", "1");
  auto remove = keychain->remove("a");
  ASSERT_FALSE(get) << situation;
  ASSERT_FALSE(set) << situation;
  ASSERT_FALSE(remove) << situation;
  for (const auto& error : {get.error(), set.error(), remove.error()}) {
    EXPECT_EQ(error.kind, ErrorKind::unreachable) << situation << ": " << error.message();
    EXPECT_TRUE(error.message().starts_with("Couldn't access platform storage: ")) << error.message();
  }
}

TEST(SecretService, AnUnreachableBusIsAnAccessFailure) {
  TempDir dir;
  // No socket exists at this path, so connecting fails with a GIO error, a domain the keychain
  // counts as an access failure.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  expect_every_operation_out_of_reach("an address without a bus");
}

// A desktop without a session bus: GLib then tries to start one through dbus-launch.
TEST(SecretService, NoSessionBusUnderADisplayIsAnAccessFailure) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", dir.path().string());  // no "bus" socket there
  // GLib gives up on autolaunching without a DISPLAY, so one is set to take it as far as spawning
  // dbus-launch. That spawn then fails because PATH leads only to an empty folder.
  ScopedEnv display("DISPLAY", ":97");
  ScopedEnv path("PATH", dir.path().string());  // and no dbus-launch to start
  expect_every_operation_out_of_reach("no bus under a display");
}

// Without libsecret the program still starts; each operation says why the store is out of reach.
TEST(SecretService, ALibraryThatCannotBeUsedFailsEachOperationClearly) {
  struct Case {
    const char* library;
    std::string expected_start;
  };
  const Case cases[] = {
      {"libnimbrel-no-such-library.so.0",
       "Couldn't access platform storage: the Secret Service library (libnimbrel-no-such-library.so.0) could not be "
       "loaded: "},
      // Loads, but is not libsecret.
      {"libc.so.6",
       "Couldn't access platform storage: the Secret Service library (libc.so.6) lacks functions this program needs"},
  };
  for (const auto& c : cases) {
    auto keychain = make_secret_service_keychain(service, c.library);
    EXPECT_EQ(keychain->backend(), Backend::secret_service);
    // The outcome of loading is kept for each library name, so the second round checks that a
    // remembered failure gives the same error as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto get = keychain->get("a");
      auto set = keychain->set("a", "1");
      auto remove = keychain->remove("a");
      ASSERT_FALSE(get) << c.library;
      ASSERT_FALSE(set) << c.library;
      ASSERT_FALSE(remove) << c.library;
      for (const auto& error : {get.error(), set.error(), remove.error()}) {
        EXPECT_EQ(error.kind, ErrorKind::unreachable);
        EXPECT_TRUE(error.message().starts_with(c.expected_start)) << error.message();
      }
    }
    // Invalid input is still refused before the library is needed.
    EXPECT_EQ(keychain->get("bad\xFF").error().kind, ErrorKind::invalid);
  }
}

// Runs the SecretServiceLive tests again in a child on a private session bus with a
// throw-away gnome-keyring, and reports their outcome.
TEST(SecretService, LiveOnAPrivateBus) {
  // Keeps a run that already has the variable set from starting yet another child.
  if (std::getenv(live_variable) != nullptr) GTEST_SKIP() << "this is the child run";
  const auto script = std::filesystem::path(NIMBREL_SOURCE_DIR) / "platform/keychain/tests/with_keyring.sh";
  // The link resolves to the running test binary, so the child has the same tests compiled in,
  // wherever the build put it.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto run = nimbrel::testing::run_program(
      {"env", std::string(live_variable) + "=1", "sh", script.string(), self.string(), "--gtest_filter=SecretServiceLive.*"},
      {.error_output = nimbrel::testing::ErrorOutput::merge});
  ASSERT_TRUE(run) << "env could not be started";
  const std::string& log = run->output;
  ASSERT_GE(run->exit_code, 0) << log;
  // The script's status 77 is taken to mean that no private keyring could be provided, which skips
  // this test instead of failing it.
  if (run->exit_code == 77) GTEST_SKIP() << "no private keyring here: " << log;
  EXPECT_EQ(run->exit_code, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ]"), std::string::npos) << log;
  // Skipped tests also end with status 0, so the status alone would not show that the live tests
  // had skipped themselves, as they do when the variable does not reach them.
  EXPECT_EQ(log.find("[  SKIPPED ]"), std::string::npos) << log;
}

class SecretServiceLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running. The member below is constructed even then,
    // but it opens no library and contacts no bus before its first operation.
    if (std::getenv(live_variable) == nullptr) GTEST_SKIP() << "runs in the child of SecretService.LiveOnAPrivateBus";
  }
  std::unique_ptr<Keychain> keychain_ = make_secret_service_keychain(service);
};

// Another client's view: items found by their attributes alone, whatever their schema.
std::optional<std::string> lookup_by_attributes(const char* service_name, const char* account) {
  SecretSchema any{};
  any.name = "any";
  // Without this flag libsecret would also match on the schema name, and items stored under the
  // keychain's own schema would not be found through "any".
  any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  any.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  any.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&any, nullptr, &error, "service", service_name, "account", account, nullptr);
  // The message is evaluated only when the expectation fails, which is exactly when error is not
  // null.
  EXPECT_EQ(error, nullptr) << error->message;
  if (found == nullptr) return std::nullopt;
  std::string text(found);
  secret_password_free(found);
  return text;
}

TEST_F(SecretServiceLive, StoresTextUnderExactNames) {
  EXPECT_EQ(keychain_->get("device-seed"), std::nullopt);
  ASSERT_TRUE(keychain_->set("device-seed", "first"));
  ASSERT_TRUE(keychain_->set("device-seed", "second"));
  EXPECT_EQ(keychain_->get("device-seed"), "second");

  // The explicit lengths, 14 and 4 bytes, let the value hold a NUL in the middle; it must come
  // back with all 18 bytes. The literal is split after \xA9 because the following "c" would be
  // read as another hex digit.
  const std::string value = std::string("s\xC3\xA9" "cr\xF0\x9F\x94\x91t \"\\\n", 14) + std::string("\0end", 4);
  ASSERT_TRUE(keychain_->set("token:https://h\xC3\xB6st", value));
  EXPECT_EQ(keychain_->get("token:https://h\xC3\xB6st"), value);
  ASSERT_TRUE(keychain_->set("empty", ""));
  // An empty value is still a stored entry, distinct from the nullopt of an absent one.
  EXPECT_EQ(keychain_->get("empty"), "");

  EXPECT_EQ(keychain_->get("Device-seed"), std::nullopt);
  ASSERT_TRUE(keychain_->set("Device-seed", "other"));
  EXPECT_EQ(keychain_->get("device-seed"), "second");

  ASSERT_TRUE(keychain_->remove("device-seed"));
  EXPECT_EQ(keychain_->get("device-seed"), std::nullopt);
  EXPECT_EQ(keychain_->get("Device-seed"), "other");
  EXPECT_TRUE(keychain_->remove("never-set"));
}

TEST_F(SecretServiceLive, EntriesAreItemsOfTheServiceAndAccount) {
  ASSERT_TRUE(keychain_->set("main-seed", "mine"));
  EXPECT_EQ(lookup_by_attributes(service, "main-seed"), "mine");

  // Another service's entry of the same name is another item.
  auto other = make_secret_service_keychain("nimbrel-other");
  EXPECT_EQ(other->get("main-seed"), std::nullopt);
  ASSERT_TRUE(other->set("main-seed", "theirs"));
  ASSERT_TRUE(keychain_->remove("main-seed"));
  EXPECT_EQ(other->get("main-seed"), "theirs");
  EXPECT_EQ(lookup_by_attributes(service, "main-seed"), std::nullopt);
}

TEST_F(SecretServiceLive, StoredDataThatIsNotUtf8IsAnError) {
  SecretSchema ours{};
  // The same schema name and attributes as the keychain's own, so that its lookup finds this item,
  // which its set would have refused.
  ours.name = secret_schema_name.data();
  ours.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  ours.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  SecretValue* bytes = secret_value_new("\xFF\xFE", 2, "application/octet-stream");
  GError* error = nullptr;
  secret_password_store_binary_sync(&ours, SECRET_COLLECTION_DEFAULT, "raw", bytes, nullptr, &error, "service",
                                    service, "account", "raw", nullptr);
  // Released before the assertion, which may return early.
  secret_value_unref(bytes);
  ASSERT_EQ(error, nullptr) << error->message;

  EXPECT_EQ(keychain_->get("raw").error(), (Error{ErrorKind::store, "Password data is not valid UTF-8"}));
  // Removing never reads the secret, so an entry that cannot be decoded can still be deleted.
  EXPECT_TRUE(keychain_->remove("raw"));
  EXPECT_EQ(keychain_->get("raw"), std::nullopt);
}

TEST_F(SecretServiceLive, NamesThatCannotBeAttributesAreRefused) {
  // A NUL is valid UTF-8, so this name passes the general check and is refused only when the
  // attributes are built. As a C string it would be cut to "a" and address that entry, which the
  // get of "a" below shows was not written.
  const std::string with_nul("a\0b", 3);
  const Error refused{ErrorKind::store, "Value of 'account' is invalid: it holds a NUL character"};
  EXPECT_EQ(keychain_->set(with_nul, "v").error(), refused);
  EXPECT_EQ(keychain_->get(with_nul).error(), refused);
  EXPECT_EQ(keychain_->get("a"), std::nullopt);
  EXPECT_EQ(keychain_->set("bad\xFF", "v").error().kind, ErrorKind::invalid);
}

TEST_F(SecretServiceLive, CallsFromSeveralThreadsAtOnce) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string name = "thread-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(keychain_->set(name, name));
        EXPECT_EQ(keychain_->get(name), name);
        EXPECT_TRUE(keychain_->remove(name));
      }
    });
  }
  // Joins the threads, so every remove has finished before the last look. Each thread uses names
  // of its own, 20 in all, on the one shared keychain.
  threads.clear();
  EXPECT_EQ(keychain_->get("thread-0-0"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::keychain
