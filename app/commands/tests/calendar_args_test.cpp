/*
 * Checks how the calendar and contact commands' arguments decode, from objects and from positional
 * arrays. Each row pairs a JSON text with the record or the exact failure expected, and check_all
 * gets a whole table at once. The tables fix the order of the fields, which the array form depends
 * on, and which fields may be missing. Moving a field in a record therefore changes what an
 * existing array means.
 */
#include "app/commands/calendar_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using namespace calendar_args;
using test::decodes;
using test::fails;
using Ids = std::vector<std::string>;

// An array may stop early once the required fields are filled: two elements are enough for
// EventsArgs, although its message speaks of 4. To reach a later optional field, null holds the
// place of the one before it, as in ["v", "c", null, "#00ff00"], which sets a color and no display
// name.
TEST(CalendarArgRecords, EventsAndCalendars) {
  // For event, null is a value and only absence is an error. For a required string such as from,
  // null is an error as well, and for an optional field it means none.
  test::check_all({
      // The event reaches the command as given, null included.
      decodes(R"({"vault": "v", "id": "e1", "event": null})",
              PutEventArgs{"v", "e1", nlohmann::json(nullptr)}),
      decodes(R"(["v", "e1", {"calendar": "Work", "allDay": true}])",
              PutEventArgs{"v", "e1", {{"calendar", "Work"}, {"allDay", true}}}),
      fails<PutEventArgs>(R"({"vault": "v", "id": "e1"})", "missing field `event`"),
      fails<PutEventArgs>(R"(["v", "e1"])",
                          "invalid length 2, expected struct PutEventArgs with 3 elements"),

      decodes(R"({"from": "2025-01-01", "to": "2025-02-01"})",
              EventsArgs{.from = "2025-01-01", .to = "2025-02-01"}),
      // The vault list comes third, the calendar list fourth.
      decodes(R"(["2025-01-01", "2025-02-01", ["v"]])",
              EventsArgs{.from = "2025-01-01", .to = "2025-02-01", .vaults = Ids{"v"}}),
      decodes(R"(["2025-01-01", "2025-02-01", null, ["c"]])",
              EventsArgs{.from = "2025-01-01", .to = "2025-02-01", .calendars = Ids{"c"}}),
      // An empty list names nothing; it is not none.
      decodes(R"({"from": "a", "to": "b", "vaults": []})",
              EventsArgs{.from = "a", .to = "b", .vaults = Ids{}}),
      fails<EventsArgs>(R"(["2025-01-01"])",
                        "invalid length 1, expected struct EventsArgs with 4 elements"),
      fails<EventsArgs>(R"({"from": "a", "to": "b", "calendars": 7})",
                        "invalid type: integer `7`, expected a sequence"),
      fails<EventsArgs>(R"({"from": "a", "to": "b", "calendars": ["c", 1]})",
                        "invalid type: integer `1`, expected a string"),
      fails<EventsArgs>(R"({"from": null, "to": "b"})", "invalid type: null, expected a string"),

      decodes(R"(["v", "e1"])", IdArgs{"v", "e1"}),
      fails<IdArgs>(R"({"id": "e1"})", "missing field `vault`"),
      fails<IdArgs>(R"(["v"])", "invalid length 1, expected struct IdArgs with 2 elements"),

      decodes(R"(["v", "Work"])", CreateCollectionArgs{.vault = "v", .name = "Work"}),
      decodes(R"({"vault": "v", "name": "Work", "color": "#ff0000"})",
              CreateCollectionArgs{"v", "Work", "#ff0000"}),
      fails<CreateCollectionArgs>(
          R"(["v"])", "invalid length 1, expected struct CreateCollectionArgs with 3 elements"),

      decodes(R"(["v", "c"])", UpdateCalendarArgs{.vault = "v", .id = "c"}),
      decodes(R"(["v", "c", null, "#00ff00"])",
              UpdateCalendarArgs{.vault = "v", .id = "c", .color = "#00ff00"}),
      decodes(R"({"vault": "v", "id": "c", "displayName": "Home", "color": null})",
              UpdateCalendarArgs{.vault = "v", .id = "c", .display_name = "Home"}),
      fails<UpdateCalendarArgs>(
          R"(["v"])", "invalid length 1, expected struct UpdateCalendarArgs with 4 elements"),
      fails<UpdateCalendarArgs>(R"({"vault": "v", "id": "c", "displayName": 5})",
                                "invalid type: integer `5`, expected a string"),
  });
}

// ContactsArgs has no required field, so {}, [] and [null, null] all decode to the same empty
// record, while a bare null is refused because it is neither object nor array.
TEST(CalendarArgRecords, Contacts) {
  // Missing fields are reported one at a time in the order of the record: {} names vault, then id,
  // then contact as the earlier ones are filled in. The imported text must arrive with its line
  // ends unchanged.
  test::check_all({
      decodes(R"({"vault": "v", "id": "c1", "contact": {"book": "b", "fn": "Ann"}})",
              PutContactArgs{"v", "c1", {{"book", "b"}, {"fn", "Ann"}}}),
      decodes(R"(["v", "c1", null])", PutContactArgs{"v", "c1", nlohmann::json(nullptr)}),
      fails<PutContactArgs>(R"({})", "missing field `vault`"),
      fails<PutContactArgs>(R"({"vault": "v"})", "missing field `id`"),
      fails<PutContactArgs>(R"({"vault": "v", "id": "c1"})", "missing field `contact`"),

      decodes(R"({})", ContactsArgs{}),
      decodes(R"([])", ContactsArgs{}),
      decodes(R"([null, null])", ContactsArgs{}),
      decodes(R"(["ann"])", ContactsArgs{.q = "ann"}),
      decodes(R"({"vaults": ["v"]})", ContactsArgs{.vaults = Ids{"v"}}),
      fails<ContactsArgs>(R"(["x", [], 3])", "invalid length 3, expected fewer elements in array"),
      fails<ContactsArgs>(R"(null)", "invalid type: null, expected struct ContactsArgs"),
      fails<ContactsArgs>(R"({"vaults": "v"})", "invalid type: string \"v\", expected a sequence"),

      decodes(R"(["v", "b", "BEGIN:VCARD\r\nEND:VCARD\r\n"])",
              ImportContactsArgs{"v", "b", "BEGIN:VCARD\r\nEND:VCARD\r\n"}),
      fails<ImportContactsArgs>(R"({"vault": "v", "book": "b"})", "missing field `text`"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
