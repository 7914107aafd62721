#pragma once
// Whole-file text reads through the vault store, and the vault layout file
// ".nimbrel/layout.yaml" that says how a vault's folders are organised.
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/agent/agent_error.h"
#include "libs/contracts/store_error.h"
#include "libs/vaultstore/vault_store.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::agent {

// Reads above this size are refused by the callers that hold a file in memory twice.
inline constexpr std::uint64_t max_read_size = std::uint64_t{256} << 20;

// A file's bytes as stored, and the entry (its revision) they were read at.
struct FileBytes {
  contracts::Entry entry;
  std::string bytes;
};

// The file's bytes unchanged; any store error (a stream error included) unchanged.
vaultstore::StoreTask<FileBytes> read_file_bytes(vaultstore::VaultStore& store, codec::Ulid vault, std::string path);

// The file's bytes as UTF-8 text, each ill-formed sequence shown as U+FFFD; any store error
// (a stream error included) unchanged.
vaultstore::StoreTask<std::string> read_text_file(vaultstore::VaultStore& store, codec::Ulid vault,
                                                  std::string path);

// Bytes shown as text: unchanged when they are UTF-8, else each ill-formed sequence as U+FFFD.
std::string shown_as_text(std::string bytes);

enum class LayoutKind : std::uint8_t { personal, organization };

inline constexpr std::string_view layout_file_path = ".nimbrel/layout.yaml";

// One YAML document: a mapping whose `kind` is "personal" or "organization" (default
// personal; other keys ignored), or an empty document. Errors carry the reader's message.
Result<LayoutKind, std::string> read_layout(std::string_view text);

// A missing layout file is personal; another store error, or a YAML error as "yaml: {}",
// stops the caller.
runtime::asio::awaitable<Result<LayoutKind, AgentError>> load_vault_layout(vaultstore::VaultStore& store,
                                                                          codec::Ulid vault);

}  // namespace nimbrel::agent
