// The event and contact records, the colour test and the order of event rows.
#include <gtest/gtest.h>

#include "app/calendar/contact_record.h"
#include "app/calendar/event_record.h"
#include "libs/vcard/contact.h"
#include "platform/json/answer.h"
#include "platform/json/writer.h"

namespace nimbrel::app::calendar {
namespace {

using nlohmann::json;

std::string error_of(const json& event) {
  auto fields = event_from_json(event);
  return fields ? "ok" : fields.error().message();
}

TEST(EventRecord, ReadingRefusals) {
  const struct {
    json event;
    std::string error;
  } cases[] = {
      {json::object(), "calendar object: value: bad time : RFC 3339, or YYYY-MM-DD for all-day"},
      {"text", "calendar object: value: bad time : RFC 3339, or YYYY-MM-DD for all-day"},
      {{{"start", "2024-05-01"}, {"end", "2024-05-02"}, {"allDay", "true"}},
       "calendar object: value: bad time 2024-05-01: RFC 3339, or YYYY-MM-DD for all-day"},
      {{{"start", "2024-05-01T08:00:00Z"}, {"end", "bad"}},
       "calendar object: value: bad time bad: RFC 3339, or YYYY-MM-DD for all-day"},
      {{{"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"}, {"alarms", "soon"}}, "alarms must be a list"},
      {{{"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"}, {"alarms", {{{"triggerMinutes", 1.5}}}}},
       "an alarm needs an integer triggerMinutes"},
      {{{"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"}, {"alarms", {{{"triggerMinutes", 18446744073709551615u}}}}},
       "an alarm needs an integer triggerMinutes"},
      {{{"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"}, {"alarms", {7}}},
       "an alarm needs an integer triggerMinutes"},
      {{{"start", "2024-05-01"}, {"end", "2024-05-02"}, {"allDay", true}, {"alarms", nullptr}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.event), c.error) << c.event.dump();
}

TEST(EventRecord, FieldsAndAlarms) {
  auto fields = event_from_json({{"start", "2024-05-01T10:00:00+02:00"},
                                 {"end", "2024-05-01T09:00:00Z"},
                                 {"summary", 3},
                                 {"rrule", "FREQ=DAILY"},
                                 {"location", ""},
                                 {"alarms", {{{"triggerMinutes", 10}}, {{"triggerMinutes", -5}, {"action", "EMAIL"}}}}});
  ASSERT_TRUE(fields);
  EXPECT_EQ(ical::format_event_time(fields->start), "2024-05-01T08:00:00Z");
  EXPECT_EQ(fields->summary, "");
  EXPECT_EQ(fields->rrule, "FREQ=DAILY");
  EXPECT_EQ(fields->location, "");
  EXPECT_EQ(fields->description, std::nullopt);
  EXPECT_EQ(fields->alarms, (std::vector<ical::Alarm>{{"DISPLAY", 10}, {"EMAIL", -5}}));
  EXPECT_EQ(event_from_json({{"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"}})->alarms, std::nullopt);
}

TEST(EventRecord, WrittenForAnOccurrence) {
  ical::Occurrence o;
  o.uid = "u";
  o.summary = "s";
  o.all_day = true;
  o.display_start = ical::EventTime::date(ical::days_from_ymd(2024, 5, 1));
  o.display_end = ical::EventTime::date(ical::days_from_ymd(2024, 5, 2));
  o.alarms = {{"DISPLAY", 10}};
  o.location = "room";
  const auto vault = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AB");
  EXPECT_EQ(event_to_json(vault, "Work", "Calendar/Work/u.ics", o).dump(),
            R"({"alarms":[{"action":"DISPLAY","triggerMinutes":10}],"allDay":true,"calendar":"Work",)"
            R"("end":"2024-05-02","id":"u","location":"room","path":"Calendar/Work/u.ics","rrule":null,)"
            R"("start":"2024-05-01","summary":"s","vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AB"})");
  o.all_day = false;
  o.display_start = ical::EventTime::date_time({ical::days_from_ymd(2024, 5, 1), 8 * 3600 + 5 * 60 + 9, 0});
  o.display_end = ical::EventTime::date_time({ical::days_from_ymd(2024, 5, 1), 23 * 3600 + 59 * 60 + 59, 0});
  o.alarms = {{"AUDIO", -15}, {"DISPLAY", 0}};
  o.location.reset();
  o.description = "d";
  o.rrule = "FREQ=WEEKLY";
  EXPECT_EQ(event_to_json(vault, "a~shared~b", "x.ics", o).dump(),
            R"({"alarms":[{"action":"AUDIO","triggerMinutes":-15},{"action":"DISPLAY","triggerMinutes":0}],)"
            R"("allDay":false,"calendar":"a~shared~b","description":"d","end":"2024-05-01T23:59:59Z","id":"u",)"
            R"("path":"x.ics","rrule":"FREQ=WEEKLY","start":"2024-05-01T08:05:09Z","summary":"s",)"
            R"("vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AB"})");
}

TEST(EventRecord, SortByStartTextAndColours) {
  std::vector<json> rows = {{{"start", "2024-05-01T08:00:00Z"}, {"n", 1}}, {{"n", 2}}, {{"start", "2024-05-01"}, {"n", 3}},
                            json(5),  {{"start", "2024-05-01T08:00:00Z"}, {"n", 4}}, {{"start", 7}, {"n", 6}}};
  sort_event_records(rows);
  std::vector<json> order;
  for (const auto& r : rows) order.push_back(r.is_object() ? r["n"] : r);
  EXPECT_EQ(json(order).dump(), "[2,5,6,3,1,4]");

  for (const char* good : {"#3d6fb4", "#3D6FB4", "#000000"}) EXPECT_TRUE(is_hex_color(good)) << good;
  for (const char* bad : {"red", "#3d6fb", "#3d6fb40", "3d6fb4#", "#3d6fbg", ""}) EXPECT_FALSE(is_hex_color(bad)) << bad;
}

// A listing's rows are written as text as they come: the answer must be the text of the
// sorted array of the rows' values, local rows and a server's mixed.
TEST(EventRecord, AListingIsTheTextOfItsSortedRows) {
  std::vector<ical::Occurrence> local;
  ical::Occurrence o;
  o.uid = "u \"1\"";
  o.summary = "caf\xc3\xa9 \\ \x01\x1f\x7f \xf0\x9f\x98\x80\t\r\n\b\f";
  o.all_day = true;
  o.display_start = ical::EventTime::date(ical::days_from_ymd(2024, 5, 1));
  o.display_end = ical::EventTime::date(ical::days_from_ymd(2024, 5, 2));
  o.alarms = {{"DISPLAY", 10}, {"EMAIL", -9223372036854775807LL - 1}};
  o.location = "";
  local.push_back(o);
  o.all_day = false;
  o.display_start = ical::EventTime::date_time({ical::days_from_ymd(2024, 4, 30), 8 * 3600, 0});
  o.display_end = ical::EventTime::date_time({ical::days_from_ymd(2024, 5, 1), 0, 0});
  o.alarms.clear();
  o.location.reset();
  o.description = "line\nbreak";
  o.rrule = "FREQ=WEEKLY;BYDAY=MO";
  local.push_back(o);
  o.uid = "same start, second";
  o.description.reset();
  local.push_back(o);
  const std::vector<json> remote = {
      {{"start", "2024-05-01T08:00:00+02:00"}, {"vault", "V"}, {"x", {{"b", 1.5}, {"a", nullptr}}}},
      {{"vault", "V"}},
      {{"start", "2024-04-30T08:00:00Z"}, {"vault", "V"}, {"id", "server, same start"}},
      {{"start", 3}, {"z", "\xe2\x80\xa6"}}};

  EventRows written;
  std::vector<json> values;
  for (std::size_t n = 0, l = 0, r = 0; n < local.size() + remote.size(); ++n) {
    if (l < local.size() && (n % 2 == 0 || r == remote.size())) {
      written.add("01HZX3Q7N7B0V5Y8K4W2C6M9AB", "Work", "Calendar/Work/a b.ics", local[l]);
      values.push_back(event_to_json("01HZX3Q7N7B0V5Y8K4W2C6M9AB", "Work", "Calendar/Work/a b.ics", local[l++]));
    } else {
      written.add(remote[r]);
      values.push_back(remote[r++]);
    }
  }
  sort_event_records(values);
  const json answer = std::move(written).sorted_answer();
  EXPECT_EQ(*nimbrel::json::answer_text(answer), *nimbrel::json::write_compact(json(values)));

  // A row that is not UTF-8 fails the answer as writing its value fails.
  EventRows bad;
  o.summary = "bad \xff";
  bad.add("V", "Work", "x.ics", o);
  EXPECT_EQ(nimbrel::json::answer_text(std::move(bad).sorted_answer()).error().message(),
            nimbrel::json::write_compact(json::array({event_to_json("V", "Work", "x.ics", o)})).error().message());
}

TEST(ContactRecord, ReadingTheContactObject) {
  const struct {
    json contact;
    std::string error;
  } refusals[] = {
      {"text", "fn is required"},
      {{{"fn", "   "}}, "fn is required"},
      {{{"fn", "Ann"}}, "emails is required (use [] to clear it)"},
      {{{"fn", "Ann"}, {"emails", json::array()}, {"phones", "1"}}, "phones is required (use [] to clear it)"},
      {{{"fn", "Ann"}, {"emails", json::array()}, {"phones", json::array()}, {"photoUri", "http://x/y.jpg"}}, "invalid: "},
  };
  for (const auto& r : refusals) {
    auto fields = contact_from_json(r.contact);
    ASSERT_FALSE(fields) << r.contact.dump();
    EXPECT_TRUE(fields.error().message().starts_with(r.error)) << fields.error().message();
  }
  auto fields = contact_from_json({{"fn", " Ann "}, {"emails", {"a@x", 3, nullptr, ""}}, {"phones", json::array()},
                                   {"photoUri", "  "}, {"categories", "x"}, {"page", " Notes/ann.md "}});
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->fn, " Ann ");
  EXPECT_EQ(fields->emails, (std::vector<std::string>{"a@x", ""}));
  EXPECT_EQ(fields->photo_uri, "");
  EXPECT_EQ(fields->categories, std::nullopt);
  EXPECT_EQ(fields->page, "Notes/ann.md");
  EXPECT_EQ(fields->org, std::nullopt);
}

TEST(ContactRecord, WrittenFromACard) {
  const auto card = vcard::parse_vcard(
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\\,b\r\nFN:Ann\r\nEMAIL:a@x\r\nNOTE:\r\nCATEGORIES: , \r\n"
      "X-NIMBREL-PAGE:People/ann.md\r\nEND:VCARD\r\n");
  ASSERT_TRUE(card);
  const auto vault = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AB");
  EXPECT_EQ(contact_to_json(vault, "Personal", "Contacts/Personal/a_b.vcf", *card).dump(),
            R"({"book":"Personal","emails":["a@x"],"fn":"Ann","id":"a,b","note":"","page":"People/ann.md",)"
            R"("path":"Contacts/Personal/a_b.vcf","phones":[],"vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AB"})");
}

// A listing writes its rows as text: each must be what the record's value gives, byte for byte.
TEST(ContactRecord, WrittenRowIsTheValuesText) {
  const std::string cards[] = {
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\\,b\r\nFN:Ann\r\nEMAIL:a@x\r\nNOTE:\r\nCATEGORIES: , \r\n"
      "X-NIMBREL-PAGE:People/ann.md\r\nEND:VCARD\r\n",
      // Quotes, backslashes, control characters, non-Latin text, every optional field.
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:\"q\"\\\\x\r\nFN:J\u00fcrg \u201cQ\u201d \u5f20\u4f1f \U0001F600\r\n"
      "N:J\u00fcrg;\\;;;\r\nEMAIL;TYPE=work:\"j\"@x\r\nEMAIL:\r\nTEL:+41\t1\r\nORG:A\\;B;Dept\r\n"
      "NOTE:line\\none\\, two\r\nPHOTO;VALUE=uri:https://example.org/p.jpg\r\nCATEGORIES:friends,\u00e9t\u00e9\r\n"
      "X-NIMBREL-PAGE:People/j\u00fcrg.md\r\nEND:VCARD\r\n",
      // Nothing but the name and id: empty lists, no optional field.
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID: \\\\ \r\nFN:\r\nEND:VCARD\r\n",
  };
  const auto vault = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AB");
  nimbrel::json::TextWriter written;
  written.begin_array();
  json tree = json::array();
  for (const std::string& text : cards) {
    const auto card = vcard::parse_vcard(text);
    ASSERT_TRUE(card) << text;
    write_contact(written, vault.to_string(), "Book \"\u00e9\"", "Contacts/Book \"\u00e9\"/c.vcf", *card);
    tree.push_back(contact_to_json(vault, "Book \"\u00e9\"", "Contacts/Book \"\u00e9\"/c.vcf", *card));
  }
  written.end_array();
  EXPECT_EQ(*std::move(written).text(), *nimbrel::json::answer_text(tree));
  EXPECT_TRUE(tree[1].contains("categories") && tree[1].contains("org") && tree[1].contains("photoUri")) << tree[1].dump();
}

}  // namespace
}  // namespace nimbrel::app::calendar
