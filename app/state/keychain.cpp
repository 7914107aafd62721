/*
 * Chooses the keychain backend from the environment and wraps its blocking calls so that failures
 * come back as ShellErrors. The get, set and delete wrappers share one translation of backend
 * errors, which names the entry where that helps. The entry builders give the names under which
 * secrets are filed, and the task_error pair words failures of background work.
 */
#include "app/state/keychain.h"

#include <cstdlib>

#include "app/settings/server_address.h"
#include "platform/keychain/map_keychain.h"
#include "platform/keychain/secret_service.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app {
namespace {

ShellError from_keychain_error(std::string_view name, const keychain::Error& error) {
  using keychain::ErrorKind;
  switch (error.kind) {
    case ErrorKind::lock_broken:
      return ShellError::internal("keychain lock");
    case ErrorKind::io:
      return ShellError::internal("io: " + error.message());
    // Worded like any other failed task, so the text carries no entry name.
    case ErrorKind::aborted:
      return task_error(error.message());
    case ErrorKind::unreachable:
      // Typical of a run without a desktop session (over SSH, in a container, in CI).
      return ShellError::internal("keychain " + std::string(name) + ": " + error.message() +
                                  "; to run without a desktop keyring, set " + std::string(keychain_variable) +
                                  "=memory|file:PATH");
    case ErrorKind::store:
    // These share the general text after the switch, which names the entry.
    case ErrorKind::invalid:
      break;
  }
  return ShellError::internal("keychain " + std::string(name) + ": " + error.message());
}

std::string entry(std::string_view prefix, std::string_view rest) {
  std::string name(prefix);
  name += rest;
  return name;
}

}  // namespace

SharedKeychain open_keychain(const ProcessEnvironment& environment) {
  if (!environment.keychain) return open_keychain_from(std::nullopt);
  return open_keychain_from(std::string_view(*environment.keychain));
}

SharedKeychain open_keychain_from(std::optional<std::string_view> value) {
  constexpr std::string_view file_prefix = "file:";
  // An unset value, one that is not UTF-8 and one that matches neither form all reach the secret
  // service below: "Memory" does, since the comparison is exact. With "file:/a/b" the file
  // keychain gets "/a/b".
  if (value && unicode::is_valid_utf8(*value)) {
    if (*value == "memory") return std::make_shared<keychain::MemoryKeychain>();
    if (value->starts_with(file_prefix)) return keychain::FileKeychain::open(value->substr(file_prefix.size()));
  }
  return keychain::make_secret_service_keychain(std::string(keychain_service));
}

Result<std::optional<std::string>, ShellError> keychain_get(keychain::Keychain& keychain, std::string_view name) {
  auto value = keychain.get(name);
  if (!value) return fail(from_keychain_error(name, value.error()));
  return std::move(*value);
}

Result<void, ShellError> keychain_set(keychain::Keychain& keychain, std::string_view name, std::string_view value) {
  if (auto done = keychain.set(name, value); !done) return fail(from_keychain_error(name, done.error()));
  return {};
}

Result<void, ShellError> keychain_delete(keychain::Keychain& keychain, std::string_view name) {
  if (auto done = keychain.remove(name); !done) return fail(from_keychain_error(name, done.error()));
  return {};
}

// Server URLs are normalized first, so spellings that normalize alike share one entry. Provider
// and profile ids are appended unchanged: "abc" gives "provider:abc". A changed prefix would leave
// entries already stored under the old name unfound.
std::string token_entry(std::string_view server_url) { return entry("token:", normalize_server_url(server_url)); }
std::string wireguard_entry(std::string_view server_url) {
  return entry("wireguard:", normalize_server_url(server_url));
}
std::string provider_entry(std::string_view provider_id) { return entry("provider:", provider_id); }
std::string profile_seed_entry(std::string_view profile_id) { return entry("profile-seed:", profile_id); }

ShellError task_error(std::string_view description) { return ShellError::internal("task: " + std::string(description)); }

ShellError task_error(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the way to reach the exception's text. A null pointer must not be rethrown, so
    // it skips to the last line, as does an exception not derived from std::exception; both give
    // "task: unknown failure".
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return task_error(e.what());
  } catch (...) {
  }
  return task_error("unknown failure");
}

}  // namespace nimbrel::app
