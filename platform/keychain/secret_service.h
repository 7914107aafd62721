#pragma once
// The desktop's credential store through libsecret: each entry is the Secret
// Service item whose attributes are "service" = the keychain's service name and
// "account" = the entry name, in the default collection; the value is the item's
// secret. Calls are synchronous D-Bus round trips on the caller's thread.
#include <memory>
#include <string>
#include <string_view>

#include "platform/keychain/keychain.h"

namespace nimbrel::keychain {

// The libsecret schema of the items, for other tools that look them up.
inline constexpr std::string_view secret_schema_name = "nimbrel.Keychain";

// Loads and connects to nothing yet: the first operation opens `library` (libsecret,
// with GLib behind it) and reaches the session bus. A store that cannot be reached is
// `unreachable` "Couldn't access platform storage: {detail}" (also when the library cannot
// be loaded); other failures are store errors "Platform failure: {detail}", "Password data
// is not valid UTF-8", "Value of 'account' is invalid: {reason}".
std::unique_ptr<Keychain> make_secret_service_keychain(std::string service,
                                                       std::string library = "libsecret-1.so.0");

}  // namespace nimbrel::keychain
