/*
 * Turns the text of vaults.json into records and back through one private document type, so that
 * reading and writing share a single description of the outer object. Loading goes from file to
 * bytes, to a UTF-8 check, to decoding, and an error at any of these stages leaves as a
 * ShellError.
 */
#include "app/settings/vault_record.h"


#include <system_error>

#include "app/settings/data_paths.h"
#include "app/settings/json_file.h"
#include "platform/fs/atomic_file.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app {
namespace {

struct RegistryDocument {
  std::vector<VaultRecord> vaults;
};
constexpr auto json_record(json::tag_t<RegistryDocument>) {
  return json::record("Registry", json::defaulted("vaults", &RegistryDocument::vaults));
}

}  // namespace

Result<std::vector<VaultRecord>, json::Error> read_registry_text(std::string_view text) {
  auto document = json::from_text<RegistryDocument>(text);
  if (!document) return fail(std::move(document.error()));
  return std::move(document->vaults);
}

Result<std::vector<VaultRecord>, ShellError> load_registry(const std::filesystem::path& data_dir) {
  auto content = nimbrel::fs::read_file_if_exists(vaults_json_path(data_dir));
  if (!content) return fail(ShellError::from_io_error(content.error()));
  // The outer result tells whether reading worked, the inner optional whether there was a file. An
  // existing but empty file is not caught here; it goes on to the decoder.
  if (!*content) return std::vector<VaultRecord>{};
  if (!unicode::is_valid_utf8(**content)) {
    return fail(ShellError::internal("io: stream did not contain valid UTF-8"));
  }
  auto records = read_registry_text(**content);
  if (!records) return fail(ShellError::from_json_error(records.error()));
  return std::move(*records);
}

Result<void, ShellError> write_registry(const std::filesystem::path& path,
                                        const std::vector<VaultRecord>& records) {
  return write_json_file(path, json::to_text(RegistryDocument{records}));
}

}  // namespace nimbrel::app
