#include "app/calendar/contact_record.h"

#include "platform/base/ascii.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::calendar {
namespace {

std::optional<std::string> first_text(const vcard::Properties& properties, std::string_view name) {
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

// A contact as the front end lists it; what the card lacks is left out.
struct ContactView {
  std::string id{};
  std::string vault{};
  std::string book{};
  std::string fn{};
  std::vector<std::string> emails{};
  std::vector<std::string> phones{};
  std::string path{};
  std::optional<std::string> org{};
  std::optional<std::string> note{};
  std::optional<std::string> photo_uri{};
  std::optional<std::vector<std::string>> categories{};
  std::optional<std::string> page{};
};
constexpr auto json_record(json::tag_t<ContactView>) {
  using V = ContactView;
  return json::record("ContactView", json::required("id", &V::id), json::required("vault", &V::vault),
                      json::required("book", &V::book), json::required("fn", &V::fn),
                      json::required("emails", &V::emails), json::required("phones", &V::phones),
                      json::required("path", &V::path), json::optional("org", &V::org),
                      json::optional("note", &V::note), json::optional("photoUri", &V::photo_uri),
                      json::optional("categories", &V::categories), json::optional("page", &V::page));
}

}  // namespace

ShellError from_contact_error(const vcard::VcardError& error) {
  return ShellError::bad_request("contact: " + error.message());
}

namespace {

ContactView contact_view(std::string vault, std::string_view book, std::string_view path, const ical::Component& card) {
  const vcard::Properties& properties = card.properties;
  ContactView row{.id = first_text(properties, "UID").value_or(""),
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

void write_strings(json::TextWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& text : texts) w.string(text);
  w.end_array();
}

}  // namespace

nlohmann::json contact_to_json(const codec::Ulid& vault, std::string_view book, std::string_view path,
                               const ical::Component& card) {
  // Strings only: nothing here can fail to be written.
  return *json::to_value(contact_view(vault.to_string(), book, path, card));
}

void write_contact(json::TextWriter& w, std::string_view vault, std::string_view book, std::string_view path,
                   const ical::Component& card) {
  const ContactView row = contact_view(std::string(vault), book, path, card);
  // The record's keys in ascending byte order, as its value keeps them.
  w.begin_object();
  w.key("book");
  w.string(row.book);
  if (row.categories) {
    w.key("categories");
    write_strings(w, *row.categories);
  }
  w.key("emails");
  write_strings(w, row.emails);
  w.key("fn");
  w.string(row.fn);
  w.key("id");
  w.string(row.id);
  w.optional_string("note", row.note);
  w.optional_string("org", row.org);
  w.optional_string("page", row.page);
  w.key("path");
  w.string(row.path);
  w.key("phones");
  write_strings(w, row.phones);
  w.optional_string("photoUri", row.photo_uri);
  w.key("vault");
  w.string(row.vault);
  w.end_object();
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
