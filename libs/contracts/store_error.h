#pragma once
// The failures of the vault store and of reading a content hash, each with its exact message.
#include <string>
#include <system_error>
#include <variant>

#include "libs/contracts/content_hash.h"
#include "libs/contracts/entry.h"
#include "libs/contracts/path_error.h"

namespace nimbrel::contracts {

struct StoreError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  // The write's revision check failed, or its name is another item's already; `current` is
  // the file's entry now, or the item's in the way.
  struct Conflict {
    Entry current;
    // For a name taken, what stands in the way in a person's words ("“Daily/Garden.md” exists
    // already"); empty for a revision that is not the file's.
    std::string name_taken;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  struct InvalidPath {
    PathError error;
    friend bool operator==(const InvalidPath&, const InvalidPath&) = default;
  };
  struct HashMismatch {
    ContentHash expected;
    ContentHash got;
    friend bool operator==(const HashMismatch&, const HashMismatch&) = default;
  };
  struct InvalidHash {
    std::string text;
    friend bool operator==(const InvalidHash&, const InvalidHash&) = default;
  };
  // An input/output failure: the system's error, or a text of our own where there is no
  // system error behind it (the text wins when both are set).
  struct Io {
    std::error_code code;
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };

  std::variant<NotFound, Conflict, InvalidPath, HashMismatch, InvalidHash, Io> value;

  static StoreError io(std::error_code code) { return {Io{code, {}}}; }
  static StoreError io(std::string text) { return {Io{{}, std::move(text)}}; }

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  // "not found", "conflict", "invalid path: dot segment", "io: No such file or directory", ...
  std::string message() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

}  // namespace nimbrel::contracts
