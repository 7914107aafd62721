#pragma once
// The vault registry's record and its file vaults.json: one entry per vault this device
// knows, with or without a local copy. The file is read once at start and afterwards only
// written, always whole, from the list in memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/ids.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"
#include "platform/json/record.h"

namespace nimbrel::app {

// Written with the keys in declared order, localPath left out without a copy, the summary's
// objects with their keys ascending.
struct VaultRecord {
  codec::Ulid id;
  std::string server;                     // URL of the server that holds the vault
  std::optional<std::string> local_path;  // none: no copy here, the server's copy is used
  bool paused = false;
  bool member_server = false;  // the user's own server keeps a member copy
  nlohmann::json summary;      // what the server last said of the vault; null when nothing

  friend bool operator==(const VaultRecord&, const VaultRecord&) = default;
};
constexpr auto json_record(json::tag_t<VaultRecord>) {
  return json::record("VaultRecord", json::required("id", &VaultRecord::id, as_ulid),
                      json::required("server", &VaultRecord::server),
                      json::optional("localPath", &VaultRecord::local_path),
                      json::defaulted("paused", &VaultRecord::paused),
                      json::defaulted("memberServer", &VaultRecord::member_server),
                      json::defaulted("summary", &VaultRecord::summary));
}

// The whole text of vaults.json: {"vaults": [...]}, or the array form [[...]]. Unknown keys
// are skipped, a missing "vaults" is an empty list, a repeated key refuses the document.
Result<std::vector<VaultRecord>, json::Error> read_registry_text(std::string_view text);

// vaults.json of the application data folder. A missing file is an empty registry; a file
// that cannot be read or is not UTF-8 is internal "io: ..."; one that does not decode is
// internal "json: " and the reader's message.
Result<std::vector<VaultRecord>, ShellError> load_registry(const std::filesystem::path& data_dir);

// Writes the registry document to `path` (see json_file.h). Callers hold the registry's
// write lock across the call.
Result<void, ShellError> write_registry(const std::filesystem::path& path,
                                        const std::vector<VaultRecord>& records);

}  // namespace nimbrel::app
