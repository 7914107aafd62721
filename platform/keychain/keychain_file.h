#pragma once
// The keychain file: one JSON object whose members map entry names to value
// strings. It holds secrets in the clear, so it is only ever replaced whole,
// atomically, by a file of mode 0600.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/result.h"
#include "platform/base/secret_string.h"

namespace nimbrel::keychain {

// Ordered by the names' bytes taken as unsigned numbers, a prefix first.
using Entries = std::map<std::string, SecretString, std::less<>>;

// Compact JSON: "{", the members in map order joined by ",", each name ":" value,
// then "}"; strings escape only the quotation mark, the backslash and control
// characters. An empty map is "{}". None when an entry is not valid UTF-8.
std::optional<std::string> encode_keychain_file(const Entries& entries);

// JSON whitespace may surround and separate the tokens and follow the object; a
// name that occurs twice keeps its last value. Fails, with a reason that quotes
// nothing of the text, when the text is not one object of strings.
Result<Entries, std::string> decode_keychain_file(std::string_view text);

// What reading the file at start found.
struct LoadedFile {
  Entries entries;
  // Set when the file exists but could not be read as a keychain: why.
  std::optional<std::string> unusable;
};
// A missing file (or an empty path) gives no entries.
LoadedFile load_keychain_file(const std::filesystem::path& path);

// Creates missing parent folders, then replaces the file atomically (temporary
// file, fsync, rename, folder fsync) with the encoded entries, mode 0600.
// Entries that cannot be encoded fail with illegal_byte_sequence, writing nothing.
Result<void, std::error_code> save_keychain_file(const std::filesystem::path& path, const Entries& entries);

}  // namespace nimbrel::keychain
