/*
 * Turns a vault folder's marker into typed values, layer by layer. read_vault_yaml opens and reads
 * the bytes, parse_vault_yaml builds the document, and the record readers pick out fields by
 * position and hand each to a reader for its type. The first failure ends the run. It travels up
 * as a YamlError tied to the offending value, becomes plain text in parse_vault_yaml and a
 * StoreError in read_vault_yaml.
 */
#include "libs/vaultstore/vault_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "libs/vaultstore/beneath.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/record_errors.h"

namespace nimbrel::vaultstore {
namespace {

using yaml::Value;
using yaml::YamlError;

Result<std::string, YamlError> text_of(const Value& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return fail(yaml::invalid_type(value, "a string"));
  return *text;
}

Result<codec::Ulid, YamlError> ulid_of(const Value& value) {
  const std::string* text = value.as_string();
  if (text == nullptr) return fail(yaml::invalid_type(value, "a ULID"));
  auto id = codec::Ulid::parse(*text);
  // The id parser's error knows nothing of the document, so it is wrapped together with the value
  // it came from.
  if (!id) return fail(yaml::invalid_value(value, std::string(codec::message(id.error()))));
  return *id;
}

Result<contracts::UserId, YamlError> owner_of(const Value& value) {
  auto text = text_of(value);
  if (!text) return fail(text.error());
  auto owner = contracts::UserId::parse(std::move(*text));
  if (!owner) return fail(yaml::invalid_value(value, owner.error().message()));
  return std::move(*owner);
}

// A record's field values by key (document order, unknown keys skipped) or by
// position; the first missing key in declaration order is refused.
template <std::size_t N>
Result<std::array<const Value*, N>, YamlError> fields_of(const Value& value,
                                                         const std::array<std::string_view, N>& keys,
                                                         std::string_view type) {
  // Null means "not seen yet"; the missing key check below relies on it.
  std::array<const Value*, N> found{};
  if (const auto* sequence = value.as_sequence()) {
    // The length must match exactly: with N = 4, a sequence of five is refused, although a mapping
    // may carry extra keys.
    if (sequence->size() != N) {
      return fail(yaml::invalid_length(
          value, "struct " + std::string(type) + " with " + std::to_string(N) + " elements"));
    }
    // These pointers lead into `value`, so the document must outlive the returned array.
    for (std::size_t i = 0; i < N; ++i) found[i] = &(*sequence)[i];
    return found;
  }
  const auto* mapping = value.as_mapping();
  if (mapping == nullptr) return fail(yaml::invalid_type(value, "struct " + std::string(type)));
  for (const auto& entry : *mapping) {
    const std::string* key = entry.key.as_string();
    if (key == nullptr) continue;
    for (std::size_t i = 0; i < N; ++i) {
      // Were a key to occur twice here, the later value would win.
      if (*key == keys[i]) found[i] = &entry.value;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    // A key with a value of the wrong type counts as present; the field's own reader refuses it
    // later.
    if (found[i] == nullptr) return fail(yaml::missing_field(value, keys[i]));
  }
  return found;
}

Result<Home, YamlError> home_of(const Value& value) {
  // The indexes used below follow the order of this key list, so reordering it means changing them
  // too.
  auto fields = fields_of<2>(value, {"serverId", "name"}, "Home");
  if (!fields) return fail(fields.error());
  auto server = ulid_of(*(*fields)[0]);
  if (!server) return fail(server.error());
  auto name = text_of(*(*fields)[1]);
  if (!name) return fail(name.error());
  return Home{*server, std::move(*name)};
}

Result<VaultYaml, YamlError> vault_yaml_of(const Value& value) {
  // Missing keys are reported before any bad value: a marker with a malformed id and no owner
  // fails on the owner.
  auto fields = fields_of<4>(value, {"id", "name", "home", "owner"}, "VaultYaml");
  if (!fields) return fail(fields.error());
  auto id = ulid_of(*(*fields)[0]);
  if (!id) return fail(id.error());
  auto name = text_of(*(*fields)[1]);
  if (!name) return fail(name.error());
  auto home = home_of(*(*fields)[2]);
  if (!home) return fail(home.error());
  auto owner = owner_of(*(*fields)[3]);
  if (!owner) return fail(owner.error());
  return VaultYaml{*id, std::move(*name), std::move(*home), std::move(*owner)};
}

}  // namespace

Result<VaultYaml, std::string> parse_vault_yaml(std::string_view text) {
  auto document = yaml::parse_document(text);
  if (!document) return fail(document.error().message());
  auto marker = vault_yaml_of(*document);
  if (!marker) return fail(marker.error().message());
  return std::move(*marker);
}

Result<VaultYaml, StoreError> read_vault_yaml(const std::filesystem::path& root) {
  auto folder = open_vault_folder(root);
  if (!folder) {
    // Only a missing folder becomes not found; other errors pass through unchanged.
    if (is_missing(folder.error())) return fail(StoreError{StoreError::NotFound{}});
    return fail(folder.error());
  }
  // The name already includes ".nimbrel/", so the descriptor must be that of the vault's root.
  auto file = open_file_beneath(folder->get(), vault_marker_file, O_RDONLY);
  if (!file) {
    if (is_missing(file.error())) return fail(StoreError{StoreError::NotFound{}});
    return fail(file.error());
  }
  auto bytes = read_rest(file->get());
  if (!bytes) return fail(bytes.error());
  auto marker = parse_vault_yaml(*bytes);
  // A marker that exists but does not parse is an io error, which callers can tell from not found.
  if (!marker) return fail(io_other("vault.yaml: " + marker.error()));
  return std::move(*marker);
}

}  // namespace nimbrel::vaultstore
