/*
 * Plans the import of Radicale collections without touching the disk: it picks folder names,
 * composes the settings text and turns the bytes of each item into a path and content.
 * import_collection_items reads an item as calendar object or card, claims its UID in the caller's
 * map and only then settles the file name. The map must be kept across the items of one
 * collection, or repeated UIDs go unnoticed.
 */
#include "libs/davimport/collection_import.h"

#include <algorithm>
#include <utility>

#include "libs/contracts/vault_path.h"
#include "libs/davimport/folder_name.h"
#include "libs/ical/calendar_object.h"
#include "libs/ical/content_lines.h"
#include "libs/vcard/card_import.h"
#include "libs/vcard/contact.h"
#include "platform/base/ascii.h"
#include "platform/codec/base64.h"
#include "platform/yaml/emitter.h"

namespace nimbrel::davimport {

namespace {

// What both readers hand back, so that the UID check and the naming are shared. Only the card
// reader sets a photo.
struct ItemText {
  std::string uid;
  std::string content;
  std::optional<ImportPhoto> photo;
};

Result<ItemText, std::string> read_calendar_item(std::string_view text) {
  auto object = ical::parse_calendar_object(text);
  if (!object) return fail(object.error().message());
  // The parsed object serves as check and as source of the UID; the content is the text as it
  // came.
  return ItemText{ical::component_uid(object->calendar.components), std::string(text), std::nullopt};
}

Result<ItemText, std::string> read_card_item(std::string_view folder, std::string_view text) {
  auto card = vcard::parse_vcard(text);
  if (!card) return fail(card.error().message());
  std::string uid = ical::unescape_text(ical::find_property(card->properties, "UID")->value);
  const std::string photo_name = safe_folder_name(uid) + ".jpg";
  // A refusal is no failure yet: a card without a photo to move never uses this path, so it is
  // reported only once there is a photo to place.
  auto photo_path = contracts::join_path(folder, photo_name);
  // The moved photo is named by its vault path; the bare name stands in only until the
  // path is found refused below.
  auto upgraded = vcard::upgrade_vcard(text, photo_path ? std::string_view(*photo_path) : std::string_view(photo_name));
  if (!upgraded) return fail(upgraded.error().message());
  ItemText out{std::move(uid), std::move(upgraded->text), std::nullopt};
  if (upgraded->photo) {
    auto bytes = codec::decode_base64(upgraded->photo->data);
    if (!bytes) return fail(std::string("photo is not base64"));
    if (!photo_path) return fail(photo_path.error().message());
    out.photo = ImportPhoto{std::move(*photo_path), std::move(*bytes)};
  }
  return out;
}

// Both extensions are four bytes long, and the name must be longer, so ".ics" alone does not
// qualify. "Event.ICS" keeps its name as long as the vault accepts it in this folder.
bool keeps_own_name(std::string_view name, std::string_view extension, std::string_view folder) {
  return name.size() > 4 && equals_ignore_ascii_case(name.substr(name.size() - 4), extension) &&
         contracts::join_path(folder, name).has_value();
}

}  // namespace

// The result runs parallel to `collections`. Names are compared in lower case but returned as
// written: "Work" and "work" become "Work" and "work-2".
std::vector<std::string> collection_folder_name(CollectionKind kind, std::span<const RadicaleCollection> collections) {
  std::vector<std::string> chosen;
  std::vector<std::string> folded;
  const std::string root = std::string(kind_root_folder(kind)) + "/";
  for (const auto& collection : collections) {
    std::vector<std::string> candidates;
    if (collection.display_name) candidates.push_back(safe_folder_name(*collection.display_name));
    candidates.push_back(safe_folder_name(collection.name));
    std::string base = "imported";
    for (auto& candidate : candidates) {
      // Tested with the root folder in front, so the full path rules apply. "CON" comes through
      // safe_folder_name unchanged but is refused here, and the next candidate gets its turn.
      if (!candidate.empty() && contracts::normalize_path(root + candidate)) {
        base = std::move(candidate);
        break;
      }
    }
    std::string name = base;
    // The number goes on `base` each time, giving "work-3" and not "work-2-3". Numbered names are
    // checked as well: after "work" and "work-2", a collection really called "work-2" becomes
    // "work-2-2".
    for (unsigned n = 2; std::ranges::find(folded, ascii_lower(name)) != folded.end(); ++n) {
      name = base + "-" + std::to_string(n);
    }
    folded.push_back(ascii_lower(name));
    chosen.push_back(std::move(name));
  }
  return chosen;
}

std::string collection_settings_yaml(const RadicaleCollection& collection, std::string_view folder_name) {
  yaml::Mapping mapping;
  mapping.append("displayName", collection.display_name ? *collection.display_name : std::string(folder_name));
  if (collection.color) mapping.append("color", *collection.color);
  if (collection.timezone) mapping.append("timezone", *collection.timezone);
  if (collection.description) mapping.append("description", *collection.description);
  auto text = yaml::emit(yaml::Value(std::move(mapping)));
  return text ? std::move(*text) : std::string();
}

Result<ImportItem, std::string> import_collection_items(CollectionKind kind, std::string_view folder,
                                                        std::string_view item_name, std::string_view bytes,
                                                        SeenUids& seen) {
  if (!ical::is_unfolded_utf8(bytes)) return fail(std::string("not UTF-8"));
  auto item = kind == CollectionKind::calendar ? read_calendar_item(bytes) : read_card_item(folder, bytes);
  if (!item) return fail(std::move(item.error()));

  // Claimed before the path is settled, so an item whose path is refused further down still holds
  // its UID.
  auto [slot, fresh] = seen.try_emplace(item->uid, item_name);
  if (!fresh) {
    // The slot moves on to the latest file: if a, b and c share a UID, b is reported against a,
    // and c against b. Only a can be imported.
    std::string before = std::exchange(slot->second, std::string(item_name));
    return fail("UID " + item->uid + " is also in " + before);
  }

  const std::string_view extension = kind_extension(kind);
  const std::string file_name = keeps_own_name(item_name, extension, folder)
                                    ? std::string(item_name)
                                    : safe_folder_name(item->uid) + std::string(extension);
  // A UID of dots only shrinks to nothing and leaves ".ics" or ".vcf", which is refused as hidden
  // in an ordinary folder.
  auto path = contracts::join_path(folder, file_name);
  if (!path) return fail(path.error().message());
  return ImportItem{std::move(*path), std::move(item->content), std::move(item->photo)};
}

}  // namespace nimbrel::davimport
