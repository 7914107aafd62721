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

#include "libs/ical/event_record.h"
#include "libs/vcard/contact_record.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands {

// An event's reminder and one occurrence of an event (a repeating event gives one per
// occurrence): the record calendar_put reads is the one the commands answer.
using EventAlarm = ical::AlarmRecord;
using CalendarEvent = ical::EventRecord;

// A contact, as contacts_list lists it and contacts_put reads it; what the card lacks is
// left out.
using Contact = vcard::ContactRecord;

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
