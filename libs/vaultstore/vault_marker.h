#pragma once
// The vault marker ".nimbrel/vault.yaml" of a copy's folder: which vault the
// folder holds, its home server and its owner. The application only reads it;
// the vault commands compare its id with the vault they work on.
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/contracts/user_id.h"
#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::vaultstore {

inline constexpr std::string_view vault_marker_file = ".nimbrel/vault.yaml";

struct Home {
  codec::Ulid server_id;  // key "serverId"
  std::string name;
  friend bool operator==(const Home&, const Home&) = default;
};

// One YAML document: a mapping with the required keys id, name, home and owner
// (unknown keys skipped), or a sequence of those four values in that order.
struct VaultYaml {
  codec::Ulid id;
  std::string name;
  Home home;
  contracts::UserId owner;  // "username@serverid"
  friend bool operator==(const VaultYaml&, const VaultYaml&) = default;
};

// The marker's text read as a VaultYaml, or the reader's message (with its
// line and column where known).
Result<VaultYaml, std::string> parse_vault_yaml(std::string_view text);

// Reads and parses root/.nimbrel/vault.yaml; any folder will do, open store or
// not. No marker (or no such folder): not found. Read fresh every call; a
// symbolic link on the way is refused like any other read failure.
Result<VaultYaml, StoreError> read_vault_yaml(const std::filesystem::path& root);

}  // namespace nimbrel::vaultstore
