#include "app/calendar/contact_record.h"

#include "platform/base/ascii.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::calendar {
namespace {

std::optional<std::string> first_text(vcard::Properties properties, std::string_view name) {
  for (const auto& p : properties)
    if (equals_ignore_ascii_case(p.name, name)) return ical::unescape_text(p.value);
  return std::nullopt;
}

std::optional<std::string> string_value(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> trimmed_string(const nlohmann::json& object, std::string_view key) {
  auto text = string_value(object, key);
  if (!text) return std::nullopt;
  return std::string(unicode::trim(*text));
}

}  // namespace

ShellError from_contact_error(const vcard::VcardError& error) {
  return ShellError::bad_request("contact: " + error.message());
}

nlohmann::json contact_to_json(const codec::Ulid& vault, std::string_view book, std::string_view path,
                               const ical::Component& card) {
  const vcard::Properties properties = card.properties;
  nlohmann::json row = {{"id", first_text(properties, "UID").value_or("")},
                        {"vault", vault.to_string()},
                        {"book", book},
                        {"fn", vcard::contact_name(properties)},
                        {"emails", vcard::vcard_emails(properties)},
                        {"phones", vcard::vcard_phones(properties)},
                        {"path", path}};
  if (auto org = vcard::vcard_org(properties)) row["org"] = *org;
  if (auto note = first_text(properties, "NOTE")) row["note"] = *note;
  if (auto photo = vcard::vcard_photo_uri(properties)) row["photoUri"] = *photo;
  if (auto categories = vcard::vcard_categories(properties); !categories.empty()) row["categories"] = categories;
  if (auto page = first_text(properties, "X-NIMBREL-PAGE")) row["page"] = *page;
  return row;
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
  static const nlohmann::json no_keys = nlohmann::json::object();
  const nlohmann::json& contact = value.is_object() ? value : no_keys;
  vcard::ContactFields fields;
  fields.fn = string_value(contact, "fn").value_or("");
  if (unicode::trim(fields.fn).empty()) return fail(ShellError::bad_request("fn is required"));
  auto emails = json_string_list(contact, "emails", true);
  if (!emails) return fail(std::move(emails.error()));
  auto phones = json_string_list(contact, "phones", true);
  if (!phones) return fail(std::move(phones.error()));
  fields.emails = std::move(*emails);
  fields.phones = std::move(*phones);
  fields.org = string_value(contact, "org");
  fields.note = string_value(contact, "note");
  fields.photo_uri = trimmed_string(contact, "photoUri");
  if (const auto it = contact.find("categories"); it != contact.end() && it->is_array())
    fields.categories = *json_string_list(contact, "categories", false);
  fields.page = trimmed_string(contact, "page");
  if (auto checked = vcard::check_photo_uri(fields); !checked) return fail(ShellError::bad_request(checked.error().message()));
  return fields;
}

}  // namespace nimbrel::app::calendar
