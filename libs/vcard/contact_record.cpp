/*
 * Gathers what the contact.h readers give for one parsed card, plus the caller's vault, book and
 * path, into a single record.
 */
#include "libs/vcard/contact_record.h"

#include "libs/vcard/contact.h"

namespace nimbrel::vcard {

ContactRecord contact_record(std::string vault, std::string_view book, std::string_view path,
                             const ical::Component& card) {
  const Properties properties = card.properties;
  // A card without a UID gets an empty id, not an absent one.
  ContactRecord row{.id = ical::property_text(properties, "UID").value_or(""),
                    .vault = std::move(vault),
                    .book = std::string(book),
                    .fn = contact_name(properties),
                    .emails = vcard_emails(properties),
                    .phones = vcard_phones(properties),
                    .path = std::string(path),
                    .org = vcard_org(properties),
                    .note = ical::property_text(properties, "NOTE"),
                    .photo_uri = vcard_photo_uri(properties),
                    .categories = std::nullopt,
                    .page = ical::property_text(properties, "X-NIMBREL-PAGE")};
  // An empty list stays absent so that the JSON leaves categories out; emails and phones are set
  // even when empty and appear as [].
  if (auto categories = vcard_categories(properties); !categories.empty()) row.categories = std::move(categories);
  return row;
}

}  // namespace nimbrel::vcard
