/*
 * Wraps the same checks around each back end. The public calls first verify that the texts are
 * UTF-8, then run the virtual do_get, do_set or do_remove inside guarded, which turns an exception
 * into an `aborted` error. get is built on get_secret and so passes through the same steps.
 */
#include "platform/keychain/keychain.h"

#include <exception>

#include "platform/unicode/utf8.h"

namespace nimbrel::keychain {
namespace {

// Names and values end up in D-Bus strings and JSON text, both UTF-8 only.
Result<void, Error> check_name(std::string_view name) {
  if (!unicode::is_valid_utf8(name)) return fail(Error{ErrorKind::invalid, "the entry name is not valid UTF-8"});
  return {};
}

// Returns whatever Result type the operation has, so that one template serves reads and changes
// alike.
template <class F>
auto guarded(F&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const std::exception& e) {
    return fail(Error{ErrorKind::aborted, e.what()});
  } catch (...) {
    return fail(Error{ErrorKind::aborted, "unknown failure"});
  }
}

}  // namespace

Result<std::optional<SecretString>, Error> Keychain::get_secret(std::string_view name) {
  if (auto ok = check_name(name); !ok) return fail(ok.error());
  return guarded([&] { return do_get(name); });
}

Result<std::optional<std::string>, Error> Keychain::get(std::string_view name) {
  auto value = get_secret(name);
  if (!value) return fail(std::move(value.error()));
  // Keeps absence apart from emptiness: no entry gives an empty optional, an entry with the value
  // "" an optional holding "".
  if (!*value) return std::optional<std::string>();
  return std::optional<std::string>((*value)->view());
}

Result<void, Error> Keychain::set(std::string_view name, std::string_view value) {
  if (auto ok = check_name(name); !ok) return ok;
  // Checked before do_set runs, so a rejected value leaves the existing entry as it was.
  if (!unicode::is_valid_utf8(value)) return fail(Error{ErrorKind::invalid, "the value is not valid UTF-8"});
  return guarded([&] { return do_set(name, value); });
}

Result<void, Error> Keychain::remove(std::string_view name) {
  if (auto ok = check_name(name); !ok) return ok;
  return guarded([&] { return do_remove(name); });
}

}  // namespace nimbrel::keychain
