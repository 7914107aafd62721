#pragma once
// Answer records of the calendar and contact commands. A vault without a local copy answers
// its server's rows (each with `vault` set) as the server sends them; these describe what
// this device writes and what the window reads of a server's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands {

// A reminder of an event.
struct EventAlarm {
  std::string action;
  double trigger_minutes = 0;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<EventAlarm>) {
  using A = EventAlarm;
  return json::record("EventAlarm",
                      json::required("action", &A::action).describe("What the reminder does (\"DISPLAY\", \"AUDIO\", \"EMAIL\")"),
                      json::required("triggerMinutes", &A::trigger_minutes)
                          .describe("Whole minutes before the start (negative: after it)"))
      .keep_unknown(&A::other);
}

// One occurrence of an event: a repeating event gives one per occurrence.
struct CalendarEvent {
  std::vector<EventAlarm> alarms;
  bool all_day = false;
  std::string calendar;
  std::optional<std::string> description;
  std::string end;
  std::string id;
  std::optional<std::string> location;
  std::string path;
  std::optional<std::string> rrule;
  std::string start;
  std::string summary;
  std::string vault;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<CalendarEvent>) {
  using E = CalendarEvent;
  return json::record(
             "CalendarEvent", json::required("alarms", &E::alarms).describe("Its reminders ([] for none)"),
             json::required("allDay", &E::all_day).describe("Whether it takes whole days; `start` and `end` are then dates"),
             json::required("calendar", &E::calendar).describe("The id of the calendar it is in"),
             json::optional("description", &E::description).describe("Its description; absent when it has none"),
             json::required("end", &E::end).describe("When this occurrence ends: an RFC 3339 time, or a date for a whole day"),
             json::required("id", &E::id).describe("The event's id (its UID)"),
             json::optional("location", &E::location).describe("Where it takes place; absent when not set"),
             json::required("path", &E::path).describe("The vault-relative path of its file"),
             json::optional("rrule", &E::rrule).null_if_absent().describe("Its repeat rule (RFC 5545 RRULE); null for a single event"),
             json::required("start", &E::start).describe("When this occurrence starts: an RFC 3339 time, or a date for a whole day"),
             json::required("summary", &E::summary).describe("Its title"),
             json::required("vault", &E::vault).describe("The id of the vault it is in"))
      .keep_unknown(&E::other);
}

// A contact, as contacts_list lists it; what the card lacks is left out.
struct Contact {
  std::string id;
  std::string vault;
  std::string book;
  std::string fn;
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::string path;
  std::optional<std::string> org;
  std::optional<std::string> note;
  std::optional<std::string> photo_uri;
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> page;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<Contact>) {
  using C = Contact;
  return json::record(
             "Contact", json::required("id", &C::id).describe("The contact's id (its card's UID)"),
             json::required("vault", &C::vault).describe("The id of the vault it is in"),
             json::required("book", &C::book).describe("The id of the address book it is in"),
             json::required("fn", &C::fn).describe("The name to show"),
             json::required("emails", &C::emails).describe("Its e-mail addresses ([] for none)"),
             json::required("phones", &C::phones).describe("Its phone numbers ([] for none)"),
             json::required("path", &C::path).describe("The vault-relative path of its card"),
             json::optional("org", &C::org).describe("Its organisation; absent when not set"),
             json::optional("note", &C::note).describe("Its note; absent when not set"),
             json::optional("photoUri", &C::photo_uri).describe("Its photo as a URI (a data: URI for a photo held in the card); absent when none"),
             json::optional("categories", &C::categories).describe("Its categories; absent when none"),
             json::optional("page", &C::page).describe("The vault path of the page linked to the contact; absent when none"))
      .keep_unknown(&C::other);
}

// contacts_import: what became of the cards.
struct ContactsImport {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::uint64_t unreadable = 0;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<ContactsImport>) {
  using I = ContactsImport;
  return json::record("ContactsImport", json::required("imported", &I::imported).describe("Cards written into the book"),
                      json::required("skipped", &I::skipped).describe("Cards already in the book, left as they are"),
                      json::required("unreadable", &I::unreadable).describe("Cards that could not be read"))
      .keep_unknown(&I::other);
}

}  // namespace nimbrel::app::commands
