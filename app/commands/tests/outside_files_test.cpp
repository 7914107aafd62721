// Calendars, cards and folders as other programs write them, through the command table: lines
// folded inside a character, a repeating event across a clock change, a card of vCard 2.1,
// and files of a folder that become one vault path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/tests/vault_fixture.h"
#include "platform/codec/base64.h"
#include "testing/run_program.h"

namespace nimbrel::app::testing {
namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

class OutsideFiles : public VaultFixture {
 protected:
  void SetUp() override { start({copy_record(vault_a)}); }

  stdfs::path root() { return dir / ("copy-" + std::string(vault_a)); }
  std::string file(std::string_view path) {
    std::ifstream in(root() / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void put_bytes(std::string_view path, std::string_view bytes) {
    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    ok("fs_write", {{"vault", vault_a}, {"path", path}, {"bytesBase64", codec::encode_base64(raw)}});
  }
};

// Folded every so many octets with no regard to characters: inside "н", "θ", "€" and "𝄞".
const std::string folded_description =
    "DESCRIPTION:Каза\xD0\r\n \xBDь\\, \xCE\x91\xCE\r\n \xB8ήνα\\, 5 \xE2\x82\r\n \xAC\\, \xF0\r\n \x9D\x84\x9E\r\n";
const std::string folded_event =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\nUID:trip\r\n"
    "DTSTAMP:20270101T000000Z\r\nDTSTART:20270510T080000Z\r\nDTEND:20270510T090000Z\r\nSUMMARY:Trip\r\n" +
    folded_description + "END:VEVENT\r\nEND:VCALENDAR\r\n";
const std::string unfolded_text = "Казань, Αθήνα, 5 €, 𝄞";

TEST_F(OutsideFiles, AFoldInsideACharacterKeepsTheCharacter) {
  put_bytes("Calendar/Trips/trip.ics", folded_event);
  const json events = ok("calendar_events", {{"from", "2027-05-01"}, {"to", "2027-06-01"}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["description"], unfolded_text);

  // The event form sends every field back; only the summary changed.
  json edited = events[0];
  edited["summary"] = "Trip to Kazan";
  ok("calendar_put", {{"vault", vault_a}, {"id", "trip"}, {"event", edited}});
  const std::string stored = file("Calendar/Trips/trip.ics");
  EXPECT_NE(stored.find(folded_description), std::string::npos) << stored;
  EXPECT_NE(stored.find("SUMMARY:Trip to Kazan\r\n"), std::string::npos) << stored;
  EXPECT_EQ(ok("calendar_events", {{"from", "2027-05-01"}, {"to", "2027-06-01"}})[0]["description"], unfolded_text);

  // A card folded the same way.
  put_bytes("Contacts/Friends/ivan.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ivan\r\nFN:Иван\r\nNOTE:из Каза\xD0\r\n \xBDи\r\nEND:VCARD\r\n");
  const json cards = ok("contacts_list", {{"vaults", {vault_a}}});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["note"], "из Казани");

  // A Radicale storage holding both is imported byte for byte.
  const stdfs::path storage = dir / "radicale/collection-root/ada";
  for (const auto& [folder, props, name, bytes] :
       {std::tuple{"trips", R"({"tag": "VCALENDAR"})", "trip.ics", folded_event},
        std::tuple{"people", R"({"tag": "VADDRESSBOOK"})", "ivan.vcf",
                   std::string("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ivan2\r\nFN:Иван\r\nNOTE:из Каза\xD0\r\n \xBDи\r\nEND:VCARD\r\n")}}) {
    stdfs::create_directories(storage / folder);
    std::ofstream(storage / folder / ".Radicale.props") << props;
    std::ofstream(storage / folder / name, std::ios::binary) << bytes;
  }
  const json calendars = ok("import_run", {{"source", "calendars"}, {"path", storage.string()}, {"vault", vault_a}});
  EXPECT_EQ(calendars["collections"][0]["written"], 1) << calendars.dump();
  EXPECT_EQ(file("Calendar/trips/trip.ics"), folded_event);
  const json books = ok("import_run", {{"source", "contacts"}, {"path", storage.string()}, {"vault", vault_a}});
  EXPECT_EQ(books["collections"][0]["written"], 1) << books.dump();
  EXPECT_NE(file("Contacts/people/ivan.vcf").find("NOTE:из Каза\xD0\r\n \xBDи\r\n"), std::string::npos);
}

// The starts of the occurrences in a window, from python3-recurring-ical-events on the file as
// written and on the file with its TZID renamed to one no zone database knows, so that the
// reader has the file's own VTIMEZONE alone to go by.
std::string oracle_starts(const std::string& text, std::string_view tzid) {
  const char* script = R"(
import sys
from datetime import datetime, timezone
import icalendar, recurring_ical_events
text, tzid = sys.stdin.read(), sys.argv[1]
window = (datetime(2027, 1, 1, tzinfo=timezone.utc), datetime(2028, 6, 1, tzinfo=timezone.utc))
for t in (text, text.replace(tzid, 'X-Zone-Only-Defined-Here')):
    events = recurring_ical_events.of(icalendar.Calendar.from_ical(t)).between(*window)
    print(' '.join(sorted(e['DTSTART'].dt.astimezone(timezone.utc).strftime('%Y%m%dT%H%M%SZ') for e in events)))
)";
  auto out = nimbrel::testing::program_output({"/usr/bin/python3", "-c", script, std::string(tzid)}, {.input = text});
  return out ? *out : "python3 failed";
}

TEST_F(OutsideFiles, ARepeatingEventKeepsItsHourAcrossTheClockChange) {
  write(vault_a, "Calendar/Home/calendar.yaml", "displayName: Home\ntimezone: America/New_York\n");
  struct Case {
    std::string id;
    json extra;    // the zone given, if any
    std::string start, end, rrule;
    std::string tzid, local;  // the zone and wall clock written
  };
  const Case cases[] = {
      // Made in the form, its times read in Berlin: 09:00 before and after 28 March.
      {"standup", {{"timeZone", "Europe/Berlin"}}, "2027-03-22T08:00:00Z", "2027-03-22T08:30:00Z",
       "FREQ=WEEKLY;COUNT=6", "Europe/Berlin", "20270322T090000"},
      // No zone given: the calendar's own, across 7 November.
      {"rent", json::object(), "2027-09-03T13:00:00Z", "2027-09-03T14:00:00Z", "FREQ=MONTHLY;COUNT=6",
       "America/New_York", "20270903T090000"},
  };
  std::vector<std::string> per_event;
  for (const Case& c : cases) {
    json event = {{"calendar", "Home"}, {"summary", c.id}, {"start", c.start}, {"end", c.end}, {"rrule", c.rrule}};
    event.update(c.extra);
    ok("calendar_put", {{"vault", vault_a}, {"id", c.id}, {"event", event}});
    const std::string text = file("Calendar/Home/" + c.id + ".ics");
    EXPECT_NE(text.find("DTSTART;TZID=" + c.tzid + ":" + c.local + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("BEGIN:VTIMEZONE\r\nTZID:" + c.tzid + "\r\n"), std::string::npos) << text;
    std::string ours;
    for (const json& row : ok("calendar_events", {{"from", "2027-01-01"}, {"to", "2028-06-01"}})) {
      if (row["id"] != c.id) continue;
      std::string start = row["start"];
      std::erase_if(start, [](char ch) { return ch == '-' || ch == ':'; });
      ours += (ours.empty() ? "" : " ") + start;
    }
    EXPECT_EQ(oracle_starts(text, c.tzid), ours + "\n" + ours + "\n") << text;
    per_event.push_back(ours);
  }
  EXPECT_EQ(per_event[0],
            "20270322T080000Z 20270329T070000Z 20270405T070000Z 20270412T070000Z 20270419T070000Z 20270426T070000Z");
  EXPECT_EQ(per_event[1],
            "20270903T130000Z 20271003T130000Z 20271103T130000Z 20271203T140000Z 20280103T140000Z 20280203T140000Z");
  EXPECT_EQ(error("calendar_put", {{"vault", vault_a}, {"id", "x"},
                                   {"event", {{"calendar", "Home"}, {"summary", "x"}, {"start", "2027-03-22T08:00:00Z"},
                                              {"end", "2027-03-22T09:00:00Z"}, {"timeZone", "Europe/Atlantis"}}}}),
            "bad_request: timeZone: no time zone is named \u201cEurope/Atlantis\u201d");
}

// An old phone's card: its backslashes are text, its commas and semicolons the note's own.
TEST_F(OutsideFiles, AVersionTwoOneCardReadsAsItWasWritten) {
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Weber;Anna;;;\r\nNOTE:Files in C:\\new\\table, call back; later\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Kurz;Jan;;;\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Treffen am Bahnhof; Gleis 3, danach =\r\nins Caf=E9\r\n"
      "END:VCARD\r\n";
  ok("addressbook_create", {{"vault", vault_a}, {"name", "Phone"}});
  EXPECT_EQ(ok("contacts_import", {{"vault", vault_a}, {"book", "Phone"}, {"text", card}})["imported"], 2);
  std::map<std::string, std::string> notes;
  for (const json& row : ok("contacts_list", {{"vaults", {vault_a}}})) notes[row["fn"]] = row["note"];
  EXPECT_EQ(notes, (std::map<std::string, std::string>{{"Anna Weber", "Files in C:\\new\\table, call back; later"},
                                                        {"Jan Kurz", "Treffen am Bahnhof; Gleis 3, danach ins Café"}}));
}

// Files of a folder that become one vault path: the first is imported, each other is named
// with its own name in the folder and the file it meets, alike in the dry and the real run.
// Names that are not UTF-8 are read as windows-1252, so two of them no longer meet, and the
// report names each file so renamed.
TEST_F(OutsideFiles, FolderNamesThatMeetAreSkippedByName) {
  const stdfs::path source = dir / "old-notes";
  stdfs::create_directories(source / "a");
  const std::pair<std::string, std::string> files[] = {
      {"a\\b.md", "backslash"},   {"a/b.md", "slash"},           {"caf\xE9.md", "latin-1 e acute"},
      {"caf\xE8.md", "latin-1 e grave"}, {"e\xCC\x81t\xC3\xA9.md", "nfd"}, {"\xC3\xA9t\xC3\xA9.md", "nfc"},
  };
  for (const auto& [name, text] : files) std::ofstream(source / name, std::ios::binary) << text;
  const json args = {{"source", "folder"}, {"path", source.string()}, {"vault", vault_a}};
  json dry_args = args;
  dry_args["dryRun"] = true;
  json dry = ok("import_run", dry_args);
  json real = ok("import_run", args);
  const json skipped = json::parse(R"J([
      {"item": "a/b.md", "reason": "becomes a/b.md in the vault, as a\\b.md does; rename one of them to import both"},
      {"item": "\u00e9t\u00e9.md", "reason": "becomes \u00e9t\u00e9.md in the vault, as e\u0301t\u00e9.md does; rename one of them to import both"}])J");
  EXPECT_EQ(dry["skipped"], skipped);
  const json renamed = json::parse(R"J([
      {"item": "caf\\xE8.md", "reason": "imported as \u201ccaf\u00e8.md\u201d: its name was not UTF-8, so it was read as windows-1252"},
      {"item": "caf\\xE9.md", "reason": "imported as \u201ccaf\u00e9.md\u201d: its name was not UTF-8, so it was read as windows-1252"}])J");
  EXPECT_EQ(dry["renamed"], renamed);
  EXPECT_EQ(dry["collections"][0]["written"], 4);
  EXPECT_EQ(dry["collections"][0]["failed"], json::array());
  dry.erase("dryRun");
  real.erase("dryRun");
  EXPECT_EQ(dry, real);
  EXPECT_EQ(file("a/b.md"), "backslash");
  EXPECT_EQ(file("caf\u00e9.md"), "latin-1 e acute");
  EXPECT_EQ(file("caf\u00e8.md"), "latin-1 e grave");
  EXPECT_EQ(file("\u00e9t\u00e9.md"), "nfd");
}

}  // namespace
}  // namespace nimbrel::app::testing
