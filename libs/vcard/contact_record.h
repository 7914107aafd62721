#pragma once
// The contact as JSON: one record for what the contact commands answer, what contacts_put
// reads, and what a server's rows hold. Reading is loose, as callers have always filled it: a
// value of the wrong type reads as absent and a list keeps only its strings; the command
// judges what is missing. Writing leaves out what the card lacks.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/contracts/given_value.h"
#include "libs/ical/content_lines.h"
#include "platform/json/record.h"

namespace nimbrel::vcard {

struct ContactRecord {
  std::optional<std::string> id{};
  std::optional<std::string> vault{};
  std::optional<std::string> book{};
  std::optional<std::string> fn{};
  std::optional<std::vector<std::string>> emails{};  // none: not a list
  std::optional<std::vector<std::string>> phones{};
  std::optional<std::string> path{};
  std::optional<std::string> org{};
  std::optional<std::string> note{};
  std::optional<std::string> photo_uri{};
  std::optional<std::vector<std::string>> categories{};
  std::optional<std::string> page{};
  std::map<std::string, nlohmann::json> other{};
};
constexpr auto json_record(json::tag_t<ContactRecord>) {
  using C = ContactRecord;
  using contracts::text_if_given;
  using contracts::texts_if_given;
  return json::record(
             "Contact", json::defaulted("id", &C::id, text_if_given).describe("The contact's id (its card's UID)"),
             json::defaulted("vault", &C::vault, text_if_given).describe("The id of the vault it is in"),
             json::defaulted("book", &C::book, text_if_given).describe("The id of the address book it is in"),
             json::defaulted("fn", &C::fn, text_if_given).describe("The name to show"),
             json::defaulted("emails", &C::emails, texts_if_given).describe("Its e-mail addresses ([] for none)"),
             json::defaulted("phones", &C::phones, texts_if_given).describe("Its phone numbers ([] for none)"),
             json::defaulted("path", &C::path, text_if_given).describe("The vault-relative path of its card"),
             json::defaulted("org", &C::org, text_if_given).omit_if_default().describe("Its organisation; absent when not set"),
             json::defaulted("note", &C::note, text_if_given).omit_if_default().describe("Its note; absent when not set"),
             json::defaulted("photoUri", &C::photo_uri, text_if_given)
                 .omit_if_default()
                 .describe("Its photo as a URI (a data: URI for a photo held in the card); absent when none"),
             json::defaulted("categories", &C::categories, texts_if_given)
                 .omit_if_default()
                 .describe("Its categories; absent when none"),
             json::defaulted("page", &C::page, text_if_given)
                 .omit_if_default()
                 .describe("The vault path of the page linked to the contact; absent when none"))
      .keep_unknown(&C::other);
}

// The row of one parsed card.
ContactRecord contact_record(std::string vault, std::string_view book, std::string_view path,
                             const ical::Component& card);

}  // namespace nimbrel::vcard
