#pragma once
// Test support for the application state: temporary data folders, environment switches,
// an event sink that records, a keychain that fails, and a state built from parts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "platform/keychain/map_keychain.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nimbrel::app::testing {

namespace stdfs = std::filesystem;
namespace asio = runtime::asio;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "app-state-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  const stdfs::path& path() const { return path_; }
  stdfs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  stdfs::path path_;
};

// Sets (or, with none, removes) a variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const stdfs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class RecordingSink final : public EventSink {
 public:
  void emit(const nlohmann::json& payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
  }
  std::vector<nlohmann::json> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

// A keychain with entries in a map whose operations fail for the names given.
class FailingKeychain final : public keychain::Keychain {
 public:
  struct Failing {
    std::set<std::string> get{}, set{}, remove{};
  };
  explicit FailingKeychain(Failing failing, std::map<std::string, std::string> entries = {})
      : failing_(std::move(failing)), entries_(std::move(entries)) {}
  keychain::Backend backend() const override { return keychain::Backend::secret_service; }
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  static Result<void, keychain::Error> check(const std::set<std::string>& names, std::string_view name) {
    if (names.contains(std::string(name))) return fail(keychain::Error{keychain::ErrorKind::store, "the store is locked"});
    return {};
  }
  Result<std::optional<SecretString>, keychain::Error> do_get(std::string_view name) override {
    if (auto ok = check(failing_.get, name); !ok) return fail(ok.error());
    const auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::optional<SecretString>();
    return std::optional<SecretString>(it->second);
  }
  Result<void, keychain::Error> do_set(std::string_view name, std::string_view value) override {
    if (auto ok = check(failing_.set, name); !ok) return ok;
    entries_[std::string(name)] = std::string(value);
    return {};
  }
  Result<void, keychain::Error> do_remove(std::string_view name) override {
    if (auto ok = check(failing_.remove, name); !ok) return ok;
    entries_.erase(std::string(name));
    return {};
  }

  Failing failing_;
  std::map<std::string, std::string> entries_;
};

// A handle of a type the state only holds: never dereferenced.
template <class T>
std::shared_ptr<T> opaque_handle() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

// Leaves a lock poisoned, as a holder that failed would.
template <class T>
void poison(runtime::RwGuarded<T>& guarded) {
  try {
    auto lock = guarded.write();
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
}
template <class T>
void poison(runtime::Guarded<T>& guarded) {
  try {
    auto lock = guarded.lock();
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
}

inline codec::UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Curl follows the proxy variables; the tests talk to 127.0.0.1 directly.
inline void no_proxy_for_loopback() {
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
}

inline http::Client test_client() {
  no_proxy_for_loopback();
  auto client = http::Client::create();
  if (!client) throw std::runtime_error("no http client: " + client.error().message());
  return std::move(*client);
}

// A state built straight from its parts, over a data folder, a memory keychain and a sink
// that records.
struct StateFixture {
  TempDir dir;
  std::shared_ptr<keychain::MemoryKeychain> keychain = std::make_shared<keychain::MemoryKeychain>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<runtime::BlockingPool> pool = std::make_shared<runtime::BlockingPool>(2);
  runtime::IoRunner runner{2};
  // The slots the states made next are built with, as a start-up hands them in.
  std::shared_ptr<const CopySyncHooks> copy_sync;
  DeviceRenewalSource device_renewal;
  std::weak_ptr<DesktopHandle> desktop;

  // The workers end first: none may still be handing a result to the runner as it goes.
  ~StateFixture() {
    pool->stop();
    pool->join();
  }

  std::shared_ptr<AppState> make(Prefs prefs = {}, std::vector<VaultRecord> registry = {}, bool headless = false) {
    AppStateParts parts{.data_dir = dir.path(),
                        .keychain = keychain,
                        .blocking = pool,
                        .http = test_client(),
                        .events = sink,
                        .prefs = std::move(prefs),
                        .registry = std::move(registry),
                        .chat_db = nullptr,
                        .rendezvous = std::nullopt,
                        .headless = headless,
                        // As a program's main reads it, when the state is made.
                        .environment = read_process_environment(),
                        .desktop = desktop,
                        .now = utc_now(),
                        .copy_sync = copy_sync,
                        .device_renewal = device_renewal};
    return std::make_shared<AppState>(std::move(parts));
  }

  // Runs the coroutine to its end on the runner.
  template <class T>
  T wait(asio::awaitable<T> body) {
    auto outcome = runner.block_on(std::move(body));
    if (!outcome) throw std::runtime_error("task: " + outcome.error().message());
    if constexpr (!std::is_void_v<T>) return std::move(*outcome);
  }
};

inline ServerRecord server_record(std::string url, std::string_view id) {
  ServerRecord server;
  server.url = std::move(url);
  server.server_id = *codec::Ulid::parse(id);
  server.name = "home";
  server.username = "ada";
  return server;
}

inline codec::Ulid ulid(std::string_view text) { return *codec::Ulid::parse(text); }

}  // namespace nimbrel::app::testing
