#pragma once
// Argument records of the calendar and contact commands. Times, ids, names and colours are
// plain strings here; the commands judge them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands::calendar_args {

// calendar_put.
struct PutEventArgs {
  std::string vault;
  std::string id;        // the event's file is the id followed by ".ics"
  nlohmann::json event;  // any value, null included; the command reads its keys
  friend bool operator==(const PutEventArgs&, const PutEventArgs&) = default;
};
constexpr auto json_record(json::tag_t<PutEventArgs>) {
  return json::record("PutEventArgs", json::required("vault", &PutEventArgs::vault),
                      json::required("id", &PutEventArgs::id),
                      json::required("event", &PutEventArgs::event));
}

// calendar_events: the occurrences between `from` and `to` (RFC 3339 times or dates).
struct EventsArgs {
  std::string from;
  std::string to;
  std::optional<std::vector<std::string>> vaults{};     // none: every vault
  std::optional<std::vector<std::string>> calendars{};  // none: every calendar
  friend bool operator==(const EventsArgs&, const EventsArgs&) = default;
};
constexpr auto json_record(json::tag_t<EventsArgs>) {
  return json::record("EventsArgs", json::required("from", &EventsArgs::from),
                      json::required("to", &EventsArgs::to),
                      json::optional("vaults", &EventsArgs::vaults),
                      json::optional("calendars", &EventsArgs::calendars));
}

// contacts_put.
struct PutContactArgs {
  std::string vault;
  std::string id;          // the contact's file is the id followed by ".vcf"
  nlohmann::json contact;  // any value, null included; the command reads its keys
  friend bool operator==(const PutContactArgs&, const PutContactArgs&) = default;
};
constexpr auto json_record(json::tag_t<PutContactArgs>) {
  return json::record("PutContactArgs", json::required("vault", &PutContactArgs::vault),
                      json::required("id", &PutContactArgs::id),
                      json::required("contact", &PutContactArgs::contact));
}

// contacts_list. Every key may be absent and no array is too short.
struct ContactsArgs {
  std::optional<std::string> q{};
  std::optional<std::vector<std::string>> vaults{};
  friend bool operator==(const ContactsArgs&, const ContactsArgs&) = default;
};
constexpr auto json_record(json::tag_t<ContactsArgs>) {
  return json::record("ContactsArgs", json::optional("q", &ContactsArgs::q),
                      json::optional("vaults", &ContactsArgs::vaults));
}

// calendar_delete, contacts_delete: the id of an event or of a contact.
struct IdArgs {
  std::string vault;
  std::string id;
  friend bool operator==(const IdArgs&, const IdArgs&) = default;
};
constexpr auto json_record(json::tag_t<IdArgs>) {
  return json::record("IdArgs", json::required("vault", &IdArgs::vault),
                      json::required("id", &IdArgs::id));
}

// calendar_create, addressbook_create.
struct CreateCollectionArgs {
  std::string vault;
  std::string name;
  std::optional<std::string> color{};
  friend bool operator==(const CreateCollectionArgs&, const CreateCollectionArgs&) = default;
};
constexpr auto json_record(json::tag_t<CreateCollectionArgs>) {
  return json::record("CreateCollectionArgs", json::required("vault", &CreateCollectionArgs::vault),
                      json::required("name", &CreateCollectionArgs::name),
                      json::optional("color", &CreateCollectionArgs::color));
}

// calendar_update. None leaves the name or the colour as it is.
struct UpdateCalendarArgs {
  std::string vault;
  std::string id;  // the calendar's folder name
  std::optional<std::string> display_name{};
  std::optional<std::string> color{};
  friend bool operator==(const UpdateCalendarArgs&, const UpdateCalendarArgs&) = default;
};
constexpr auto json_record(json::tag_t<UpdateCalendarArgs>) {
  return json::record("UpdateCalendarArgs", json::required("vault", &UpdateCalendarArgs::vault),
                      json::required("id", &UpdateCalendarArgs::id),
                      json::optional("displayName", &UpdateCalendarArgs::display_name),
                      json::optional("color", &UpdateCalendarArgs::color));
}

// contacts_import: vCard text, one or more cards.
struct ImportContactsArgs {
  std::string vault;
  std::string book;
  std::string text;
  friend bool operator==(const ImportContactsArgs&, const ImportContactsArgs&) = default;
};
constexpr auto json_record(json::tag_t<ImportContactsArgs>) {
  return json::record("ImportContactsArgs", json::required("vault", &ImportContactsArgs::vault),
                      json::required("book", &ImportContactsArgs::book),
                      json::required("text", &ImportContactsArgs::text));
}

}  // namespace nimbrel::app::commands::calendar_args
