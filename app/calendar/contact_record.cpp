#include "app/calendar/contact_record.h"

#include "libs/vcard/contact_record.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::calendar {
namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(unicode::trim(*text));
}

}  // namespace

ShellError from_contact_error(const vcard::VcardError& error) {
  return ShellError::bad_request("contact: " + error.message());
}

nlohmann::json contact_to_json(const codec::Ulid& vault, std::string_view book, std::string_view path,
                               const ical::Component& card) {
  // Strings are not checked on the way to a value, so this cannot fail.
  return *json::to_value(vcard::contact_record(vault.to_string(), book, path, card));
}

void write_contact(json::TextWriter& w, std::string_view vault, std::string_view book, std::string_view path,
                   const ical::Component& card) {
  // As a value, so that a text that is not UTF-8 fails the listing as any row's would.
  w.value(*json::to_value(vcard::contact_record(std::string(vault), book, path, card)));
}

Result<vcard::ContactFields, ShellError> contact_from_json(const nlohmann::json& value) {
  return contact_fields(contracts::read_given<vcard::ContactRecord>(value));
}

Result<vcard::ContactFields, ShellError> contact_fields(vcard::ContactRecord contact) {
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
