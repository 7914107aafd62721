/*
 * Reads whole vault files into memory, as raw bytes or as text fit to show, and finds out a
 * vault's layout from its layout file. The text and layout readers build on read_file_bytes, which
 * drains the store's stream. A missing layout file, an empty document and a mapping without `kind`
 * all mean the personal layout, while anything malformed is an error.
 */
#include "libs/agent/vault_text.h"

#include "platform/unicode/utf8.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/record_errors.h"

namespace nimbrel::agent {

vaultstore::StoreTask<FileBytes> read_file_bytes(vaultstore::VaultStore& store, codec::Ulid vault, std::string path) {
  auto answer = co_await store.read(vault, std::move(path));
  if (!answer) co_return fail(std::move(answer.error()));
  FileBytes out{std::move(answer->entry), {}};
  // The stream ends with an empty item; an item can itself hold an error. A failure halfway drops
  // the bytes gathered so far, so a caller never gets part of a file as if it were whole.
  while (auto item = co_await answer->bytes->next()) {
    if (!*item) co_return fail(std::move(item->error()));
    out.bytes.append(reinterpret_cast<const char*>((*item)->data()), (*item)->size());
  }
  co_return out;
}

// Valid text comes back unchanged. Otherwise the result differs from the stored bytes and should
// not be written back as the file's content.
std::string shown_as_text(std::string bytes) {
  if (unicode::is_valid_utf8(bytes)) return bytes;
  return unicode::decode_utf8_lossy(bytes);
}

vaultstore::StoreTask<std::string> read_text_file(vaultstore::VaultStore& store, codec::Ulid vault,
                                                  std::string path) {
  auto read = co_await read_file_bytes(store, vault, std::move(path));
  if (!read) co_return fail(std::move(read.error()));
  co_return shown_as_text(std::move(read->bytes));
}

Result<LayoutKind, std::string> read_layout(std::string_view text) {
  auto document = yaml::parse_document(text);
  if (!document) return fail(document.error().message());
  if (document->is_null()) return LayoutKind::personal;
  const yaml::Mapping* mapping = document->as_mapping();
  if (!mapping) return fail(yaml::invalid_type(*document, "struct LayoutFile").message());
  const yaml::Value* kind = nullptr;
  // The loop runs on after a match so that a second `kind` is refused instead of one silently
  // winning. Other keys are ignored.
  for (const auto& entry : *mapping) {
    const std::string* key = entry.key.as_string();
    if (!key || *key != "kind") continue;
    if (kind) return fail(std::string("duplicate field `kind`"));
    kind = &entry.value;
  }
  if (!kind) return LayoutKind::personal;
  const std::string* text_value = kind->as_string();
  if (text_value && *text_value == "personal") return LayoutKind::personal;
  if (text_value && *text_value == "organization") return LayoutKind::organization;
  static constexpr std::string_view kinds[] = {"personal", "organization"};
  if (!text_value) return fail(yaml::invalid_type(*kind, "enum LayoutKind").message());
  return fail(yaml::unknown_variant(*kind, *text_value, kinds).message());
}

runtime::asio::awaitable<Result<LayoutKind, AgentError>> load_vault_layout(vaultstore::VaultStore& store,
                                                                          codec::Ulid vault) {
  auto text = co_await read_text_file(store, vault, std::string(layout_file_path));
  if (!text) {
    // Only a missing file falls back to personal. Other store errors are passed on, so a failed
    // read is not taken for a personal vault.
    if (text.error().is<contracts::StoreError::NotFound>()) co_return LayoutKind::personal;
    co_return fail(AgentError{AgentError::Kind::store, std::move(text.error())});
  }
  auto layout = read_layout(*text);
  if (!layout) co_return fail(AgentError::of(AgentError::Kind::yaml, std::move(layout.error())));
  co_return *layout;
}

}  // namespace nimbrel::agent
