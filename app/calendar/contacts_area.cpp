#include "app/calendar/contacts_area.h"

#include <utility>

#include "app/calendar/calendar_area.h"
#include "app/calendar/calendar_routes.h"
#include "app/calendar/contact_record.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vcard/contact.h"
#include "libs/vcard/contact_record.h"
#include "platform/json/answer.h"

namespace nimbrel::app::calendar {

using Json = nlohmann::json;

Task<std::vector<AddressBookInfo>> all_address_books(SharedState state) {
  std::vector<AddressBookInfo> rows;
  for (const auto& copy : copies_in_registry_order(*state)) {
    auto books = co_await collection_folders(state, copy->vault, contacts_kind);
    if (!books) co_return fail(std::move(books.error()));
    for (const CollectionFolder& book : *books) {
      const yaml::Mapping settings = co_await read_collection_settings(state, copy->vault, book.path, "book.yaml");
      rows.push_back({copy->vault.to_string(), book.id,
                      yaml_string(settings, "displayName").value_or(default_collection_name(book.id))});
    }
  }
  co_return rows;
}

Task<Json> list_contacts(SharedState state, std::optional<std::vector<std::string>> vaults,
                         std::optional<std::string> query) {
  // Written as the rows come: a tree of ten thousand cards costs more than reading them.
  json::TextWriter rows;
  rows.begin_array();
  for (const codec::Ulid& vault : selected_vaults(*state, vaults)) {
    if (state->vault(vault)) {
      auto written = co_await write_vault_contacts(state, vault, query, rows);
      if (!written) co_return fail(std::move(written.error()));
      continue;
    }
    auto record = vault_record(*state, vault);
    if (!record) continue;
    ServerVault target{std::move(record->server), vault};
    auto answer = co_await server_contacts(state, std::move(target), query);
    if (!answer) continue;
    for (const Json& row : server_rows(*answer, vault)) rows.value(row);
  }
  rows.end_array();
  co_return std::move(rows).answer();
}

Task<Json> put_contact(SharedState state, std::string vault_text, std::string id, Json contact) {
  auto vault = command_vault(*state, vault_text);
  if (!vault) co_return fail(std::move(vault.error()));
  if (const auto* remote = std::get_if<ServerCopy>(&vault->target)) {
    ServerVault target{remote->server, vault->id};
    co_return co_await put_server_contact(state, std::move(target), std::move(id), std::move(contact));
  }
  auto record = contracts::read_given<vcard::ContactRecord>(contact);
  std::string book = record.book.value_or("");
  auto fields = contact_fields(std::move(record));
  if (!fields) co_return fail(std::move(fields.error()));
  auto found = co_await find_contact_file(state, vault->id, id);
  if (!found) co_return fail(std::move(found.error()));

  std::string path, text, collection;
  if (*found) {
    auto edited = vcard::edit_vcard(*fields, (*found)->text);
    if (!edited) co_return fail(from_contact_error(edited.error()));
    text = std::move(*edited);
    path = (*found)->path;
    collection = (*found)->collection;
    auto written = co_await write_vault_file(state, *vault, path, std::vector<std::uint8_t>(text.begin(), text.end()),
                                             std::nullopt);
    if (!written) co_return fail(std::move(written.error()));
  } else {
    auto folder = collection_folder_path(contacts_kind, book);
    if (!folder) co_return fail(std::move(folder.error()));
    text = vcard::new_vcard(*fields, id);
    auto written = co_await write_new_item(state, std::move(vault_text), *folder, item_file_stem(id), ".vcf", text);
    if (!written) co_return fail(std::move(written.error()));
    path = std::move(*written);
    collection = book;
  }
  const auto card = vcard::parse_vcard(text);
  if (!card) co_return fail(from_contact_error(card.error()));
  co_return contact_to_json(vault->id, collection, path, *card);
}

Task<void> delete_contact(SharedState state, std::string vault, std::string id) {
  co_return co_await delete_item(std::move(state), std::move(vault), std::move(id), &find_contact_file,
                                 &delete_server_contact, "contact");
}

}  // namespace nimbrel::app::calendar
