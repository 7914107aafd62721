#include <gtest/gtest.h>

#include "libs/agent/tests/tool_bench.h"

namespace nimbrel::agent::testing {
namespace {

// What the model reads from the calendar and contact tools, byte for byte: the rows leave out
// reminders, vaults, photos and categories, and write null for a missing text.
class CollectionTools : public ToolFixture {
 protected:
  void SetUp() override {
    put("Calendar/Work/a.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:weekly\r\n"
        "DTSTAMP:20240101T000000Z\r\nDTSTART:20240506T090000Z\r\nDTEND:20240506T100000Z\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:Stand-up\r\nLOCATION:Room \"1\"\r\nDESCRIPTION:Short\\, brief\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    put("Calendar/Home/b.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:trip\r\n"
        "DTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:20240503\r\nDTEND;VALUE=DATE:20240505\r\n"
        "SUMMARY:Trip\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    put("Contacts/Friends/ann.vcf",
        "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEMAIL:a.lee@example.org\r\n"
        "TEL:+1 555 0100\r\nORG:Acme\r\nNOTE:likes tea\\, coffee\r\nCATEGORIES:friend,tea\r\n"
        "PHOTO:https://example.org/ann.png\r\nX-NIMBREL-PAGE:People/Ann.md\r\nEND:VCARD\r\n");
    put("Contacts/Work/bob.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:bob\r\nFN:Bob\r\nEND:VCARD\r\n");
    start();
  }
};

constexpr std::string_view trip_row =
    R"({"allDay":true,"calendar":"Home","description":null,"end":"2024-05-05","id":"trip","location":null,)"
    R"("path":"Calendar/Home/b.ics","rrule":null,"start":"2024-05-03","summary":"Trip"})";
std::string weekly_row(std::string_view day) {
  return R"({"allDay":false,"calendar":"Work","description":"Short, brief","end":"2024-05-)" + std::string(day) +
         R"(T10:00:00Z","id":"weekly","location":"Room \"1\"","path":"Calendar/Work/a.ics",)"
         R"("rrule":"FREQ=WEEKLY;COUNT=2","start":"2024-05-)" +
         std::string(day) + R"(T09:00:00Z","summary":"Stand-up"})";
}

TEST_F(CollectionTools, CalendarQueryAnswersTheModelsRows) {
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
  const std::string ann =
      R"({"book":"Friends","emails":["ann@example.org","a.lee@example.org"],"fn":"Ann Lee","id":"ann",)"
      R"("note":"likes tea, coffee","org":"Acme","page":"People/Ann.md","path":"Contacts/Friends/ann.vcf",)"
      R"("phones":["+1 555 0100"]})";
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
  for (const auto& c : cases) EXPECT_EQ(ok("contacts_query", c.args), c.answer) << c.args.dump();
}

}  // namespace
}  // namespace nimbrel::agent::testing
