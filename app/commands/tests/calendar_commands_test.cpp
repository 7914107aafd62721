// The calendar and contact commands on open copies, and free/busy publishing between the
// user's own vault (A) and a vault shared with the user (B).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/commands/calendar_commands.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/freebusy/free_busy.h"

namespace nimbrel::app::testing {
namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

// Each test starts with two open copies. Commands go through ok and error, and the helpers here
// look at the copy's folder on disk, so a test can compare what a command answered with what it
// really wrote.
class CalendarCommands : public VaultFixture {
 protected:
  void SetUp() override { start({copy_record(vault_a), copy_record(vault_b, membership("edit", "member", "Team"))}); }

  stdfs::path root(std::string_view vault) { return dir / ("copy-" + std::string(vault)); }
  // A missing file gives nullopt, which a test can tell from an empty one. Binary mode keeps the
  // line ends as they are on disk.
  std::optional<std::string> file(std::string_view vault, std::string_view path) {
    std::ifstream in(root(vault) / path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file of the copy, outside its data and trash folders.
  std::vector<std::string> files(std::string_view vault) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root(vault))) {
      // The path is made relative and written with forward slashes, so that the prefixes below and
      // the expected lists match it.
      const std::string rel = stdfs::relative(e.path(), root(vault)).generic_string();
      if (e.is_regular_file() && !rel.starts_with(".nimbrel") && !rel.starts_with(".trash")) out.push_back(rel);
    }
    // The directory iterator gives no fixed order.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keys in extra replace those set here, and others are added.
  json event(std::string_view calendar, std::string_view start, std::string_view end, json extra = json::object()) {
    json e = {{"calendar", calendar}, {"start", start}, {"end", end}};
    e.update(extra);
    return e;
  }
  // The revision serves as a write detector: if it is the same before and after a run, the run
  // changed nothing in that vault.
  std::uint64_t latest(std::string_view vault) {
    return ok("fs_changes", {{"vault", vault}, {"sinceRev", 0}})["latestRev"].get<std::uint64_t>();
  }
};

// The steps share one vault and depend on their order: later refusals and the final list rely on
// the collections created and renamed before them.
TEST_F(CalendarCommands, CollectionsAreCreatedRenamedAndListed) {
  // The spaces around the name are dropped before it becomes both the folder name and the display
  // name.
  EXPECT_EQ(ok("calendar_create", {{"vault", vault_a}, {"name", " Work "}, {"color", "#3d6fb4"}}),
            json({{"vault", vault_a}, {"id", "Work"}, {"displayName", "Work"}, {"color", "#3d6fb4"}}));
  // The color is quoted because a # after a space starts a comment in YAML, which would leave the
  // value empty.
  EXPECT_EQ(file(vault_a, "Calendar/Work/calendar.yaml"), "displayName: Work\ncolor: '#3d6fb4'\n");
  // A slash cannot be part of a folder name, so the id gets a dash. The display name keeps the
  // slash, as the list further down shows.
  EXPECT_EQ(ok("calendar_create", {{"vault", vault_a}, {"name", " My/Cal "}})["id"], "My-Cal");
  // Names are compared without regard to case and after trimming: "work" meets the existing Work,
  // "Busy." counts as Busy, and " . . " has nothing left. CON is a reserved device name on
  // Windows, so a synced folder of that name could not exist there.
  const struct {
    json args;
    std::string error;
  } refusals[] = {
      {{{"name", "work"}}, "conflict: this vault already has one named \u201cwork\u201d"},
      {{{"name", "Busy."}}, "bad_request: \u201cBusy\u201d is the name of the free/busy calendar; choose another name"},
      {{{"name", "BUSY"}}, "bad_request: \u201cBusy\u201d is the name of the free/busy calendar; choose another name"},
      {{{"name", " . . "}}, "bad_request: give it a name"},
      {{{"name", "CON"}}, "bad_request: \u201cCON\u201d cannot be a folder name"},
  };
  // The row is copied so that the vault can be added to its arguments.
  for (auto r : refusals) {
    r.args["vault"] = vault_a;
    EXPECT_EQ(error("calendar_create", r.args), r.error) << r.args.dump();
  }
  // The name Busy is reserved for calendars only. An address book has no color, so "red" is
  // ignored here, whereas calendar_update refuses it.
  EXPECT_EQ(ok("addressbook_create", {{"vault", vault_a}, {"name", "Busy"}, {"color", "red"}}),
            json({{"vault", vault_a}, {"id", "Busy"}, {"displayName", "Busy"}}));

  // A rename changes the settings file and not the folder, so the id stays Work. The color comes
  // back in lower case.
  EXPECT_EQ(ok("calendar_update", {{"vault", vault_a}, {"id", "Work"}, {"displayName", "Jobs"}, {"color", "#3D6FB4"}}),
            json({{"vault", vault_a}, {"id", "Work"}, {"displayName", "Jobs"}, {"color", "#3d6fb4"}}));
  // My-Cal may not take the display name that Work has just been given, even in other letter case.
  EXPECT_EQ(error("calendar_update", {{"vault", vault_a}, {"id", "My-Cal"}, {"displayName", "JOBS"}}),
            "conflict: this vault already has a calendar named \u201cJOBS\u201d");
  // No Busy calendar exists yet; the id alone is enough for the refusal, and a change of color
  // counts as a rename.
  EXPECT_EQ(error("calendar_update", {{"vault", vault_a}, {"id", "Busy"}, {"color", "#000000"}}),
            "bad_request: the free/busy calendar cannot be renamed");
  EXPECT_EQ(error("calendar_update", {{"vault", vault_a}, {"id", "Work"}, {"color", "red"}}),
            "bad_request: \u201cred\u201d is not a color; use #rrggbb");
  EXPECT_EQ(error("calendar_update", {{"vault", vault_a}, {"id", "a~b"}}), "bad_request: no calendar \u201ca~b\u201d");
  // An empty colour removes the key; other keys stay.
  EXPECT_EQ(ok("calendar_update", {{"vault", vault_a}, {"id", "Work"}, {"color", ""}}),
            json({{"vault", vault_a}, {"id", "Work"}, {"displayName", "Jobs"}}));
  EXPECT_EQ(file(vault_a, "Calendar/Work/calendar.yaml"), "displayName: Jobs\n");

  // Peer files that the YAML reader refuses read as no settings.
  write(vault_a, "Calendar/Bomb/calendar.yaml",
        "a: &a [x,x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a,*a]\nc: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b,*b]\n"
        "d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c,*c]\ne: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d,*d]\nf: [*e,*e,*e,*e,*e,*e,*e,*e,*e,*e]\n"
        "displayName: Boom\n");
  // The aliases above grow tenfold per step, from 10 entries in a to 1,000,000 in f, and this file
  // nests 10,000 lists. Neither may stop the listing: both calendars appear under their folder
  // names, so "Boom" is never shown.
  write(vault_a, "Calendar/Deep/calendar.yaml", std::string(10000, '[') + std::string(10000, ']'));
  // The !!str tag makes 2024 a text, so it is a valid display name. The number 12 is no color and
  // is left out without losing the name.
  write(vault_a, "Sales/shared/Calendar/Team/calendar.yaml", "displayName: !!str 2024\ncolor: 12\n");
  // This folder must not appear in the list: a calendar below Personal/ann is not a place where
  // collections are looked for.
  write(vault_a, "Personal/ann/Calendar/Home/calendar.yaml", "displayName: Home\n");
  // A row reads id=name, with a star if it has a color. No star is expected: Work's color was
  // removed and Team's was not usable.
  std::vector<std::string> rows;
  for (const auto& row : ok("calendar_list", json::object()))
    rows.push_back(row["id"].get<std::string>() + "=" + row["displayName"].get<std::string>() + (row.contains("color") ? "*" : ""));
  EXPECT_EQ(rows, (std::vector<std::string>{"Bomb=Bomb", "Deep=Deep", "My-Cal=My/Cal", "Sales~shared~Team=2024", "Work=Jobs"}));
  EXPECT_EQ(ok("addressbook_list", json::object()), json::array({{{"vault", vault_a}, {"id", "Busy"}, {"displayName", "Busy"}}}));
}

// A collection folder may hold another one ("Calendar/shared" and the area "Calendar"'s
// shared calendar below it): each item belongs to the folder it is directly in, once.
TEST_F(CalendarCommands, NestedCollectionsKeepTheirOwnItems) {
  // The first letter picks the format: C for an event, anything else for a contact card. The uid
  // also serves as the card's name.
  const auto item = [](const char* uid, const char* kind) {
    return std::string(kind[0] == 'C' ? "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" : "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:") +
           uid + (kind[0] == 'C' ? "\r\nDTSTART:20240501T080000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
                                  : "\r\nFN:" + std::string(uid) + "\r\nEND:VCARD\r\n");
  };
  for (const char* kind : {"Calendar", "Contacts"}) {
    // Both kinds begin with C, so the second letter has to decide.
    const std::string ext = kind[0] == 'C' && kind[1] == 'a' ? ".ics" : ".vcf";
    const char* k = kind[1] == 'a' ? "C" : "V";
    // For calendars, outer lies in Calendar/shared, which is the collection "shared". Inner lies
    // in Calendar/shared/Calendar/Inner, whose id is Calendar~shared~Inner: area, shared, name,
    // without the kind folder in between. The file in deeper lies in no collection and must not be
    // listed, neither by itself nor as part of Inner.
    write(vault_a, std::string(kind) + "/shared/outer" + ext, item("outer", k));
    write(vault_a, std::string(kind) + "/shared/" + kind + "/Inner/inner" + ext, item("inner", k));
    write(vault_a, std::string(kind) + "/shared/" + kind + "/Inner/deeper/no" + ext, item("no", k));
  }
  std::vector<std::string> events, contacts;
  for (const auto& row : ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}}))
    events.push_back(row["calendar"].get<std::string>() + ":" + row["id"].get<std::string>());
  for (const auto& row : ok("contacts_list", {{"vaults", {vault_a}}}))
    contacts.push_back(row["book"].get<std::string>() + ":" + row["id"].get<std::string>());
  // The two events start at the same moment, so they are sorted before comparing. Contacts and
  // address books are compared in the order of the answer.
  std::ranges::sort(events);
  EXPECT_EQ(events, (std::vector<std::string>{"Calendar~shared~Inner:inner", "shared:outer"}));
  EXPECT_EQ(contacts, (std::vector<std::string>{"Contacts~shared~Inner:inner", "shared:outer"}));
  std::vector<std::string> books;
  for (const auto& row : ok("addressbook_list", json::object())) books.push_back(row["id"].get<std::string>());
  EXPECT_EQ(books, (std::vector<std::string>{"Contacts~shared~Inner", "shared"}));
}

// Items are found where collections can be, whatever the folder names hold; files that only
// look like it (one level too deep, below a folder of a folder, a kind as part of a name) are not.
TEST_F(CalendarCommands, ItemsAreFoundOnlyDirectlyInCollectionFolders) {
  const auto event = [](const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:20240501T080000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  // Brackets, percent and underscore have a meaning in glob or SQL LIKE patterns, so a search that
  // used the folder name unescaped would miss the first file. The extension counts in any letter
  // case. The uid is the file's stem, which makes a wrongly found file easy to name.
  for (const char* path : {"Calendar/We[ir]d %_/a.ics", "Calendar/Home/b.ICS", "Calendar/Home/sub/c.ics", "Calendar/top.ics",
                           "Calendarx/Home/d.ics", "x/y/shared/Calendar/T/e.ics", "Ops/internal/Calendar/T/f.ics",
                           "Ops/shared/Calendar/g.ics", "Ops/shared/Calendarx/T/h.ics", "Contacts/Home/i.ics"})
    write(vault_a, path, event(std::filesystem::path(path).stem().string()));
  std::vector<std::string> events;
  for (const auto& row : ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}}))
    events.push_back(row["calendar"].get<std::string>() + ":" + row["path"].get<std::string>());
  std::ranges::sort(events);
  // Three of the ten files are left. The id Ops~internal~T shows that an area's internal folder
  // can hold calendars just as its shared one can.
  EXPECT_EQ(events, (std::vector<std::string>{"Home:Calendar/Home/b.ICS", "Ops~internal~T:Ops/internal/Calendar/T/f.ics",
                                              "We[ir]d %_:Calendar/We[ir]d %_/a.ics"}));
}

// A sync peer may swap an item file for a link out of the vault or a named pipe: the lists
// pass over those (never waiting on the pipe) and show the items beside them.
TEST_F(CalendarCommands, ListsPassOverLinksAndPipesPlantedInACollection) {
  const auto event = [](const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:20240501T080000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  const auto card = [](const std::string& uid) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:" + uid + "\r\nEND:VCARD\r\n";
  };
  // This folder is beside the vault copies, not inside one, so a link to it leaves the vault.
  const stdfs::path outside = dir / "outside";
  stdfs::create_directories(outside);
  std::ofstream(outside / "secret.ics", std::ios::binary) << event("secret");
  std::ofstream(outside / "secret.vcf", std::ios::binary) << card("secret");
  // All four start as ordinary items, and two are replaced afterwards. The names a and z sort
  // before and after the replaced ones, so a list that stopped at a bad entry would lose z.
  for (const char* name : {"a", "link", "pipe", "z"}) {
    write(vault_a, std::string("Calendar/Home/") + name + ".ics", event(name));
    write(vault_a, std::string("Contacts/Friends/") + name + ".vcf", card(name));
  }
  for (const char* ext : {".ics", ".vcf"}) {
    const stdfs::path folder = root(vault_a) / (ext[1] == 'i' ? "Calendar/Home" : "Contacts/Friends");
    stdfs::remove(folder / (std::string("link") + ext));
    // The target is a readable, valid item. If a list followed the link, the id "secret" would
    // turn up in the result.
    stdfs::create_symlink(outside / (std::string("secret") + ext), folder / (std::string("link") + ext));
    stdfs::remove(folder / (std::string("pipe") + ext));
    // Opening a pipe for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so a list that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder / (std::string("pipe") + ext)).c_str(), 0644), 0);
  }
  std::vector<std::string> events, contacts;
  for (const auto& row : ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}}))
    events.push_back(row["path"].get<std::string>() + ":" + row["id"].get<std::string>());
  for (const auto& row : ok("contacts_list", {{"vaults", {vault_a}}}))
    contacts.push_back(row["path"].get<std::string>() + ":" + row["id"].get<std::string>());
  EXPECT_EQ(events, (std::vector<std::string>{"Calendar/Home/a.ics:a", "Calendar/Home/z.ics:z"}));
  EXPECT_EQ(contacts, (std::vector<std::string>{"Contacts/Friends/a.vcf:a", "Contacts/Friends/z.vcf:z"}));
}

// The first part puts and edits events, the middle lists them next to files written directly, and
// the end covers refusals and deletion. The expected lists depend on the events put before.
TEST_F(CalendarCommands, EventsArePutListedAndDeleted) {
  // The slash and the space become underscores in the file name only; the answer keeps the id as
  // it was given.
  const json put = ok("calendar_put", {{"vault", vault_a}, {"id", "a/b c"},
                                       {"event", event("Work", "2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z")}});
  EXPECT_EQ(put["path"], "Calendar/Work/a_b_c.ics");
  EXPECT_EQ(put["id"], "a/b c");
  // An event without repetition has an rrule of null, and one without alarms has an empty list;
  // both keys are present.
  EXPECT_EQ(put["rrule"], nullptr);
  EXPECT_EQ(put["alarms"], json::array());
  // Another id with the same file name gets a file of its own.
  EXPECT_EQ(ok("calendar_put", {{"vault", vault_a}, {"id", "a_b c"},
                                {"event", event("Work", "2024-05-02T08:00:00Z", "2024-05-02T09:00:00Z")}})["path"],
            "Calendar/Work/a_b_c-2.ics");
  // An edit with alarms, from another calendar name: the file stays where it is.
  const json edited = ok("calendar_put", {{"vault", vault_a}, {"id", "a/b c"},
                                          {"event", event("Home", "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z",
                                                          {{"summary", "Talk"}, {"alarms", {{{"triggerMinutes", 10}}}}})}});
  // The path still says Work while the event itself now says Home. The file is found by the
  // event's id, not worked out again from the calendar name.
  EXPECT_EQ(edited["path"], "Calendar/Work/a_b_c.ics");
  EXPECT_EQ(edited["calendar"], "Home");
  // An alarm given without an action gets DISPLAY.
  EXPECT_EQ(edited["alarms"], json::array({{{"triggerMinutes", 10}, {"action", "DISPLAY"}}}));
  // described_by gives a value only when the answer does not fit the described type. It is
  // dereferenced in the failure message, which is evaluated only if the check fails.
  EXPECT_FALSE(commands::described_by<commands::CalendarEvent>(put)) << *commands::described_by<commands::CalendarEvent>(put);
  EXPECT_FALSE(commands::described_by<commands::CalendarEvent>(edited)) << *commands::described_by<commands::CalendarEvent>(edited);
  const json listed = ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-03"}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(commands::described_by<std::vector<commands::CalendarEvent>>(listed))
      << *commands::described_by<std::vector<commands::CalendarEvent>>(listed);
  // The series starts on 29 April, before the ranges asked for below, so only its later
  // occurrences can appear in them.
  ok("calendar_put", {{"vault", vault_b}, {"id", "weekly"},
                      {"event", event("Team", "2024-04-29T07:00:00Z", "2024-04-29T07:30:00Z", {{"rrule", "FREQ=WEEKLY"}})}});
  write(vault_a, "Calendar/Work/day.ICS",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:day\r\nDTSTART;VALUE=DATE:20240501\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // A file that does not parse must not keep the others from being listed.
  write(vault_a, "Calendar/Work/broken.ics", "BEGIN:VCALENDAR\r\n");
  write(vault_a, "Calendar/Work/sub/deeper.ics",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:deep\r\nDTSTART:20240501T000000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");

  // Gives the start and id of each row in the order of the answer, so the comparisons below also
  // check the sorting.
  auto starts = [&](json args) {
    std::vector<std::string> out;
    for (const auto& row : ok("calendar_events", args)) out.push_back(row["start"].get<std::string>() + " " + row["id"].get<std::string>());
    return out;
  };
  // The all-day event comes before the timed one of the same date. The weekly event shows up once,
  // on 6 May; the next one, on 13 May, is past the end. Neither broken nor deep appears.
  EXPECT_EQ(starts({{"from", "2024-05-01"}, {"to", "2024-05-07"}}),
            (std::vector<std::string>{"2024-05-01 day", "2024-05-01T10:00:00Z a/b c", "2024-05-02T08:00:00Z a_b c",
                                      "2024-05-06T07:00:00Z weekly"}));
  // The start is 10:00 UTC written with an offset. The longer range takes in two occurrences, and
  // the calendar filter drops everything outside Team.
  EXPECT_EQ(starts({{"from", "2024-05-01T12:00:00+02:00"}, {"to", "2024-05-14T00:00:00Z"}, {"calendars", {"Team"}}}),
            (std::vector<std::string>{"2024-05-06T07:00:00Z weekly", "2024-05-13T07:00:00Z weekly"}));
  // An unknown vault is passed over without an error, and a vault named twice is listed twice.
  EXPECT_EQ(starts({{"from", "2024-05-01"}, {"to", "2024-05-07"}, {"vaults", {"nope", vault_b, vault_b}}}),
            (std::vector<std::string>{"2024-05-06T07:00:00Z weekly", "2024-05-06T07:00:00Z weekly"}));
  EXPECT_EQ(error("calendar_events", {{"from", "05/01/2024"}, {"to", "2024-05-02"}}),
            "bad_request: bad time 05/01/2024: RFC 3339, or YYYY-MM-DD for all-day");

  // The id n is new in all of these, so the calendar name decides where the file would go and has
  // to be checked. An edit of an existing event, as above, does not move its file.
  EXPECT_EQ(error("calendar_put", {{"vault", vault_a}, {"id", "n"}, {"event", event("Busy", "2024-05-01", "2024-05-02", {{"allDay", true}})}}),
            "bad_request: \u201cBusy\u201d is the name of the free/busy calendar; choose another name");
  // The reserved name is recognised as the last part of a longer id too.
  EXPECT_EQ(error("calendar_put", {{"vault", vault_a}, {"id", "n"}, {"event", event("Sales~shared~Busy", "2024-05-01", "2024-05-02", {{"allDay", true}})}}),
            "bad_request: \u201cBusy\u201d is the name of the free/busy calendar; choose another name");
  // An id has either one part or three, as in Sales~shared~Team; two parts name no folder.
  EXPECT_EQ(error("calendar_put", {{"vault", vault_a}, {"id", "n"}, {"event", event("a~b", "2024-05-01", "2024-05-02", {{"allDay", true}})}}),
            "bad_request: not a collection id: a~b");
  EXPECT_EQ(error("calendar_put", {{"vault", vault_a}, {"id", "n"}, {"event", event("../x", "2024-05-01", "2024-05-02", {{"allDay", true}})}}),
            "invalid_path: dot segment");
  // The calendar is missing here as well, but the bad time is what gets reported.
  EXPECT_EQ(error("calendar_put", {{"vault", vault_a}, {"id", "n"}, {"event", {{"start", "soon"}}}}),
            "bad_request: calendar object: value: bad time soon: RFC 3339, or YYYY-MM-DD for all-day");

  EXPECT_EQ(ok("calendar_delete", {{"vault", vault_a}, {"id", "a/b c"}}), json::object());
  // A second delete is an error, not a silent success.
  EXPECT_EQ(error("calendar_delete", {{"vault", vault_a}, {"id", "a/b c"}}), "not_found: no event a/b c");
  EXPECT_EQ(file(vault_a, "Calendar/Work/a_b_c.ics"), std::nullopt);
}

TEST_F(CalendarCommands, ContactsArePutListedImportedAndDeleted) {
  const json contact = {{"fn", "Ann"}, {"emails", {"ann@x"}}, {"phones", json::array()}, {"book", "Personal"}};
  const json put = ok("contacts_put", {{"vault", vault_a}, {"id", "a/b c"}, {"contact", contact}});
  EXPECT_EQ(put["path"], "Contacts/Personal/a_b_c.vcf");
  EXPECT_EQ(put["id"], "a/b c");
  json edit = contact;
  EXPECT_FALSE(commands::described_by<commands::Contact>(put)) << *commands::described_by<commands::Contact>(put);
  edit["book"] = "Work";
  edit["org"] = "Acme";
  // Unlike an event's calendar, a contact's book is answered from where the file is: the edit
  // asked for Work, and the contact stays in Personal.
  EXPECT_EQ(ok("contacts_put", {{"vault", vault_a}, {"id", "a/b c"}, {"contact", edit}})["book"], "Personal");
  // Without a book the folder part of the path is empty, which the path check refuses.
  EXPECT_EQ(error("contacts_put", {{"vault", vault_a}, {"id", "n"}, {"contact", {{"fn", "N"}, {"emails", json::array()}, {"phones", json::array()}}}}),
            "invalid_path: empty segment");

  // Four cards with different troubles. c2 has no FN, so its name must come from N, whose order is
  // family name, then given name: M=C3=BCller and J=C3=BCrgen decode to Jürgen Müller. The photo
  // of c3 consists of characters outside the base64 alphabet, and the card still counts as
  // imported. The last card never ends and is the one unreadable.
  const std::string cards =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c1\r\nFN:Bob\r\nTEL;TYPE=CELL:1\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:c2\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=BCller;J=C3=BCrgen\r\nTEL;CELL:2\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c3\r\nFN:Broken photo\r\nPHOTO;ENCODING=b;TYPE=JPEG:" + std::string(349'528, '!') + "\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nFN:no end\r\n";
  EXPECT_EQ(ok("contacts_import", {{"vault", vault_a}, {"book", "Personal"}, {"text", cards}}),
            json({{"imported", 3}, {"skipped", 0}, {"unreadable", 1}}));
  // The same text again: the three uids are already there and are skipped, so repeating an import
  // makes no duplicates.
  EXPECT_EQ(ok("contacts_import", {{"vault", vault_a}, {"book", "Personal"}, {"text", cards}}),
            json({{"imported", 0}, {"skipped", 3}, {"unreadable", 1}}));
  const json again = ok("contacts_import", {{"vault", vault_a}, {"book", "Personal"}, {"text", cards}});
  EXPECT_FALSE(commands::described_by<commands::ContactsImport>(again)) << *commands::described_by<commands::ContactsImport>(again);
  // A book name must be a single plain folder name: blanks, separators, dots and the ~ that joins
  // the parts of an id are refused, and the message quotes the name untrimmed.
  for (const char* book : {"  ", "Work/Team", "a\\b", "a~b", "..", ".nimbrel~shared~x"})
    EXPECT_EQ(error("contacts_import", {{"vault", vault_a}, {"book", book}, {"text", cards}}),
              std::string("bad_request: \u201c") + book + "\u201d is not an address book name");

  std::vector<std::string> names;
  // The search ignores letter case beyond ASCII too, as Ü has to match ü.
  for (const auto& row : ok("contacts_list", {{"q", "JÜRG"}})) names.push_back(row["fn"]);
  EXPECT_EQ(names, std::vector<std::string>{"Jürgen Müller"});
  // A query of blanks filters nothing. The four are Ann and the three imported cards.
  EXPECT_EQ(ok("contacts_list", {{"q", "  "}, {"vaults", {vault_a}}}).size(), 4u);
  const json contacts = ok("contacts_list", {{"vaults", {vault_a}}});
  EXPECT_FALSE(commands::described_by<std::vector<commands::Contact>>(contacts))
      << *commands::described_by<std::vector<commands::Contact>>(contacts);
  // An empty vault list selects no vault; leaving the key out, as in the search above, does not
  // limit the vaults.
  EXPECT_EQ(ok("contacts_list", {{"vaults", json::array()}}), json::array());

  // Imported contacts are deleted by the UID from their card.
  EXPECT_EQ(ok("contacts_delete", {{"vault", vault_a}, {"id", "c1"}}), json::object());
  EXPECT_EQ(error("contacts_delete", {{"vault", vault_a}, {"id", "c1"}}), "not_found: no contact c1");
  // Nothing outside the folders the listings show.
  for (const auto& path : files(vault_a))
    EXPECT_TRUE(path.starts_with("Contacts/Personal/")) << path;
}

TEST_F(CalendarCommands, FreeBusyCopiesSharedEventsIntoTheOwnVault) {
  write(vault_b, "Calendar/Team/dentist.ics",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:Dentist\r\nLOCATION:Main St\r\n"
        "DTSTART;TZID=Europe/Berlin:20240501T100000\r\nDTEND;TZID=Europe/Berlin:20240501T110000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // This file matches no event of a shared vault, so publishing has to remove it from the Busy
  // folder.
  write(vault_a, "Calendar/Busy/stray.ics", "x");
  write(vault_a, "Calendar/Mine/own.ics",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:own\r\nDTSTART:20240501T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  wait(freebusy::publish_free_busy(state));
  // The name is made of the source vault and the event's uid, so equal uids from different vaults
  // do not collide.
  const std::string busy = "Calendar/Busy/" + std::string(vault_b) + "-e1.ics";
  const auto text = file(vault_a, busy);
  ASSERT_TRUE(text);
  // The time and its zone are kept as in the source, while the title is replaced and the place is
  // dropped. Searching the whole text for the old words also catches them in any other property.
  EXPECT_NE(text->find("SUMMARY:Busy (Team)\r\n"), std::string::npos);
  EXPECT_NE(text->find("DTSTART;TZID=Europe/Berlin:20240501T100000\r\n"), std::string::npos);
  EXPECT_EQ(text->find("Dentist"), std::string::npos);
  EXPECT_EQ(text->find("Main St"), std::string::npos);
  EXPECT_EQ(file(vault_a, "Calendar/Busy/stray.ics"), std::nullopt);
  // Publishing reads from the shared vault and must not write there.
  EXPECT_EQ(files(vault_b), std::vector<std::string>{"Calendar/Team/dentist.ics"});

  // An idle run writes nothing; runs started together are serialised.
  const auto before = latest(vault_a);
  auto publish = freebusy::make_free_busy_publisher();
  // The publisher and the state are handed over as parameters, since a coroutine keeps copies of
  // those in its frame, which it does not do for a lambda's captures.
  wait([](auto publish, SharedState s) -> asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The operator starts the three runs together and waits until all have finished.
    co_await (publish(s) && publish(s) && publish(s));
  }(publish, state));
  EXPECT_EQ(latest(vault_a), before);

  // Without its source the item goes; with freeBusy off nothing changes.
  ok("fs_delete", {{"vault", vault_b}, {"path", "Calendar/Team/dentist.ics"}});
  // With the source event deleted, the next run of the same publisher takes the copy away.
  wait(publish(state));
  EXPECT_EQ(file(vault_a, busy), std::nullopt);
}

// Two cases that look alike from the Busy folder are kept apart: a source file that was read and
// holds no event, and a vault that could not be read at all. The first loses its item, the second
// must not.
TEST_F(CalendarCommands, FreeBusyKeepsTheItemsOfAVaultItCannotRead) {
  write(vault_b, "Calendar/Team/e.ics",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART:20240501T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  write(vault_b, "Calendar/Team/gone.ics",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:gone\r\nDTSTART:20240501T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  wait(freebusy::publish_free_busy(state));
  const std::string kept = "Calendar/Busy/" + std::string(vault_b) + "-e.ics";
  // The item has to exist at this point, or the check after the closing would prove nothing.
  ASSERT_TRUE(file(vault_a, kept));
  // A file that no longer parses loses its item.
  write(vault_b, "Calendar/Team/gone.ics", "BEGIN:VCALENDAR\r\n");
  wait(freebusy::publish_free_busy(state));
  EXPECT_EQ(file(vault_a, "Calendar/Busy/" + std::string(vault_b) + "-gone.ics"), std::nullopt);
  // B's store closes: its items stay until a run can read it again.
  wait(close_copy_and_wait(*state, ulid(vault_b)));
  // Taken after the vault is closed, so the comparison covers just the run that cannot read it.
  // The item must be left alone, not removed and written again, which would raise the revision.
  const auto before = latest(vault_a);
  wait(freebusy::publish_free_busy(state));
  EXPECT_TRUE(file(vault_a, kept));
  EXPECT_EQ(latest(vault_a), before);
}

}  // namespace
}  // namespace nimbrel::app::testing
