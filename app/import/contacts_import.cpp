/*
 * Imports vCard text into one address book of a vault and answers with counts. A vault on a server
 * hands the whole job to import_server_cards; otherwise the existing ids are gathered, the text is
 * split into cards, and cards and then photos are written through two ImportWrites. The first has
 * to finish before its done list is read, as that list decides which photos are tried.
 */
#include "app/import/contacts_import.h"

#include <utility>
#include <vector>

#include "app/calendar/calendar_routes.h"
#include "app/calendar/collections.h"
#include "app/errors/store_errors.h"
#include "app/import/import_writes.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/vault_path.h"
#include "libs/vcard/card_import.h"
#include "platform/codec/base64.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::import_ {
namespace {

using Json = nlohmann::json;

ShellError not_a_book(const std::string& book) {
  return ShellError::bad_request("\u201c" + book + "\u201d is not an address book name");
}

}  // namespace

runtime::asio::awaitable<Result<Json, ShellError>> import_contacts(SharedState state, std::string vault_text,
                                                                  std::string book, std::string text) {
  auto vault = command_vault(*state, vault_text);
  if (!vault) co_return fail(std::move(vault.error()));
  // A slash or backslash would make the name reach into another folder, so it is refused before a
  // path is built from it.
  if (unicode::trim(book).empty() || book.find_first_of("/\\") != std::string::npos) co_return fail(not_a_book(book));
  auto folder = calendar::collection_folder_path(calendar::contacts_kind, book);
  if (!folder) co_return fail(not_a_book(book));

  if (const auto* remote = std::get_if<ServerCopy>(&vault->target)) {
    calendar::ServerVault target{remote->server, vault->id};
    co_return co_await calendar::import_server_cards(state, std::move(target), std::move(book),
                                                     std::move(text));
  }

  auto rows = co_await calendar::vault_contacts(state, vault->id, std::nullopt);
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<std::string> existing;
  for (const Json& row : *rows) {
    const auto row_book = row.find("book");
    const auto id = row.find("id");
    // Only string ids from this very book are collected; a card with the same id in another book
    // doesn't count as existing here.
    if (row_book != row.end() && row_book->is_string() && *row_book == book && id != row.end() && id->is_string())
      existing.push_back(id->get<std::string>());
  }
  const vcard::ImportBatch batch = vcard::vcards_for_import(text, existing, *folder);
  // The cards are written together, then the photos of those written: a photo that cannot be
  // placed, decoded or written is dropped, and its card stays imported.
  ImportWrites cards(state, vault->id), photos(state, vault->id);
  for (std::size_t i = 0; i < batch.cards.size(); ++i) {
    auto path = contracts::join_path(*folder, batch.cards[i].file_name);
    if (!path) co_return fail(from_path_error(path.error()));
    // Access is checked per path, before the card is queued, and one refusal ends the import.
    if (auto allowed = require_edit_access(*state, vault->id, *path); !allowed) co_return fail(std::move(allowed.error()));
    // The index goes along as the tag, so a finished write can be traced back to its card below.
    if (auto added = co_await cards.add(std::move(*path), batch.cards[i].text, i); !added) co_return fail(std::move(added.error()));
  }
  if (auto finished = co_await cards.finish(); !finished) co_return fail(std::move(finished.error()));
  std::size_t imported = 0, skipped = batch.skipped;
  for (auto& done : cards.done) {
    // A conflict counts as a skipped card; another error fails the import.
    if (done.error && done.error->code != ErrorCode::conflict) co_return fail(std::move(*done.error));
    if (done.error) {
      ++skipped;
      continue;
    }
    ++imported;
    // The tag is used rather than the position in done, so the match doesn't depend on the order
    // in which writes complete.
    const vcard::ImportCard& card = batch.cards[done.tag];
    if (!card.photo) continue;
    auto photo_path = contracts::join_path(*folder, card.photo->file_name);
    auto photo = codec::decode_base64(card.photo->data);
    if (!photo_path || !photo || !require_edit_access(*state, vault->id, *photo_path)) continue;
    (void)co_await photos.add(std::move(*photo_path), std::string(photo->begin(), photo->end()), done.tag);
  }
  (void)co_await photos.finish();
  // Skipped adds up two sources: with 5 cards queued, 2 conflicts and 1 already skipped in the
  // batch, the answer is 3 imported and 3 skipped. Lost photos don't change the counts.
  co_return Json{{"imported", imported}, {"skipped", skipped}, {"unreadable", batch.unreadable}};
}

}  // namespace nimbrel::app::import_
