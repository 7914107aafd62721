#pragma once
// Argument records of the calendar and contact commands. Times, ids, names and colours are
// plain strings here; the commands judge them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/contracts/given_value.h"
#include "libs/ical/event_record.h"
#include "libs/vcard/contact_record.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::calendar_args {

// calendar_put.
struct PutEventArgs {
  std::string vault;
  std::string id;        // the event's file is the id followed by ".ics"
  nlohmann::json event;  // as given, handed on to a server unchanged; read as an event record
  friend bool operator==(const PutEventArgs&, const PutEventArgs&) = default;
};
constexpr auto json_record(json::tag_t<PutEventArgs>) {
  return json::record("PutEventArgs", json::required("vault", &PutEventArgs::vault).describe("The vault's id"),
                      json::required("id", &PutEventArgs::id).describe("The event's id; its file is the id followed by \".ics\""),
                      json::required("event", &PutEventArgs::event, contracts::value_shaped_as<ical::EventRecord>)
                          .describe("The event's fields, read by the command"));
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
  return json::record("EventsArgs", json::required("from", &EventsArgs::from).describe("Start of the range: an RFC 3339 time or a date"),
                      json::required("to", &EventsArgs::to).describe("End of the range: an RFC 3339 time or a date"),
                      json::optional("vaults", &EventsArgs::vaults).describe("Vault ids to read; absent: every vault"),
                      json::optional("calendars", &EventsArgs::calendars).describe("Calendars to read; absent: every calendar"));
}

// contacts_put.
struct PutContactArgs {
  std::string vault;
  std::string id;          // the contact's file is the id followed by ".vcf"
  nlohmann::json contact;  // as given, handed on to a server unchanged; read as a contact record
  friend bool operator==(const PutContactArgs&, const PutContactArgs&) = default;
};
constexpr auto json_record(json::tag_t<PutContactArgs>) {
  return json::record("PutContactArgs", json::required("vault", &PutContactArgs::vault).describe("The vault's id"),
                      json::required("id", &PutContactArgs::id).describe("The contact's id; its file is the id followed by \".vcf\""),
                      json::required("contact", &PutContactArgs::contact, contracts::value_shaped_as<vcard::ContactRecord>)
                          .describe("The contact's fields, read by the command"));
}

// contacts_list. Every key may be absent and no array is too short.
struct ContactsArgs {
  std::optional<std::string> q{};
  std::optional<std::vector<std::string>> vaults{};
  friend bool operator==(const ContactsArgs&, const ContactsArgs&) = default;
};
constexpr auto json_record(json::tag_t<ContactsArgs>) {
  return json::record("ContactsArgs", json::optional("q", &ContactsArgs::q).describe("Only contacts that contain this text; absent: all"),
                      json::optional("vaults", &ContactsArgs::vaults).describe("Vault ids to read; absent: every vault"));
}

// calendar_delete, contacts_delete: the id of an event or of a contact.
struct IdArgs {
  std::string vault;
  std::string id;
  friend bool operator==(const IdArgs&, const IdArgs&) = default;
};
constexpr auto json_record(json::tag_t<IdArgs>) {
  return json::record("IdArgs", json::required("vault", &IdArgs::vault).describe("The vault's id"),
                      json::required("id", &IdArgs::id).describe("The event's or contact's id"));
}

// calendar_create, addressbook_create.
struct CreateCollectionArgs {
  std::string vault;
  std::string name;
  std::optional<std::string> color{};
  friend bool operator==(const CreateCollectionArgs&, const CreateCollectionArgs&) = default;
};
constexpr auto json_record(json::tag_t<CreateCollectionArgs>) {
  return json::record("CreateCollectionArgs", json::required("vault", &CreateCollectionArgs::vault).describe("The vault's id"),
                      json::required("name", &CreateCollectionArgs::name).describe("The new calendar's or address book's name"),
                      json::optional("color", &CreateCollectionArgs::color).describe("Its colour; absent: none"));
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
  return json::record("UpdateCalendarArgs", json::required("vault", &UpdateCalendarArgs::vault).describe("The vault's id"),
                      json::required("id", &UpdateCalendarArgs::id).describe("The calendar's folder name"),
                      json::optional("displayName", &UpdateCalendarArgs::display_name).describe("The calendar's new name; absent: unchanged"),
                      json::optional("color", &UpdateCalendarArgs::color).describe("The calendar's new colour as #rrggbb; \"\" removes it; absent: unchanged"));
}

// contacts_import: vCard text, one or more cards.
struct ImportContactsArgs {
  std::string vault;
  std::string book;
  std::string text;
  friend bool operator==(const ImportContactsArgs&, const ImportContactsArgs&) = default;
};
constexpr auto json_record(json::tag_t<ImportContactsArgs>) {
  return json::record("ImportContactsArgs", json::required("vault", &ImportContactsArgs::vault).describe("The vault's id"),
                      json::required("book", &ImportContactsArgs::book).describe("The address book the cards go into"),
                      json::required("text", &ImportContactsArgs::text).describe("vCard text holding one or more cards"));
}

}  // namespace nimbrel::app::commands::calendar_args
