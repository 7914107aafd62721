#pragma once
// A store of short secret texts kept under entry names. Three back ends stand
// behind this one interface: the desktop's Secret Service, a map in memory and a
// JSON file. Each is chosen on purpose; none ever falls back to another.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/secret_string.h"

namespace nimbrel::keychain {

enum class ErrorKind : std::uint8_t {
  lock_broken,  // an earlier operation failed while holding the back end's lock
  io,           // the file back end could not write its file, or will not replace it
  store,        // the Secret Service failed; the message is its description
  unreachable,  // the Secret Service could not be reached or opened (no library, no session
                // bus, no service, a locked collection, a dismissed prompt); likewise described
  invalid,      // a name or value that is not UTF-8 text
  aborted,      // the operation itself ended abnormally; the message says how
};

struct Error {
  ErrorKind kind;
  std::string text;

  std::string message() const { return text; }

  friend bool operator==(const Error&, const Error&) = default;
};

enum class Backend : std::uint8_t { secret_service, memory, file };

// Names are compared byte for byte; values are opaque text. Every operation may be
// called from any thread. The Secret Service back end blocks on D-Bus, so callers
// run its operations on a thread that may block.
class Keychain {
 public:
  virtual ~Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // The value, or none when there is no such entry; wiped from memory when released.
  Result<std::optional<SecretString>, Error> get_secret(std::string_view name);
  // The same as a plain string, for callers that have not moved to get_secret yet.
  Result<std::optional<std::string>, Error> get(std::string_view name);
  // Creates the entry or replaces its value.
  Result<void, Error> set(std::string_view name, std::string_view value);
  // Removing an entry that does not exist succeeds.
  Result<void, Error> remove(std::string_view name);

  virtual Backend backend() const = 0;

 protected:
  Keychain() = default;

  // Names and values reach these as valid UTF-8.
  virtual Result<std::optional<SecretString>, Error> do_get(std::string_view name) = 0;
  virtual Result<void, Error> do_set(std::string_view name, std::string_view value) = 0;
  virtual Result<void, Error> do_remove(std::string_view name) = 0;
};

}  // namespace nimbrel::keychain
