/*
 * Compares the JSON that the calendar and contact tools answer with exact expected text. The
 * CollectionTools tests put calendar and contact files in place, start the fixture and run queries
 * through ok(), which covers the path from file to answer. The CollectionToolRows tests pass a
 * hand-made record straight to the row function, so a failure there points at the row and not at
 * parsing or querying. Since whole strings are compared, key order, nulls and escapes matter as
 * much as the values.
 */
#include <gtest/gtest.h>

#include "libs/agent/tests/tool_bench.h"
#include "libs/agent/tools/collection_tools.h"

namespace nimbrel::agent::testing {
namespace {

// What the model reads from the calendar and contact tools, byte for byte: the rows leave out
// reminders, vaults, photos and categories, and write null for a missing text.
class CollectionTools : public ToolFixture {
 protected:
  // The files are put in place before start() is called, so a new one belongs above that call.
  // Adding one also changes the answers to the queries without arguments, which list everything.
  void SetUp() override {
    // COUNT=2 from Monday 6 May gives occurrences on 6 and 13 May. The alarm is there to show that
    // it stays out of the row.
    put("Calendar/Work/a.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:weekly\r\n"
        "DTSTAMP:20240101T000000Z\r\nDTSTART:20240506T090000Z\r\nDTEND:20240506T100000Z\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:Stand-up\r\nLOCATION:Room \"1\"\r\nDESCRIPTION:Short\\, brief\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // An all-day event with no location, description or rule, which gives the three nulls in
    // trip_row. Its end date, 5 May, reaches the row as written.
    put("Calendar/Home/b.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:trip\r\n"
        "DTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:20240503\r\nDTEND;VALUE=DATE:20240505\r\n"
        "SUMMARY:Trip\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // Photo and categories are present so that the tests can show their absence from the row.
    // X-NIMBREL-PAGE becomes the row's page.
    put("Contacts/Friends/ann.vcf",
        "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEMAIL:a.lee@example.org\r\n"
        "TEL:+1 555 0100\r\nORG:Acme\r\nNOTE:likes tea\\, coffee\r\nCATEGORIES:friend,tea\r\n"
        "PHOTO:https://example.org/ann.png\r\nX-NIMBREL-PAGE:People/Ann.md\r\nEND:VCARD\r\n");
    // Holds just an id and a name, so the other fields show how missing values are written.
    put("Contacts/Work/bob.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:bob\r\nFN:Bob\r\nEND:VCARD\r\n");
    start();
  }
};

constexpr std::string_view trip_row =
    R"({"allDay":true,"calendar":"Home","description":null,"end":"2024-05-05","id":"trip","location":null,)"
    R"("path":"Calendar/Home/b.ics","rrule":null,"start":"2024-05-03","summary":"Trip"})";
// Both occurrences carry the same id, path and rule, and differ in start and end alone. The day is
// pasted into the date as text, so it needs two digits: "13" gives 2024-05-13T09:00:00Z.
std::string weekly_row(std::string_view day) {
  return R"({"allDay":false,"calendar":"Work","description":"Short, brief","end":"2024-05-)" + std::string(day) +
         R"(T10:00:00Z","id":"weekly","location":"Room \"1\"","path":"Calendar/Work/a.ics",)"
         R"("rrule":"FREQ=WEEKLY;COUNT=2","start":"2024-05-)" +
         std::string(day) + R"(T09:00:00Z","summary":"Stand-up"})";
}

TEST_F(CollectionTools, CalendarQueryAnswersTheModelsRows) {
  // Without a range the weekly event appears once, at its first date; with one, it is expanded
  // into the occurrences inside it. From 10 May on, that leaves 13 May. An unknown calendar gives
  // an empty list, not an error.
  const struct {
    nlohmann::json args;
    std::string answer;
  } cases[] = {
      {nlohmann::json::object(), R"({"events":[)" + std::string(trip_row) + "," + weekly_row("06") + "]}"},
      {{{"from", "2024-05-01"}, {"to", "2024-05-31"}},
       R"({"events":[)" + std::string(trip_row) + "," + weekly_row("06") + "," + weekly_row("13") + "]}"},
      {{{"calendar", "Work"}, {"from", "2024-05-10"}}, R"({"events":[)" + weekly_row("13") + "]}"},
      {{{"calendar", "Nowhere"}}, R"({"events":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok("calendar_query", c.args), c.answer) << c.args.dump();
}

TEST_F(CollectionTools, ContactsQueryAnswersTheModelsRows) {
  // The addresses keep their order in the file, and the escaped comma in the note is read back as
  // a plain one.
  const std::string ann =
      R"({"book":"Friends","emails":["ann@example.org","a.lee@example.org"],"fn":"Ann Lee","id":"ann",)"
      R"("note":"likes tea, coffee","org":"Acme","page":"People/Ann.md","path":"Contacts/Friends/ann.vcf",)"
      R"("phones":["+1 555 0100"]})";
  // Missing texts are null, but missing emails and phones are empty lists.
  const std::string bob =
      R"({"book":"Work","emails":[],"fn":"Bob","id":"bob","note":null,"org":null,"page":null,)"
      R"("path":"Contacts/Work/bob.vcf","phones":[]})";
  const struct {
    nlohmann::json args;
    std::string answer;
  } cases[] = {
      {nlohmann::json::object(), R"({"contacts":[)" + ann + "," + bob + "]}"},
      {{{"q", "TEA"}}, R"({"contacts":[)" + ann + "]}"},
      // The query searches the row's text, so what the row leaves out is never found.
      {{{"q", "photo"}}, R"({"contacts":[]})"},
      {{{"q", "categories"}}, R"({"contacts":[]})"},
      {{{"q", "null"}}, R"({"contacts":[)" + bob + "]}"},
  };
  // TEA finds Ann through her note, so case is ignored. The word null finds Bob because his row
  // spells out its missing texts, while Ann's row has none.
  for (const auto& c : cases) EXPECT_EQ(ok("contacts_query", c.args), c.answer) << c.args.dump();
}

TEST(CollectionToolRows, AnEventsRowFromItsRecord) {
  // Every field is set, alarms and vault included, so a field that leaked into the row would break
  // the exact match.
  const ical::EventRecord full{.alarms = {.alarms = std::vector<ical::AlarmRecord>{{.action = "DISPLAY", .trigger_minutes = 5}}},
                               .all_day = false,
                               .calendar = "Work",
                               .description = "d",
                               .end = "2024-05-01T10:00:00Z",
                               .id = "u",
                               .location = "l",
                               .path = "Calendar/Work/u.ics",
                               .rrule = "FREQ=DAILY",
                               .start = "2024-05-01T09:00:00Z",
                               .summary = "s",
                               .vault = "V"};
  ical::EventRecord bare = full;
  bare.alarms = {};
  // The start and end keep their times although the event is now all-day: the row copies these
  // texts and does not shorten them to dates.
  bare.all_day = true;
  bare.description = bare.location = bare.rrule = std::nullopt;
  const struct {
    ical::EventRecord record;
    std::string_view row;
  } cases[] = {
      {full, R"({"allDay":false,"calendar":"Work","description":"d","end":"2024-05-01T10:00:00Z","id":"u",)"
             R"("location":"l","path":"Calendar/Work/u.ics","rrule":"FREQ=DAILY","start":"2024-05-01T09:00:00Z",)"
             R"("summary":"s"})"},
      {bare, R"({"allDay":true,"calendar":"Work","description":null,"end":"2024-05-01T10:00:00Z","id":"u",)"
             R"("location":null,"path":"Calendar/Work/u.ics","rrule":null,"start":"2024-05-01T09:00:00Z",)"
             R"("summary":"s"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar_tool_row(c.record).dump(), c.row);
}

TEST(CollectionToolRows, AContactsRowFromItsRecord) {
  const vcard::ContactRecord full{.id = "a",
                                  .vault = "V",
                                  .book = "Friends",
                                  .fn = "Ann",
                                  .emails = std::vector<std::string>{"a@x"},
                                  .phones = std::vector<std::string>{"1", "2"},
                                  .path = "Contacts/Friends/a.vcf",
                                  .org = "O",
                                  .note = "n",
                                  .photo_uri = "https://example.org/a.png",
                                  .categories = std::vector<std::string>{"c"},
                                  .page = "People/Ann.md"};
  vcard::ContactRecord bare = full;
  // Empty lists must come out as [], while the cleared texts below become null.
  bare.emails = bare.phones = std::vector<std::string>{};
  bare.org = bare.note = bare.photo_uri = bare.page = std::nullopt;
  // Clearing the categories changes nothing in the expected row, which has no such key.
  bare.categories = std::nullopt;
  const struct {
    vcard::ContactRecord record;
    std::string_view row;
  } cases[] = {
      {full, R"({"book":"Friends","emails":["a@x"],"fn":"Ann","id":"a","note":"n","org":"O","page":"People/Ann.md",)"
             R"("path":"Contacts/Friends/a.vcf","phones":["1","2"]})"},
      {bare, R"({"book":"Friends","emails":[],"fn":"Ann","id":"a","note":null,"org":null,"page":null,)"
             R"("path":"Contacts/Friends/a.vcf","phones":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_tool_row(c.record).dump(), c.row);
}

}  // namespace
}  // namespace nimbrel::agent::testing
