#include "app/calendar/contact_record.h"

#include "platform/base/ascii.h"
#include "libs/vcard/contact_record.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::calendar {
namespace {

std::optional<std::string> first_text(const vcard::Properties& properties, std::string_view name) {
  for (const auto& p : properties)
    if (equals_ignore_ascii_case(p.name, name)) return ical::unescape_text(p.value);
  return std::nullopt;
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(unicode::trim(*text));
}

}  // namespace

ShellError from_contact_error(const vcard::VcardError& error) {
  return ShellError::bad_request("contact: " + error.message());
}

namespace {

vcard::ContactRecord contact_view(std::string vault, std::string_view book, std::string_view path,
                                  const ical::Component& card) {
  const vcard::Properties& properties = card.properties;
  vcard::ContactRecord row{.id = first_text(properties, "UID").value_or(""),
                           .vault = std::move(vault),
                           .book = std::string(book),
                           .fn = vcard::contact_name(properties),
                           .emails = vcard::vcard_emails(properties),
                           .phones = vcard::vcard_phones(properties),
                           .path = std::string(path),
                           .org = vcard::vcard_org(properties),
                           .note = first_text(properties, "NOTE"),
                           .photo_uri = vcard::vcard_photo_uri(properties),
                           .categories = std::nullopt,
                           .page = first_text(properties, "X-NIMBREL-PAGE")};
  if (auto categories = vcard::vcard_categories(properties); !categories.empty()) row.categories = std::move(categories);
  return row;
}

}  // namespace

nlohmann::json contact_to_json(const codec::Ulid& vault, std::string_view book, std::string_view path,
                               const ical::Component& card) {
  // Strings are not checked on the way to a value, so this cannot fail.
  return *json::to_value(contact_view(vault.to_string(), book, path, card));
}

void write_contact(json::TextWriter& w, std::string_view vault, std::string_view book, std::string_view path,
                   const ical::Component& card) {
  // As a value, so that a text that is not UTF-8 fails the listing as any row's would.
  w.value(*json::to_value(contact_view(std::string(vault), book, path, card)));
}

Result<std::vector<std::string>, ShellError> json_string_list(const nlohmann::json& object, std::string_view key,
                                                               bool required) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) {
    if (required) return fail(ShellError::bad_request(std::string(key) + " is required (use [] to clear it)"));
    return std::vector<std::string>();
  }
  std::vector<std::string> out;
  for (const auto& element : *it)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

Result<vcard::ContactFields, ShellError> contact_from_json(const nlohmann::json& value) {
  auto contact = contracts::read_given<vcard::ContactRecord>(value);
  vcard::ContactFields fields;
  fields.fn = contact.fn.value_or("");
  if (unicode::trim(fields.fn).empty()) return fail(ShellError::bad_request("fn is required"));
  for (auto [key, list] : {std::pair{"emails", &contact.emails}, {"phones", &contact.phones}})
    if (!*list) return fail(ShellError::bad_request(std::string(key) + " is required (use [] to clear it)"));
  fields.emails = std::move(*contact.emails);
  fields.phones = std::move(*contact.phones);
  fields.org = std::move(contact.org);
  fields.note = std::move(contact.note);
  fields.photo_uri = trimmed(contact.photo_uri);
  fields.categories = std::move(contact.categories);
  fields.page = trimmed(contact.page);
  if (auto checked = vcard::check_photo_uri(fields); !checked) return fail(ShellError::bad_request(checked.error().message()));
  return fields;
}

}  // namespace nimbrel::app::calendar
