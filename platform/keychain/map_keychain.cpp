/*
 * Serves reads and changes from a map under one lock, with hooks around each change. do_get,
 * do_set and do_remove each run a lambda inside locked; the two changes ask check_writable first
 * and call persist last. FileKeychain fills in these hooks: it loads its file once in open,
 * refuses changes if that file was unusable, and otherwise saves the whole map each time.
 */
#include "platform/keychain/map_keychain.h"

#include <exception>

namespace nimbrel::keychain {

// Only an exception breaks the lock; a failure that the operation returns, such as a failed save,
// leaves it usable. broken_ is read and set with mutex_ held, so the next operation is sure to see
// it.
template <class F>
auto MapKeychain::locked(F&& operation) -> decltype(operation()) {
  std::lock_guard lock(mutex_);
  if (broken_) return fail(Error{ErrorKind::lock_broken, "keychain lock"});
  try {
    return operation();
  } catch (const std::exception& e) {
    broken_ = true;
    return fail(Error{ErrorKind::aborted, e.what()});
  } catch (...) {
    broken_ = true;
    return fail(Error{ErrorKind::aborted, "unknown failure"});
  }
}

Result<std::optional<SecretString>, Error> MapKeychain::do_get(std::string_view name) {
  // The return type is spelled out because nullopt and a SecretString give no common type to
  // deduce.
  return locked([&]() -> Result<std::optional<SecretString>, Error> {
    const auto found = entries_.find(name);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  });
}

Result<void, Error> MapKeychain::do_set(std::string_view name, std::string_view value) {
  return locked([&]() -> Result<void, Error> {
    if (auto writable = check_writable(); !writable) return writable;
    entries_.insert_or_assign(std::string(name), SecretString(value));
    // Because the whole map is written, a later save also stores a change whose own save failed:
    // if setting a fails on a full disk, a subsequent successful set of b writes both.
    return persist(entries_);
  });
}

Result<void, Error> MapKeychain::do_remove(std::string_view name) {
  return locked([&]() -> Result<void, Error> {
    if (auto writable = check_writable(); !writable) return writable;
    if (const auto found = entries_.find(name); found != entries_.end()) entries_.erase(found);
    // Runs even when the name was not found, so removing a missing entry still rewrites the file
    // and can fail with `io`.
    return persist(entries_);
  });
}

std::unique_ptr<FileKeychain> FileKeychain::open(std::filesystem::path path) {
  // Opening reports no error itself: a file that cannot be read shows up later, when a change is
  // tried.
  LoadedFile loaded = load_keychain_file(path);
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<FileKeychain>(new FileKeychain(std::move(path), std::move(loaded)));
}

FileKeychain::FileKeychain(std::filesystem::path path, LoadedFile loaded)
    : MapKeychain(std::move(loaded.entries)), path_(std::move(path)), unusable_(std::move(loaded.unusable)) {}

Result<void, Error> FileKeychain::check_writable() const {
  if (!unusable_) return {};
  return fail(Error{ErrorKind::io, "the keychain file " + path_.string() + " could not be read at start (" +
                                       *unusable_ + "); it is left as it is"});
}

Result<void, Error> FileKeychain::persist(const Entries& entries) {
  if (auto saved = save_keychain_file(path_, entries); !saved) return fail(Error{ErrorKind::io, saved.error().message()});
  return {};
}

}  // namespace nimbrel::keychain
