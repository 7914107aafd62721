// The contact commands and the contact import.
#include "app/calendar/collections.h"
#include "app/calendar/contact_record.h"
#include "app/commands/calendar_commands.h"
#include "app/errors/store_errors.h"
#include "app/import/import_writes.h"
#include "app/server_access/server_api.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/vault_path.h"
#include "libs/vcard/card_import.h"
#include "libs/vcard/contact.h"
#include "platform/codec/base64.h"
#include "platform/codec/percent.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {

using Json = nlohmann::json;
using namespace calendar_detail;

namespace {

ShellError not_a_book(const std::string& book) {
  return ShellError::bad_request("\u201c" + book + "\u201d is not an address book name");
}

}  // namespace

CalendarAnswer contacts_list(SharedState state, calendar_args::ContactsArgs args) {
  // Written as the rows come: a tree of ten thousand cards costs more than reading them.
  json::TextWriter rows;
  rows.begin_array();
  for (const codec::Ulid& vault : calendar::selected_vaults(*state, args.vaults)) {
    if (state->vault(vault)) {
      auto written = co_await calendar::write_vault_contacts(state, vault, args.q, rows);
      if (!written) co_return fail(std::move(written.error()));
      continue;
    }
    auto record = vault_record(*state, vault);
    if (!record) continue;
    std::string path = "/vaults/" + vault.to_string() + "/contacts";
    if (args.q) path += "?q=" + codec::percent_encode(*args.q);
    auto answer = co_await api_send(state, record->server, "GET", path);
    if (!answer) continue;
    for (const Json& row : server_rows(*answer, vault)) rows.value(row);
  }
  rows.end_array();
  co_return std::move(rows).answer();
}

CalendarAnswer contacts_put(SharedState state, calendar_args::PutContactArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  if (const auto* remote = std::get_if<ServerCopy>(&vault->target)) {
    auto segment = id_segment(args.id, "not a contact id");
    if (!segment) co_return fail(std::move(segment.error()));
    co_return co_await api_send(state, remote->server, "PUT",
                                "/vaults/" + vault->id.to_string() + "/contacts/" + *segment, args.contact);
  }
  auto fields = calendar::contact_from_json(args.contact);
  if (!fields) co_return fail(std::move(fields.error()));
  std::string book;
  if (args.contact.is_object())
    if (const auto it = args.contact.find("book"); it != args.contact.end() && it->is_string()) book = it->get<std::string>();
  auto found = co_await calendar::find_contact_file(state, vault->id, args.id);
  if (!found) co_return fail(std::move(found.error()));

  std::string path, text, collection;
  if (*found) {
    auto edited = vcard::edit_vcard(*fields, (*found)->text);
    if (!edited) co_return fail(calendar::from_contact_error(edited.error()));
    text = std::move(*edited);
    path = (*found)->path;
    collection = (*found)->collection;
    auto written = co_await write_vault_file(state, *vault, path, std::vector<std::uint8_t>(text.begin(), text.end()),
                                             std::nullopt);
    if (!written) co_return fail(std::move(written.error()));
  } else {
    auto folder = calendar::collection_folder_path(calendar::contacts_kind, book);
    if (!folder) co_return fail(std::move(folder.error()));
    text = vcard::new_vcard(*fields, args.id);
    auto written = co_await write_new_item(state, args.vault, *folder, calendar::item_file_stem(args.id), ".vcf", text);
    if (!written) co_return fail(std::move(written.error()));
    path = std::move(*written);
    collection = book;
  }
  const auto card = vcard::parse_vcard(text);
  if (!card) co_return fail(calendar::from_contact_error(card.error()));
  co_return calendar::contact_to_json(vault->id, collection, path, *card);
}

CalendarRecord<Empty> contacts_delete(SharedState state, calendar_args::IdArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  if (const auto* remote = std::get_if<ServerCopy>(&vault->target)) {
    auto segment = id_segment(args.id, "not a contact id");
    if (!segment) co_return fail(std::move(segment.error()));
    auto answer = co_await api_send(state, remote->server, "DELETE",
                                    "/vaults/" + vault->id.to_string() + "/contacts/" + *segment);
    if (!answer) co_return fail(std::move(answer.error()));
    co_return Empty{};
  }
  auto found = co_await calendar::find_contact_file(state, vault->id, args.id);
  if (!found) co_return fail(std::move(found.error()));
  if (!*found) co_return fail(ShellError::not_found("no contact " + args.id));
  auto path = checked_path((*found)->path);
  if (!path) co_return fail(std::move(path.error()));
  auto removed = co_await delete_vault_file(state, std::move(*vault), std::move(*path), std::nullopt);
  if (!removed) co_return fail(std::move(removed.error()));
  co_return Empty{};
}

CalendarAnswer contacts_import(SharedState state, calendar_args::ImportContactsArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  if (unicode::trim(args.book).empty() || args.book.find_first_of("/\\") != std::string::npos)
    co_return fail(not_a_book(args.book));
  auto folder = calendar::collection_folder_path(calendar::contacts_kind, args.book);
  if (!folder) co_return fail(not_a_book(args.book));

  if (const auto* remote = std::get_if<ServerCopy>(&vault->target)) {
    auto request = co_await api_request(state, remote->server, "POST",
                                        "/vaults/" + vault->id.to_string() + "/addressbooks/" +
                                            codec::percent_encode_path_segment(args.book) + "/import");
    if (!request) co_return fail(std::move(request.error()));
    request->headers.emplace_back("Content-Type", "text/vcard; charset=utf-8");
    request->body = std::make_shared<const std::string>(std::move(args.text));
    co_return co_await request_json(state->http, std::move(*request));
  }

  auto rows = co_await calendar::vault_contacts(state, vault->id, std::nullopt);
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<std::string> existing;
  for (const Json& row : *rows) {
    const auto book = row.find("book");
    const auto id = row.find("id");
    if (book != row.end() && book->is_string() && *book == args.book && id != row.end() && id->is_string())
      existing.push_back(id->get<std::string>());
  }
  const vcard::ImportBatch batch = vcard::vcards_for_import(args.text, existing, *folder);
  // The cards are written together, then the photos of those written: a photo that cannot be
  // placed, decoded or written is dropped, and its card stays imported.
  import_::ImportWrites cards(state, vault->id), photos(state, vault->id);
  for (std::size_t i = 0; i < batch.cards.size(); ++i) {
    auto path = contracts::join_path(*folder, batch.cards[i].file_name);
    if (!path) co_return fail(from_path_error(path.error()));
    if (auto allowed = require_edit_access(*state, vault->id, *path); !allowed) co_return fail(std::move(allowed.error()));
    if (auto added = co_await cards.add(std::move(*path), batch.cards[i].text, i); !added) co_return fail(std::move(added.error()));
  }
  if (auto finished = co_await cards.finish(); !finished) co_return fail(std::move(finished.error()));
  std::size_t imported = 0, skipped = batch.skipped;
  for (auto& done : cards.done) {
    if (done.error && done.error->code != ErrorCode::conflict) co_return fail(std::move(*done.error));
    if (done.error) {
      ++skipped;
      continue;
    }
    ++imported;
    const vcard::ImportCard& card = batch.cards[done.tag];
    if (!card.photo) continue;
    auto photo_path = contracts::join_path(*folder, card.photo->file_name);
    auto photo = codec::decode_base64(card.photo->data);
    if (!photo_path || !photo || !require_edit_access(*state, vault->id, *photo_path)) continue;
    (void)co_await photos.add(std::move(*photo_path), std::string(photo->begin(), photo->end()), done.tag);
  }
  (void)co_await photos.finish();
  co_return Json{{"imported", imported}, {"skipped", skipped}, {"unreadable", batch.unreadable}};
}

}  // namespace nimbrel::app::commands
