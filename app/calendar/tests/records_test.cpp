// The event and contact records, the colour test and the order of event rows.
#include <gtest/gtest.h>

#include "app/calendar/contact_record.h"
#include "app/calendar/event_record.h"
#include "libs/ical/civil_time.h"
#include "libs/vcard/contact.h"
#include "platform/json/answer.h"
#include "platform/json/writer.h"

namespace nimbrel::app::calendar {
namespace {

using nlohmann::json;

// Gives "ok" or the message alone; the error code isn't compared here.
std::string error_of(const json& event) {
  auto fields = event_from_json(event);
  return fields ? "ok" : fields.error().message();
}

TEST(EventRecord, ReadingRefusals) {
  // Each row breaks one rule and keeps what is read before it valid. An allDay of "true" is text,
  // not a boolean, so the date is judged as a time and refused. 18446744073709551615 is 2^64 - 1,
  // an integer that no signed 64-bit field can hold, and it is refused like 1.5 instead of
  // wrapping to -1. A null alarms passes, whereas the text "soon" doesn't.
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
  // The start carries an offset: 10:00 at +02:00 is 08:00 UTC, an hour before the end, although
  // its clock time reads later. The number given as summary stands for a value of the wrong type.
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
  // An empty text and an absent key must stay apart: location was given as "" and keeps a value,
  // while description was not given and has none.
  EXPECT_EQ(fields->location, "");
  EXPECT_EQ(fields->description, std::nullopt);
  // The first alarm names no action and gets DISPLAY. Negative minutes are accepted and keep their
  // sign.
  EXPECT_EQ(fields->alarms, (std::vector<ical::Alarm>{{"DISPLAY", 10}, {"EMAIL", -5}}));
  // Without the key the alarms are nullopt rather than an empty list, so a caller can tell "not
  // given" from "none".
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
  // The comparison is on the text, so key order counts: nlohmann's default object sorts its keys,
  // hence the alphabetical order here. An absent rrule is written as null, while the absent
  // description leaves no key at all.
  EXPECT_EQ(event_to_json(vault, "Work", "Calendar/Work/u.ics", o).dump(),
            R"({"alarms":[{"action":"DISPLAY","triggerMinutes":10}],"allDay":true,"calendar":"Work",)"
            R"("end":"2024-05-02","id":"u","location":"room","path":"Calendar/Work/u.ics","rrule":null,)"
            R"("start":"2024-05-01","summary":"s","vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AB"})");
  // The same occurrence is reused, so whatever isn't set again carries over, here uid and summary.
  // The location has to be reset for its key to disappear from the second text.
  o.all_day = false;
  // The time is given in seconds of the day: 8 * 3600 + 5 * 60 + 9 = 29109, written as 08:05:09.
  // The odd minutes and seconds show that each part is padded to two digits.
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
  // Rows 2, 5 and 6 have no text start, count as "" and come first in their given order.
  // "2024-05-01" follows, as a prefix sorts before the longer text. Rows 1 and 4 share a start and
  // show that the sort is stable.
  std::vector<json> rows = {{{"start", "2024-05-01T08:00:00Z"}, {"n", 1}}, {{"n", 2}}, {{"start", "2024-05-01"}, {"n", 3}},
                            json(5),  {{"start", "2024-05-01T08:00:00Z"}, {"n", 4}}, {{"start", 7}, {"n", 6}}};
  sort_event_records(rows);
  std::vector<json> order;
  // The bare number 5 is a row without keys, so it stands for itself in the order; the object rows
  // are known by their "n".
  for (const auto& r : rows) order.push_back(r.is_object() ? r["n"] : r);
  EXPECT_EQ(json(order).dump(), "[2,5,6,3,1,4]");

  for (const char* good : {"#3d6fb4", "#3D6FB4", "#000000"}) EXPECT_TRUE(is_hex_color(good)) << good;
  // In turn: no '#', one digit short, one digit too many, '#' at the wrong end, a letter past f,
  // and the empty text.
  for (const char* bad : {"red", "#3d6fb", "#3d6fb40", "3d6fb4#", "#3d6fbg", ""}) EXPECT_FALSE(is_hex_color(bad)) << bad;
}

// A listing's rows are written as text as they come: the answer must be the text of the
// sorted array of the rows' values, local rows and a server's mixed.
TEST(EventRecord, AListingIsTheTextOfItsSortedRows) {
  std::vector<ical::Occurrence> local;
  ical::Occurrence o;
  o.uid = "u \"1\"";
  // Covers what a JSON writer has to treat apart: a backslash, control characters with and without
  // a short escape, DEL, and UTF-8 sequences of two and four bytes.
  o.summary = "caf\xc3\xa9 \\ \x01\x1f\x7f \xf0\x9f\x98\x80\t\r\n\b\f";
  o.all_day = true;
  o.display_start = ical::EventTime::date(ical::days_from_ymd(2024, 5, 1));
  o.display_end = ical::EventTime::date(ical::days_from_ymd(2024, 5, 2));
  // The lowest signed 64-bit value is written as a subtraction because 9223372036854775808 doesn't
  // fit in a long long, so the minus sign can't simply be put before it.
  o.alarms = {{"DISPLAY", 10}, {"EMAIL", -9223372036854775807LL - 1}};
  o.location = "";
  // The vector takes a copy, so o can be changed into the next row. The later rows inherit every
  // field that isn't reset.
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
  o.recurrence_id = ical::DateTime{ical::days_from_ymd(2024, 4, 29), 8 * 3600, 0};
  local.push_back(o);
  // The third row has the same start as the last two local rows, so a tie crosses both add
  // overloads. The second and fourth have no text start and tie as "".
  const std::vector<json> remote = {
      {{"start", "2024-05-01T08:00:00+02:00"}, {"vault", "V"}, {"x", {{"b", 1.5}, {"a", nullptr}}}},
      {{"vault", "V"}},
      {{"start", "2024-04-30T08:00:00Z"}, {"vault", "V"}, {"id", "server, same start"}},
      {{"start", 3}, {"z", "\xe2\x80\xa6"}}};

  EventRows written;
  std::vector<json> values;
  for (std::size_t n = 0, l = 0, r = 0; n < local.size() + remote.size(); ++n) {
    // Takes a local row on even turns and a remote one on odd turns until one side runs out. With
    // three local and four remote rows the order is L0, R0, L1, R1, L2, R2, R3. As n equals l + r,
    // the loop's bound guarantees that the else branch still has a remote row left.
    if (l < local.size() && (n % 2 == 0 || r == remote.size())) {
      written.add("01HZX3Q7N7B0V5Y8K4W2C6M9AB", "Work", "Calendar/Work/a b.ics", local[l]);
      // The index moves on only here, after written.add has used it, so both sides get the same
      // occurrence.
      values.push_back(event_to_json("01HZX3Q7N7B0V5Y8K4W2C6M9AB", "Work", "Calendar/Work/a b.ics", local[l++]));
    } else {
      written.add(remote[r]);
      values.push_back(remote[r++]);
    }
  }
  sort_event_records(values);
  // sorted_answer can be called only on an rvalue, hence the move; written isn't used again after
  // this.
  const json answer = std::move(written).sorted_answer();
  EXPECT_EQ(*nimbrel::json::answer_text(answer), *nimbrel::json::write_compact(json(values)));

  // A row that is not UTF-8 fails the answer as writing its value fails.
  EventRows bad;
  // add returns nothing, so a bad row can't be reported when it is added. The failure shows up
  // only when the answer's text is asked for, and has to carry the message that writing the plain
  // value gives.
  o.summary = "bad \xff";
  bad.add("V", "Work", "x.ics", o);
  EXPECT_EQ(nimbrel::json::answer_text(std::move(bad).sorted_answer()).error().message(),
            nimbrel::json::write_compact(json::array({event_to_json("V", "Work", "x.ics", o)})).error().message());
}

TEST(ContactRecord, ReadingTheContactObject) {
  // The rows follow the order of the checks, fn, emails, phones, then photoUri, and each supplies
  // valid values for the earlier ones. An fn of blanks counts as missing. An empty list is
  // accepted where a missing one isn't, since it is the way to clear the field.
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
    // Only the beginning is compared, because the last row expects no more than the prefix
    // "invalid: ".
    EXPECT_TRUE(fields.error().message().starts_with(r.error)) << fields.error().message();
  }
  // One contact mixes the lenient cases. In emails the number and the null are dropped, but the
  // empty text stays. A photoUri of blanks becomes "", and categories given as text instead of a
  // list count as absent. The page loses its outer blanks, whereas fn keeps them.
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
  // The escaped comma in UID must come out as a plain one. An empty NOTE is still written as "",
  // but CATEGORIES with nothing except blank entries leaves no key.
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
  // The writer's array has to be opened before the first row and closed after the last, so that
  // its text can be compared with that of the whole tree.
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
  // The comparison above would also hold if the parser lost these fields, since both sides start
  // from the same card. This makes sure that the second card really exercises the optional ones.
  EXPECT_TRUE(tree[1].contains("categories") && tree[1].contains("org") && tree[1].contains("photoUri")) << tree[1].dump();
}

}  // namespace
}  // namespace nimbrel::app::calendar

namespace nimbrel::app::calendar {
namespace {

// JSON → event → iCalendar → event → JSON: what calendar_put is given comes back as the
// occurrence it writes. The first event is RFC 5545's example of a VEVENT (3.6.1) with the
// RFC's example reminder (3.6.6) and a yearly rule; its own lines (CLASS, CATEGORIES) are kept
// by the file, not by the record.
TEST(EventRecord, RoundTripThroughICalendar) {
  const auto day = [](int y, unsigned m, unsigned d) { return ical::DateTime::midnight(ical::days_from_ymd(y, m, d)); };
  const std::string rfc5545 =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//xyz Corp//NONSGML PDA Calendar Version 1.0//EN\r\n"
      "BEGIN:VEVENT\r\nUID:19970901T130000Z-123401@example.com\r\nDTSTAMP:19970901T130000Z\r\n"
      "DTSTART:19970903T163000Z\r\nDTEND:19970903T190000Z\r\nSUMMARY:Annual Employee Review\r\n"
      "CLASS:PRIVATE\r\nCATEGORIES:BUSINESS,HUMAN RESOURCES\r\nRRULE:FREQ=YEARLY\r\n"
      "LOCATION:Conference Room - F123\\, Bldg. 002\r\n"
      "BEGIN:VALARM\r\nTRIGGER:-PT30M\r\nACTION:DISPLAY\r\nDESCRIPTION:Breakfast meeting\r\nEND:VALARM\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // A failure is returned as a JSON string instead of being asserted, so it turns up in the
  // caller's comparison with its reason readable.
  const auto first_row = [&](std::string_view text, std::string_view uid) -> json {
    auto object = ical::parse_calendar_object(text);
    if (!object) return object.error().message();
    // The window spans September 1997 only, so the yearly rule yields a single occurrence. An
    // event added to this test has to fall in that month as well.
    const auto occurrences = ical::expand_occurrences(object->calendar.components, day(1997, 9, 1),
                                                      day(1997, 9, 30), std::nullopt);
    if (occurrences.size() != 1 || occurrences[0].uid != uid) return "not one occurrence";
    return event_to_json("V", "Work", "Calendar/Work/e.ics", occurrences[0]);
  };
  const json from_rfc = first_row(rfc5545, "19970901T130000Z-123401@example.com");
  // Both sides are JSON values, so the line breaks and key order of the literal don't matter.
  // TRIGGER:-PT30M, half an hour before the start, becomes a positive 30, and "\," in the location
  // becomes a plain comma.
  EXPECT_EQ(from_rfc, json::parse(R"({"alarms":[{"action":"DISPLAY","triggerMinutes":30}],"allDay":false,
      "calendar":"Work","end":"1997-09-03T19:00:00Z","id":"19970901T130000Z-123401@example.com",
      "location":"Conference Room - F123, Bldg. 002","path":"Calendar/Work/e.ics","rrule":"FREQ=YEARLY",
      "start":"1997-09-03T16:30:00Z","summary":"Annual Employee Review","vault":"V"})"));

  // The newline, semicolon and comma in these texts have to be escaped in iCalendar, so they test
  // both directions. In the raw literal "\n" is JSON's own escape, decoded by the parse.
  const json all_day = json::parse(R"({"alarms":[],"allDay":true,"calendar":"Work","description":"a\nb; c",
      "end":"1997-09-05","id":"d","path":"Calendar/Work/e.ics","rrule":null,"start":"1997-09-04",
      "summary":"Two, days","vault":"V"})");
  for (const json& given : {from_rfc, all_day}) {
    SCOPED_TRACE(given.dump());
    auto fields = event_from_json(given);
    ASSERT_TRUE(fields) << fields.error().message();
    // The uid is handed over apart from the fields, then used again to find the occurrence.
    // Calendar, path and vault agree because first_row passes the same constants that the given
    // rows hold.
    const std::string uid = given["id"];
    auto written = ical::new_calendar_object(*fields, uid, day(2024, 1, 1));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(first_row(*written, uid), given);
  }
}

// JSON → contact → vCard → contact → JSON, from RFC 6350's example card (section 8), given
// the UID the card needs here; a tel: URI is listed as its number.
TEST(ContactRecord, RoundTripThroughVCard) {
  // The ADR and KEY values run over a line break followed by a blank, which is vCard's line
  // folding; the parser has to join them before it reads on.
  const std::string rfc6350 =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\nFN:Simon Perreault\r\n"
      "N:Perreault;Simon;;;ing. jr,M.Sc.\r\nBDAY:--0203\r\nANNIVERSARY:20090808T1430-0500\r\nGENDER:M\r\n"
      "LANG;PREF=1:fr\r\nLANG;PREF=2:en\r\nORG;TYPE=work:Viagenie\r\n"
      "ADR;TYPE=work:;Suite D2-630;2875 Laurier;\r\n Quebec;QC;G1V 2M2;Canada\r\n"
      "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\r\n"
      "TEL;VALUE=uri;TYPE=\"work,cell,voice,video,text\":tel:+1-418-262-6501\r\n"
      "EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\nGEO;TYPE=work:geo:46.772673,-71.282945\r\n"
      "KEY;TYPE=work;VALUE=uri:\r\n http://www.viagenie.ca/simon.perreault/simon.asc\r\nTZ:-0500\r\n"
      "URL;TYPE=home:http://nomis80.org\r\nEND:VCARD\r\n";
  const auto vault = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AB");
  const auto row = [&](std::string_view text) -> json {
    auto card = vcard::parse_vcard(text);
    if (!card) return card.error().message();
    return contact_to_json(vault, "Work", "Contacts/Work/s.vcf", *card);
  };
  const json from_rfc = row(rfc6350);
  // Only the "tel:" scheme is dropped from a number: its ";ext=102" stays. Properties without a
  // place in the record, such as BDAY or GEO, are missing from the row and don't cause a refusal.
  EXPECT_EQ(from_rfc, json::parse(R"({"book":"Work","emails":["simon.perreault@viagenie.ca"],"fn":"Simon Perreault",
      "id":"urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1","org":"Viagenie","path":"Contacts/Work/s.vcf",
      "phones":["+1-418-656-9254;ext=102","+1-418-262-6501"],"vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AB"})"));

  // Fills the optional fields that the RFC card lacks and leaves emails as an empty list, which
  // has to come back as a list and not vanish.
  const json every_field = json::parse(R"({"book":"Work","categories":["friends","\u00e9t\u00e9"],"emails":[],
      "fn":"Ann; B","id":"a","note":"line\none, two","org":"A","page":"People/ann.md",
      "path":"Contacts/Work/s.vcf","phones":["+41 1"],"photoUri":"People/ann.jpg",
      "vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AB"})");
  for (const json& given : {from_rfc, every_field}) {
    SCOPED_TRACE(given.dump());
    auto fields = contact_from_json(given);
    ASSERT_TRUE(fields) << fields.error().message();
    // Writes the fields as a new card and reads it back through row. Book, path and vault match
    // because row passes the same values each time.
    EXPECT_EQ(row(vcard::new_vcard(*fields, given["id"].get<std::string>())), given);
  }
}

}  // namespace
}  // namespace nimbrel::app::calendar
