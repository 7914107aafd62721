#pragma once
// The two back ends that keep their entries in a map of their own: in memory
// only, or in memory and a file that is rewritten after every change.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keychain/keychain.h"
#include "platform/keychain/keychain_file.h"

namespace nimbrel::keychain {

// One lock guards the map. An operation that ends abnormally while holding it
// breaks the lock for good: the map may be half changed, so every later operation
// fails with "keychain lock".
class MapKeychain : public Keychain {
 protected:
  MapKeychain() = default;
  explicit MapKeychain(Entries entries) : entries_(std::move(entries)) {}

  // Before a change, with the lock held: a back end may refuse changes.
  virtual Result<void, Error> check_writable() const { return {}; }
  // After every set and remove, with the lock held; its failure is the operation's,
  // and the change stays in the map.
  virtual Result<void, Error> persist(const Entries&) { return {}; }

 private:
  Result<std::optional<SecretString>, Error> do_get(std::string_view name) final;
  Result<void, Error> do_set(std::string_view name, std::string_view value) final;
  Result<void, Error> do_remove(std::string_view name) final;

  template <class F>
  auto locked(F&& operation) -> decltype(operation());

  std::mutex mutex_;
  bool broken_ = false;
  Entries entries_;
};

class MemoryKeychain final : public MapKeychain {
 public:
  MemoryKeychain() = default;
  Backend backend() const override { return Backend::memory; }
};

// Loaded once; afterwards the map is authoritative and each change rewrites the
// whole file. A file that exists but cannot be read as a keychain gives an empty
// keychain that refuses every change, so that the file is never replaced by what
// was set since start.
class FileKeychain final : public MapKeychain {
 public:
  static std::unique_ptr<FileKeychain> open(std::filesystem::path path);

  Backend backend() const override { return Backend::file; }
  const std::filesystem::path& path() const { return path_; }

 private:
  FileKeychain(std::filesystem::path path, LoadedFile loaded);

  Result<void, Error> check_writable() const override;
  Result<void, Error> persist(const Entries& entries) override;

  std::filesystem::path path_;
  std::optional<std::string> unusable_;
};

}  // namespace nimbrel::keychain
