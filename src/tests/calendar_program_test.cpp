// Calendars and contacts through the program, one run per step: vault A is the user's own,
// B is shared with the user by bob, both with local copies; C lives only on the server.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/contracts/change_origin.h"
#include "platform/codec/ulid.h"
#include "program_devices.h"
#include "testing/fakeserver/calendar_routes.h"

namespace nimbrel::program::testing {
namespace {

class CalendarProgram : public DevicesProgram {
 protected:
  void SetUp() override {
    DevicesProgram::SetUp();
    const json created = run(alpha, "vault_create", {{"server", server->url()}, {"name", "Mine"}});
    ASSERT_TRUE(created.is_object());
    a = created["id"];
    server->with_model([&](fakeserver::Model& m) {
      const std::string bob = m.add_user("bob");
      // bob needs a device because the file put below names a device as its origin, and that id
      // must parse as a ULID.
      const std::string bob_device = m.add_device(bob, "bobs");
      b = m.add_vault("Team", bob);
      for (const auto& [id, user] : m.users)
        if (id != bob) m.set_member(b, id, fakeserver::Role::edit);
      m.put_bytes(b, ".nimbrel/vault.yaml", "id: " + b + "\nname: Team\n",
                  contracts::ChangeOrigin::device(*codec::Ulid::parse(bob_device)));
      // The assignment keeps the last vault added, so the tests count on one user besides bob.
      for (const auto& [id, user] : m.users)
        if (id != bob) c = m.add_vault("Cloud", id);
    });
    run(alpha, "vaults_list", json::object());
    std::filesystem::create_directories(temp / "alpha" / "Mine");
    std::filesystem::create_directories(temp / "alpha" / "Team");
    ASSERT_EQ(run(alpha, "vault_add_copy", {{"vault", a}, {"path", (temp / "alpha" / "Mine").string()}})["mode"], "copy");
    ASSERT_EQ(run(alpha, "vault_add_copy", {{"vault", b}, {"path", (temp / "alpha" / "Team").string()}})["mode"], "copy");
  }

  json on(const std::string& name, json args) { return run(alpha, name, args); }
  // Joins code and message so that one comparison covers both. A missing key counts as empty text
  // instead of throwing.
  std::string fails(const std::string& name, json args) {
    const json e = failure(alpha, name, args);
    return e.value("code", "") + ": " + e.value("message", "");
  }
  // The vault's newest revision number. Two equal readings mean that nothing was recorded in the
  // vault between them.
  std::uint64_t journal(const std::string& vault) {
    return on("fs_changes", {{"vault", vault}, {"sinceRev", 0}})["latestRev"].get<std::uint64_t>();
  }
  // The settings file as the settings screen leaves it.
  void set_free_busy(bool on) {
    // Changes one key and keeps the rest of the settings; as each step is a run of its own, the
    // next one reads the new value.
    json prefs = json::parse(read_bytes(alpha.data / "prefs.json"));
    prefs["freeBusy"] = on;
    write_bytes(alpha.data / "prefs.json", prefs.dump());
  }
  std::string a, b, c;
};

TEST_F(CalendarProgram, CalendarsEventsContactsAndFreeBusy) {
  // 1. Calendars.
  EXPECT_EQ(on("calendar_create", {{"vault", a}, {"name", " Work "}, {"color", "#3d6fb4"}})["id"], "Work");
  // The name was stored trimmed, as "Work" from " Work ", and the clash is found regardless of
  // case.
  EXPECT_EQ(fails("calendar_create", {{"vault", a}, {"name", "work"}}), "conflict: this vault already has one named \u201cwork\u201d");
  // The trailing dot is dropped before the name is compared, so "Busy." meets the reserved "Busy".
  EXPECT_EQ(fails("calendar_create", {{"vault", a}, {"name", "Busy."}}),
            "bad_request: \u201cBusy\u201d is the name of the free/busy calendar; choose another name");
  // Renaming changes the display name; the id, which is also the folder name, stays "Work". The
  // colour comes back in lower case.
  EXPECT_EQ(on("calendar_update", {{"vault", a}, {"id", "Work"}, {"displayName", "Jobs"}, {"color", "#3D6FB4"}})["color"], "#3d6fb4");
  EXPECT_EQ(on("calendar_list", json::object()),
            json::array({{{"vault", a}, {"id", "Work"}, {"displayName", "Jobs"}, {"color", "#3d6fb4"}}}));

  // 2. Events.
  const json first = on("calendar_put", {{"vault", a}, {"id", "a/b c"},
                                         {"event", {{"calendar", "Work"}, {"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"}}}});
  // The slash and the space each become an underscore in the file name. The event's id stays "a/b
  // c", and the later commands use it in that form.
  EXPECT_EQ(first["path"], "Calendar/Work/a_b_c.ics");
  EXPECT_TRUE(std::filesystem::exists(temp / "alpha" / "Mine" / "Calendar/Work/a_b_c.ics"));
  // The same id without a calendar updates the event where it is: the listing below still finds it
  // when filtered to "Work".
  EXPECT_EQ(on("calendar_put", {{"vault", a}, {"id", "a/b c"},
                                {"event", {{"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"},
                                           {"alarms", {{{"triggerMinutes", 15}}}}}}})["alarms"][0]["triggerMinutes"], 15);
  // The series starts on Monday 29 April, before the window asked for below, so its row there has
  // to come from expanding the rule.
  on("calendar_put", {{"vault", a}, {"id", "weekly"},
                      {"event", {{"calendar", "Work"}, {"start", "2024-04-29T07:00:00Z"}, {"end", "2024-04-29T07:30:00Z"}, {"rrule", "FREQ=WEEKLY"}}}});
  std::vector<std::string> listed;
  // The end with its offset is 2024-05-06T22:00:00Z. Of the weekly occurrences, 29 April lies
  // before the window, 6 May at 07:00Z inside it and 13 May after it, which leaves one row beside
  // the single event.
  for (const json& row : on("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-07T00:00:00+02:00"}, {"calendars", {"Work"}}, {"vaults", {a}}}))
    listed.push_back(row["start"].get<std::string>() + " " + row["id"].get<std::string>());
  EXPECT_EQ(listed, (std::vector<std::string>{"2024-05-01T08:00:00Z a/b c", "2024-05-06T07:00:00Z weekly"}));
  EXPECT_EQ(on("calendar_delete", {{"vault", a}, {"id", "a/b c"}}), json::object());
  EXPECT_EQ(fails("calendar_delete", {{"vault", a}, {"id", "a/b c"}}), "not_found: no event a/b c");

  // 3. Address books and contacts.
  EXPECT_EQ(on("addressbook_create", {{"vault", a}, {"name", "Friends"}})["id"], "Friends");
  EXPECT_EQ(on("addressbook_list", json::object()), json::array({{{"vault", a}, {"id", "Friends"}, {"displayName", "Friends"}}}));
  const json ann = {{"fn", "Ann"}, {"emails", {"ann@example.org"}}, {"phones", json::array()}, {"book", "Friends"}};
  EXPECT_EQ(on("contacts_put", {{"vault", a}, {"id", "ann"}, {"contact", ann}})["path"], "Contacts/Friends/ann.vcf");
  json edited = ann;
  edited["org"] = "Acme";
  EXPECT_EQ(on("contacts_put", {{"vault", a}, {"id", "ann"}, {"contact", edited}})["org"], "Acme");
  // The search ignores case and looks at the organisation, which only the second put gave. One hit
  // also shows that this put replaced the card instead of adding another.
  EXPECT_EQ(on("contacts_list", {{"q", "ACME"}, {"vaults", {a}}}).size(), 1u);
  std::string cards;
  const std::filesystem::path samples = std::filesystem::path(NIMBREL_REFERENCE_CACHE) /
                                        "evolution-data-server-tests/usr/libexec/evolution-data-server/installed-tests/vcards";
  // The line break after each file keeps the next card's first line on a line of its own, even
  // when a file ends without one.
  for (const auto& entry : std::filesystem::directory_iterator(samples))
    if (entry.path().extension() == ".vcf") cards += read_bytes(entry.path()) + "\n";
  ASSERT_FALSE(cards.empty()) << "reference files missing: run scripts/install-deps";
  const json once = on("contacts_import", {{"vault", a}, {"book", "Friends"}, {"text", cards}});
  EXPECT_GT(once["imported"].get<int>(), 30);
  const json twice = on("contacts_import", {{"vault", a}, {"book", "Friends"}, {"text", cards}});
  EXPECT_EQ(twice["imported"], 0);
  // Cards already in the book are skipped, so importing the same text twice adds nothing and the
  // two counts match.
  EXPECT_EQ(twice["skipped"], once["imported"]);
  EXPECT_EQ(on("contacts_delete", {{"vault", a}, {"id", "ann"}}), json::object());

  // 4. The vault without a copy: TheVaultWithoutACopyIsWorkedOnThroughItsServer.

  // 5. Free/busy: B's event appears busy-only in A after B syncs.
  on("calendar_put", {{"vault", b}, {"id", "dentist"},
                      {"event", {{"calendar", "Team"}, {"summary", "Dentist"}, {"location", "Main St"},
                                 {"start", "2024-05-02T08:00:00Z"}, {"end", "2024-05-02T09:00:00Z"}}}});
  on("sync_now", {{"vault", b}});
  // The file name joins the source vault's id and the event's id, so equal event ids from two
  // vaults do not collide.
  const auto busy = temp / "alpha" / "Mine" / ("Calendar/Busy/" + b + "-dentist.ics");
  const std::string text = read_bytes(busy);
  // The copy names where the time is taken but must not carry the event's title or place into the
  // other vault.
  EXPECT_NE(text.find("SUMMARY:Busy (Team)\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Dentist"), std::string::npos);
  EXPECT_EQ(text.find("Main St"), std::string::npos);
  // A sync with nothing new must not rewrite the busy file, which would show as a new revision in
  // A.
  const auto before = journal(a);
  on("sync_now", {{"vault", b}});
  EXPECT_EQ(journal(a), before);
  // While the setting is off, a sync leaves the mirrored file alone even though its source is
  // deleted. Once it is on again, the next sync removes the file, although B has not changed
  // since.
  set_free_busy(false);
  on("calendar_delete", {{"vault", b}, {"id", "dentist"}});
  on("sync_now", {{"vault", b}});
  EXPECT_TRUE(std::filesystem::exists(busy));
  set_free_busy(true);
  on("sync_now", {{"vault", b}});
  EXPECT_FALSE(std::filesystem::exists(busy));
  // Moved into A's trash, not deleted outright.
  bool trashed = false;
  // The search goes through the whole trash because its inner layout is not fixed here; the file's
  // name and its parent "Busy" identify it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / "alpha" / "Mine" / ".trash"))
    trashed = trashed || (entry.path().filename() == busy.filename() && entry.path().parent_path().filename() == "Busy");
  EXPECT_TRUE(trashed);
}

TEST_F(CalendarProgram, TheVaultWithoutACopyIsWorkedOnThroughItsServer) {
  server->clear_log();
  // Collections: the settings files through the server's file routes, created only where none is.
  EXPECT_EQ(on("calendar_create", {{"vault", c}, {"name", "Work"}, {"color", "#3d6fb4"}})["id"], "Work");
  EXPECT_EQ(fails("calendar_create", {{"vault", c}, {"name", "Work"}}).substr(0, 9), "conflict:");
  EXPECT_EQ(on("calendar_update", {{"vault", c}, {"id", "Work"}, {"displayName", "Jobs"}, {"color", "#3D6FB4"}})["color"],
            "#3d6fb4");
  EXPECT_EQ(on("addressbook_create", {{"vault", c}, {"name", "Friends"}})["id"], "Friends");
  std::optional<std::string> settings, book;
  server->with_model([&](fakeserver::Model& m) {
    settings = m.file_bytes(c, "Calendar/Work/calendar.yaml");
    book = m.file_bytes(c, "Contacts/Friends/book.yaml");
  });
  ASSERT_TRUE(settings && book);
  EXPECT_NE(settings->find("Jobs"), std::string::npos) << *settings;
  EXPECT_NE(settings->find("#3d6fb4"), std::string::npos) << *settings;

  // Events and contacts through the calendar and contact routes.
  on("calendar_put", {{"vault", c}, {"id", "x/y"}, {"event", {{"summary", "s"}}}});
  on("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}, {"calendars", {"a", "b"}}, {"vaults", {c}}});
  const json rows = on("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}, {"vaults", {c}}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["vault"], c);
  EXPECT_EQ(on("calendar_delete", {{"vault", c}, {"id", "x/y"}}), json::object());
  EXPECT_TRUE(fakeserver::calendar_data(*server).events[c].empty());
  // This second delete does reach the server, as the two DELETE lines below show, so the error
  // follows the server's answer. The id ".." in the next step is refused without a request.
  EXPECT_EQ(fails("calendar_delete", {{"vault", c}, {"id", "x/y"}}).substr(0, 10), "not_found:");
  EXPECT_EQ(fails("calendar_delete", {{"vault", c}, {"id", ".."}}), "bad_request: not an event id: ..");

  on("contacts_put", {{"vault", c}, {"id", "ann"}, {"contact", {{"fn", "Ann"}}}});
  const json contacts = on("contacts_list", {{"q", "Ann"}, {"vaults", {c}}});
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0]["vault"], c);
  EXPECT_EQ(on("contacts_delete", {{"vault", c}, {"id", "ann"}}), json::object());
  const std::string cards = "BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n";
  on("contacts_import", {{"vault", c}, {"book", "Friends"}, {"text", cards}});

  std::vector<std::string> sent_lines;
  // The filter leaves out the file routes used for the collections' settings. The raw path and
  // query are compared because escaping matters: the slash of "x/y" has to travel as %2F to stay
  // within one path segment, and the comma between two calendars as %2C.
  for (const auto& r : server->requests())
    if (r.path.starts_with("/api/v1/vaults/" + c + "/calendar/") || r.path.starts_with("/api/v1/vaults/" + c + "/contacts") ||
        r.path.starts_with("/api/v1/vaults/" + c + "/addressbooks/"))
      sent_lines.push_back(r.method + " " + r.raw_path + (r.raw_query.empty() ? "" : "?" + r.raw_query));
  const std::string base = "/api/v1/vaults/" + c;
  EXPECT_EQ(sent_lines, (std::vector<std::string>{"PUT " + base + "/calendar/events/x%2Fy",
                                                  "GET " + base + "/calendar/events?from=2024-05-01&to=2024-05-02&calendars=a%2Cb",
                                                  "GET " + base + "/calendar/events?from=2024-05-01&to=2024-05-02",
                                                  "DELETE " + base + "/calendar/events/x%2Fy",
                                                  "DELETE " + base + "/calendar/events/x%2Fy",
                                                  "PUT " + base + "/contacts/ann",
                                                  "GET " + base + "/contacts?q=Ann",
                                                  "DELETE " + base + "/contacts/ann",
                                                  "POST " + base + "/addressbooks/Friends/import"}));
  // The import was the last command, so its request is the last in the log; its text must arrive
  // byte for byte, line ends included.
  EXPECT_EQ(server->requests().back().body, cards);
  EXPECT_EQ(server->requests().back().header("content-type"), "text/vcard; charset=utf-8");

  // Nothing of it landed on this device: no copy, no trash, no calendar folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / "alpha"))
    EXPECT_EQ(entry.path().string().find("Friends"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace nimbrel::program::testing
